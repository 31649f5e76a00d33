#include "image/tga_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "image/pixel_memory.h"
#include "image/tga_file.h"
#include "image/tga_header.h"
#include "image/tga_rle.h"
#include "image/tga_source.h"

// The viewer's reader: files that end in the footer, raw or run-length pixels of 1, 3 or 4 bytes, stored
// rows kept in their order (raw) or reversed (run-length), whatever the header's origin bits say.

namespace {

using morvane::detail::DecodedRows;
using morvane::detail::PixelDataSource;
using morvane::detail::StrictFooter;
using morvane::detail::StrictRunLength;
using morvane::detail::TGA_HEADER_SIZE;
using morvane::detail::TGA_SIGNATURE_SIZE;
using morvane::detail::TgaFile;
using morvane::detail::TgaHeader;

// Whether `file` ends in the footer; `fileSize` takes the file's length (the largest value when the
// stream cannot tell it).
bool HasTgaFooter(std::FILE* file, std::uint64_t& fileSize) {
  std::array<std::uint8_t, TGA_SIGNATURE_SIZE> footer{};
  if (std::fseek(file, -static_cast<long>(TGA_SIGNATURE_SIZE), SEEK_END) != 0) return false;
  if (std::fread(footer.data(), 1, footer.size(), file) != footer.size()) return false;
  const long end = std::ftell(file);
  fileSize = end > 0 ? std::uint64_t(end) : std::numeric_limits<std::uint64_t>::max();
  return StrictFooter(footer);
}

// Reads the footer and the header of `file` into `header` and the out-parameters; true when they are
// accepted. `whole` turns false when the header is cut short, so there is no pixel data to read;
// `fileSize` takes the file's length.
bool ReadStreamHeader(std::FILE* file, TgaHeader& header, bool& whole, std::uint64_t& fileSize, std::uint16_t& width,
                      std::uint16_t& height, std::int8_t& bytesPerPixel) {
  if (file == nullptr || !HasTgaFooter(file, fileSize)) return false;
  std::array<std::uint8_t, TGA_HEADER_SIZE> headerBytes{};
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  whole = std::fread(headerBytes.data(), 1, headerBytes.size(), file) == headerBytes.size();
  header = morvane::detail::ParseTgaHeader(headerBytes);
  return morvane::detail::AcceptStrictHeader(header, width, height, bytesPerPixel);
}

// The same for a file opened by path: its last 18 bytes, then its first 18. `whole` as above.
bool ReadFileHeader(TgaFile& file, TgaHeader& header, bool& whole, std::uint16_t& width, std::uint16_t& height,
                    std::int8_t& bytesPerPixel) {
  std::array<std::uint8_t, TGA_SIGNATURE_SIZE> footer{};
  if (file.Size() < footer.size() || file.ReadAt(file.Size() - footer.size(), footer.data(), footer.size()) != footer.size() ||
      !StrictFooter(footer)) {
    return false;
  }
  std::array<std::uint8_t, TGA_HEADER_SIZE> headerBytes{};
  whole = file.ReadAt(0, headerBytes.data(), headerBytes.size()) == headerBytes.size();
  header = morvane::detail::ParseTgaHeader(headerBytes);
  return morvane::detail::AcceptStrictHeader(header, width, height, bytesPerPixel);
}

// The same for the `size` bytes at `bytes`, where the footer holds a whole header before it.
bool ReadMemoryHeader(const std::uint8_t* bytes, std::size_t size, TgaHeader& header, std::uint16_t& width,
                      std::uint16_t& height, std::int8_t& bytesPerPixel) {
  if (bytes == nullptr || !StrictFooter({bytes, size})) {
    return false;
  }
  static_assert(TGA_SIGNATURE_SIZE >= TGA_HEADER_SIZE);
  header = morvane::detail::ParseTgaHeader(std::span<const std::uint8_t, TGA_HEADER_SIZE>(bytes, TGA_HEADER_SIZE));
  return morvane::detail::AcceptStrictHeader(header, width, height, bytesPerPixel);
}

void ClearSizes(std::uint16_t& width, std::uint16_t& height, std::int8_t& bytesPerPixel) {
  width = 0;
  height = 0;
  bytesPerPixel = 0;
}

// The bytes a run-length decode left unfilled, given the bytes it decoded in stored order: stored rows
// land in reversed positions, so they are the rows above the last one reached and the end of that row
// after its last pixel.
std::array<morvane::detail::ByteRange, 2> UnfilledRunLengthBytes(std::uint64_t decoded, std::uint16_t width,
                                                                  std::uint16_t height, int bytesPerPixel) {
  const auto pixelBytes = std::uint64_t(bytesPerPixel);
  const std::uint64_t rowBytes = width * pixelBytes;
  if (decoded >= rowBytes * height) return {};
  const std::uint64_t rowStart = (height - 1 - decoded / rowBytes) * rowBytes;
  // A pixel cut short by the end of the file is filled: the bytes it lacks were made 0 before its swap.
  const std::uint64_t reached = (decoded % rowBytes + pixelBytes - 1) / pixelBytes * pixelBytes;
  return {{{0, rowStart}, {rowStart + reached, rowStart + rowBytes}}};
}

// The most output bytes `held` bytes of pixel data can fill: one each, raw; run-length, as packets can.
std::uint64_t FillableBytes(const TgaHeader& header, std::uint64_t held, std::uint64_t size) {
  if (!StrictRunLength(header.imageType)) return std::min(held, size);
  const int bytesPerPixel = morvane::detail::StrictBytesPerPixel(header.pixelDepth);
  return morvane::detail::RunLengthFillableBytes(held, bytesPerPixel, bytesPerPixel, size);
}

// Allocates the image the accepted `header` describes and decodes it from `source`, which holds at most
// `held` bytes of pixel data. The pixels are decoded into memory that is not cleared first; only the bytes
// the file does not supply are made zero, afterwards.
PixelBuffer DecodeImage(const TgaHeader& header, PixelDataSource& source, std::uint64_t held) {
  const int bytesPerPixel = morvane::detail::StrictBytesPerPixel(header.pixelDepth);
  const std::uint64_t size = PixelBufferSize(header.width, header.height, bytesPerPixel);
  morvane::detail::OutputBlock block = morvane::detail::AllocateOutputBlock(size, FillableBytes(header, held, size));
  PixelBuffer& pixels = block.pixels;
  if (!pixels || size == 0) return std::move(pixels);

  std::array<morvane::detail::ByteRange, 2> unfilled{};
  if (!StrictRunLength(header.imageType)) {
    unfilled[1] = {source.ReadRaw(pixels.get(), size, bytesPerPixel), size};
  } else {
    // Stored rows land in reversed positions: the first stored row is the last in the image.
    const std::ptrdiff_t rowBytes = std::ptrdiff_t(header.width) * bytesPerPixel;
    const DecodedRows rows{pixels.get() + (header.height - 1) * rowBytes, -rowBytes};
    const std::optional<std::uint64_t> decoded =
        morvane::detail::DecodeRunLength(source, rows, header.width, header.height, bytesPerPixel);
    if (!decoded) return nullptr;
    unfilled = UnfilledRunLengthBytes(*decoded, header.width, header.height, bytesPerPixel);
  }
  if (!morvane::detail::ClearUnfilledBytes(block, size, unfilled)) return nullptr;
  return std::move(pixels);
}

}  // namespace

