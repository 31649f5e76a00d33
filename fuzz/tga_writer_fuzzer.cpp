// Writes fuzzed pictures (any shape up to 300 pixels a side, 1 to 4 channels, either row order, rows with
// gaps between them, raw or run-length) into memory and reads each file back with the general reader: it
// must be the same picture, byte for byte, appended after what the vector already held. The picture's
// memory ends where its last row does, so a read past it is caught. Shapes the writer must refuse (no
// channels, too many, a row stride below the row's size) are refused without a byte written.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/tga.h"

namespace {

constexpr unsigned MAX_SIDE = 300;
constexpr std::size_t MAX_PIXELS = std::size_t(1) << 16;
// What the output vector holds before each write; the file must follow it untouched.
constexpr std::uint8_t BEFORE[] = {'k', 'e', 'p', 't'};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

std::string Shape(const morvane::TgaPixels& pixels, bool runLength) {
  return std::to_string(pixels.width) + "x" + std::to_string(pixels.height) + ", " +
         std::to_string(pixels.channels) + " channels, stride " + std::to_string(pixels.rowStride) +
         (pixels.rowOrder == morvane::TgaRowOrder::TopFirst ? ", top first" : ", bottom first") +
         (runLength ? ", run-length" : ", raw");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  // Byte 0: channels (bits 0-2, 0 to 7), run-length (bit 3), bottom row first (bit 4); bytes 1-4: width and
  // height; byte 5: the gap after each row, or with bit 7 a stride one byte below the row's size.
  const unsigned channels = data[0] & 7;
  const bool runLength = data[0] & 8;
  const auto rowOrder = data[0] & 16 ? morvane::TgaRowOrder::BottomFirst : morvane::TgaRowOrder::TopFirst;
  const unsigned width = (data[1] | data[2] << 8) % (MAX_SIDE + 1);
  const unsigned height = (data[3] | data[4] << 8) % (MAX_SIDE + 1);
  const bool shortStride = data[5] & 128;
  const std::size_t gap = data[5] & 15;
  if (std::size_t(width) * height > MAX_PIXELS) return 0;
  const std::uint8_t* fill = data + 6;
  const std::size_t fillSize = size - 6;

  const std::size_t rowBytes = std::size_t(width) * channels;
  const std::size_t stride = shortStride ? (rowBytes > 0 ? rowBytes - 1 : 0) : rowBytes + gap;
  // The block ends where the last row does, so a read past it is caught. Rows repeat the rest of the input
  // (zeros when there is none), so runs are as common as the fuzzer makes them; the gaps hold bytes that
  // must never reach the file.
  const std::size_t length = height == 0 || shortStride ? 0 : (height - 1) * stride + rowBytes;
  std::uint8_t* block = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(length, 1)));
  if (!block) return 0;
  std::memset(block, 0xA5, length);
  for (std::size_t row = 0; row < height && !shortStride; ++row) {
    for (std::size_t byte = 0; byte < rowBytes; ++byte) {
      block[row * stride + byte] = fillSize ? fill[(row * rowBytes + byte) % fillSize] : 0;
    }
  }
  const morvane::TgaPixels pixels{block, std::uint16_t(width), std::uint16_t(height), std::uint8_t(channels),
                                  stride, rowOrder};

  std::vector<std::uint8_t> out(std::begin(BEFORE), std::end(BEFORE));
  const morvane::TgaWriteStatus status = morvane::WriteTga(out, pixels, {runLength});
  if (channels < 1 || channels > 4 || stride < rowBytes) {
    if (status != morvane::TgaWriteStatus::BadPixels || out.size() != sizeof(BEFORE)) {
      Fail(Shape(pixels, runLength) + ": not refused as BadPixels with nothing written");
    }
    std::free(block);
    return 0;
  }
  if (status != morvane::TgaWriteStatus::Ok) {
    Fail(Shape(pixels, runLength) + ": " + morvane::TgaWriteStatusText(status));
  }
  if (!std::equal(std::begin(BEFORE), std::end(BEFORE), out.begin())) {
    Fail(Shape(pixels, runLength) + ": the bytes already in the vector changed");
  }

  const morvane::TgaImage image =
      morvane::ReadTga(out.data() + sizeof(BEFORE), out.size() - sizeof(BEFORE), {rowOrder});
  if (image.info.status != morvane::TgaStatus::Ok) {
    Fail(Shape(pixels, runLength) + ": reads back as " + morvane::TgaStatusText(image.info.status));
  }
  if (image.info.width != width || image.info.height != height || image.info.channels != channels) {
    Fail(Shape(pixels, runLength) + ": reads back as " + std::to_string(image.info.width) + "x" +
         std::to_string(image.info.height) + ", " + std::to_string(image.info.channels) + " channels");
  }
  for (std::size_t row = 0; row < height; ++row) {
    if (!std::equal(block + row * stride, block + row * stride + rowBytes, image.pixels.get() + row * rowBytes)) {
      Fail(Shape(pixels, runLength) + ": row " + std::to_string(row) + " reads back differently");
    }
  }
  std::free(block);
  return 0;
}
