// Run under valgrind's memcheck by the test of this folder: reads whole, cut and lying TGA files as streams
// and from memory (a block of exactly their size, so a read past it shows too), through both run-length
// decoders, runs the pixel operations on what comes back, and reads every byte of every
// result by comparing it with what the reference decoder says. Memcheck reports any byte the image code
// hands back without having written it, or that it took for zero where memcheck cannot see it is. Exits
// 0 when every result is right (memcheck's errors give its own exit code), 1 otherwise.
//
// Usage: read_every_byte [folder with .tga files]...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "image/pixel_ops.h"
#include "image/portable_kernels.h"
#include "image/tga_reader.h"
#include "tests/support/file_contents.h"
#include "tests/support/mixed_picture.h"
#include "tests/support/tga_reference.h"
#include "tests/support/tga_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

int Failures = 0;

void Fail(const std::string& name, const std::string& what) {
  ++Failures;
  std::fprintf(stderr, "%s: %s\n", name.c_str(), what.c_str());
}

// Every byte of a pixel operation's result, against the same operation done here byte by byte.
void CheckPixelOps(const std::string& name, const std::uint8_t* pixels, std::uint16_t width, std::uint16_t height,
                   std::int8_t bytesPerPixel) {
  const std::uint64_t count = std::uint64_t(width) * height;
  if (bytesPerPixel >= 3) {
    std::int8_t depth = bytesPerPixel;
    const PixelBuffer grey = ConvertToLuminance(pixels, width, height, depth, 0.25f, 0.5f, 0.25f);
    for (std::uint64_t i = 0; grey && i < count; ++i) {
      const std::uint8_t* from = pixels + i * bytesPerPixel;
      const auto want = static_cast<std::uint8_t>(std::uint8_t(from[0] * 0.25f) + std::uint8_t(from[1] * 0.5f) +
                                                  std::uint8_t(from[2] * 0.25f));
      if (grey[i * depth] != want || (depth == 2 && grey[i * 2 + 1] != from[3])) {
        return Fail(name, "luminance of pixel " + std::to_string(i) + " differs");
      }
    }
  }
  PixelBuffer copy(static_cast<std::uint8_t*>(std::malloc(std::max<std::uint64_t>(count * bytesPerPixel, 1))));
  std::copy(pixels, pixels + count * bytesPerPixel, copy.get());
  std::int8_t depth = bytesPerPixel;
  const PixelBuffer removed = RemovePixelChannel(copy, width, height, depth, 0);
  for (std::uint64_t i = 0; removed && i < count * std::uint64_t(depth); ++i) {
    if (removed[i] != pixels[i / depth * bytesPerPixel + 1 + i % depth]) {
      return Fail(name, "channel removal differs at byte " + std::to_string(i));
    }
  }
}

// Every byte of one read's result against the reference, and the pixel operations on it.
void CheckResult(const std::string& label, const ReferenceImage& expected, const PixelBuffer& pixels,
                 std::uint16_t width, std::uint16_t height, std::int8_t bytesPerPixel) {
  const std::string mismatch = FindReaderMismatch(expected, pixels.get(), width, height, bytesPerPixel,
                                                  std::numeric_limits<std::uint64_t>::max());
  if (!mismatch.empty()) Fail(label, mismatch);
  if (pixels && expected.size <= (std::uint64_t(16) << 20)) {
    CheckPixelOps(label, pixels.get(), width, height, bytesPerPixel);
  }
}

void CheckFile(const std::string& name, const Bytes& file) {
  const ReferenceImage expected = DecodeTgaReference(file);
  const auto held = std::make_unique_for_overwrite<std::uint8_t[]>(file.size());
  std::copy(file.begin(), file.end(), held.get());
  for (const bool portable : {false, true}) {
    const morvane::detail::PortableKernels kernels(portable);
    const std::string decoder = portable ? ", portable decoder" : "";
    std::uint16_t width = 0, height = 0;
    std::int8_t bytesPerPixel = 0;
    {
      Bytes copy = file;
      copy.reserve(1);
      std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
      if (stream == nullptr) return Fail(name + decoder, "fmemopen failed");
      const PixelBuffer pixels = ReadTgaStream(stream, width, height, bytesPerPixel);
      std::fclose(stream);
      CheckResult(name + decoder, expected, pixels, width, height, bytesPerPixel);
    }
    const PixelBuffer pixels = ReadTgaMemory(held.get(), file.size(), width, height, bytesPerPixel);
    CheckResult(name + ", from memory" + decoder, expected, pixels, width, height, bytesPerPixel);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Pictures whole and cut with no pixel data, a third of it and a byte (a pixel cut in two), and all but
  // a byte; large ones leave more than a megabyte unfilled, which goes back to the kernel.
  for (const bool runLength : {false, true}) {
    for (const int bytesPerPixel : {1, 3, 4}) {
      for (const std::uint16_t side : {std::uint16_t(61), std::uint16_t(1024)}) {
        const TgaPicture picture = MixedPicture(side, side - side / 4, bytesPerPixel);
        const Bytes data = runLength ? RunLengthTgaPixels(picture) : RawTgaPixels(picture);
        for (const std::size_t kept : {std::size_t(0), data.size() / 3 / bytesPerPixel * bytesPerPixel + 1,
                                       data.size() - 1, data.size()}) {
          CheckFile((runLength ? "run-length " : "raw ") + std::to_string(side) + " wide, " +
                        std::to_string(8 * bytesPerPixel) + " bit, " + std::to_string(kept) + " data bytes",
                    MakeTgaFile(TgaFieldsOf(picture, runLength), Bytes(data.begin(), data.begin() + kept)));
        }
      }
    }
  }
  // Lying headers: 12 MiB and 64 MiB claimed by a few bytes.
  for (const std::uint16_t side : {std::uint16_t(2048), std::uint16_t(4096)}) {
    const std::uint8_t depth = side == 2048 ? 24 : 32;
    CheckFile("lying raw " + std::to_string(side),
              MakeTgaFile({.width = side, .height = side, .depth = depth}, {1, 2, 3, 4}));
    CheckFile("lying run-length " + std::to_string(side),
              MakeTgaFile({.imageType = 10, .width = side, .height = side, .depth = depth}, {0xFF, 1, 2, 3, 4}));
  }
  for (int i = 1; i < argc; ++i) {
    if (!std::filesystem::is_directory(argv[i])) continue;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      if (entry.path().extension() == ".tga") CheckFile(entry.path().filename().string(), ReadFileBytes(entry.path()));
    }
  }
  // AllocatePixelBuffer's zero-filled blocks, on both sides of the size whose whole pages go back.
  for (const std::uint64_t size : {std::uint64_t(4000), std::uint64_t(3) << 20}) {
    const PixelBuffer block = AllocatePixelBuffer(size);
    if (!block || !std::all_of(block.get(), block.get() + size, [](std::uint8_t b) { return b == 0; })) {
      Fail("AllocatePixelBuffer(" + std::to_string(size) + ")", "not zero-filled");
    }
  }
  std::printf("%d failure(s)\n", Failures);
  return Failures == 0 ? 0 : 1;
}