PixelBuffer ReadTgaStream(std::FILE* file, std::uint16_t& width, std::uint16_t& height, std::int8_t& bytesPerPixel) {
  ClearSizes(width, height, bytesPerPixel);
  TgaHeader header;
  bool whole = false;
  std::uint64_t fileSize = 0;
  if (!ReadStreamHeader(file, header, whole, fileSize, width, height, bytesPerPixel)) return nullptr;
  // Past the end of the file there is simply no pixel data.
  const std::uint64_t offset = morvane::detail::PixelDataOffset(header);
  const bool exhausted = !whole || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0;
  PixelDataSource source(file, exhausted);
  return DecodeImage(header, source, exhausted || fileSize < offset ? 0 : fileSize - offset);
}

// The whole file is the pixel data's end: the strict reader takes its footer as pixel data too.
PixelBuffer ReadTgaImage(const char* path, std::uint16_t& width, std::uint16_t& height, std::int8_t& bytesPerPixel) {
  ClearSizes(width, height, bytesPerPixel);
  TgaFile file;
  TgaHeader header;
  bool whole = false;
  if (!file.Open(path) || !ReadFileHeader(file, header, whole, width, height, bytesPerPixel)) return nullptr;
  const std::uint64_t offset = morvane::detail::PixelDataOffset(header);
  PixelDataSource source(file, offset, whole ? file.Size() : 0);
  return DecodeImage(header, source, whole && file.Size() > offset ? file.Size() - offset : 0);
}

PixelBuffer ReadTgaMemory(const std::uint8_t* bytes, std::size_t size, std::uint16_t& width, std::uint16_t& height,
                          std::int8_t& bytesPerPixel) {
  ClearSizes(width, height, bytesPerPixel);
  TgaHeader header;
  if (!ReadMemoryHeader(bytes, size, header, width, height, bytesPerPixel)) return nullptr;
  const std::size_t offset =
      static_cast<std::size_t>(std::min<std::uint64_t>(morvane::detail::PixelDataOffset(header), size));
  PixelDataSource source(bytes + offset, size - offset);
  return DecodeImage(header, source, size - offset);
}

bool ReadTgaInfo(const char* path, std::uint16_t& width, std::uint16_t& height, std::int8_t& bytesPerPixel) {
  ClearSizes(width, height, bytesPerPixel);
  // The footer and the header are read as their 18 bytes each, and no pixel data with them.
  TgaFile file;
  TgaHeader header;
  bool whole = false;
  return file.Open(path, TgaFile::Use::HeaderOnly) && ReadFileHeader(file, header, whole, width, height, bytesPerPixel);
}

bool ReadTgaMemoryInfo(const std::uint8_t* bytes, std::size_t size, std::uint16_t& width, std::uint16_t& height,
                       std::int8_t& bytesPerPixel) {
  ClearSizes(width, height, bytesPerPixel);
  TgaHeader header;
  return ReadMemoryHeader(bytes, size, header, width, height, bytesPerPixel);
}

void ReverseImageRows(std::uint8_t* pixels, std::uint16_t width, std::uint16_t height, std::int8_t bytesPerPixel) {
  if (pixels == nullptr || bytesPerPixel <= 0) return;
  const std::size_t rowBytes = std::size_t(width) * static_cast<std::size_t>(bytesPerPixel);
  for (std::size_t top = 0, bottom = height; top + 1 < bottom; ++top, --bottom) {
    std::swap_ranges(pixels + top * rowBytes, pixels + (top + 1) * rowBytes, pixels + (bottom - 1) * rowBytes);
  }
}
