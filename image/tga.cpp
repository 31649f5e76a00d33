#include "image/tga.h"

#include <algorithm>
#include <array>
#include <span>

#include "image/pixel_memory.h"
#include "image/tga_file.h"
#include "image/tga_general_decode.h"
#include "image/tga_general_pixels.h"
#include "image/tga_header.h"
#include "image/tga_read_counted.h"
#include "image/tga_rle.h"
#include "image/tga_source.h"

// The general reader's entries: the footer and header rules (tga_header.h), then the pixels through one
// pipeline for every kind of file (tga_general_pixels.h), from a path or from memory.

namespace morvane {

namespace {

using detail::GeneralTgaFile;
using detail::PixelDataSource;

GeneralTgaFile InspectMemory(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options) {
  if (bytes == nullptr) size = 0;
  const std::size_t tail = std::min(size, detail::TGA_FOOTER_SIZE);
  const std::size_t footer = detail::FindTgaFooter({bytes + (size - tail), tail});
  return detail::AcceptGeneralHeader(size >= detail::TGA_HEADER_SIZE ? bytes : nullptr, size, footer, options);
}

// Opens `path` and reads its footer and header (for the header alone, two small reads); the status is
// CannotOpen when it cannot be opened.
void InspectPath(detail::TgaFile& tga, const char* path, const TgaOptions& options, GeneralTgaFile& file,
                 detail::TgaFile::Use use = detail::TgaFile::Use::Pixels) {
  if (!tga.Open(path, use)) {
    file = {};
    file.info.status = TgaStatus::CannotOpen;
    return;
  }
  const std::uint64_t size = tga.Size();
  std::array<std::uint8_t, detail::TGA_FOOTER_SIZE> tail{};
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, tail.size()));
  const std::size_t got = tga.ReadAt(size - wanted, tail.data(), wanted);
  const std::size_t footer = detail::FindTgaFooter({tail.data(), got});
  std::array<std::uint8_t, detail::TGA_HEADER_SIZE> header{};
  const bool whole = tga.ReadAt(0, header.data(), header.size()) == header.size();
  file = detail::AcceptGeneralHeader(whole ? header.data() : nullptr, size, footer, options);
}

// The most output bytes `file`'s pixel data can fill: a pixel per stored value, raw; run-length, as packets can.
std::uint64_t FillableBytes(const GeneralTgaFile& file, std::uint64_t size) {
  const std::uint64_t held = file.PixelDataHeld();
  if (file.RunLength()) return detail::RunLengthFillableBytes(held, file.storedBytes, file.info.channels, size);
  return std::min(size, held / std::uint64_t(file.storedBytes) * file.info.channels);
}

// Reads the image of accepted `file` into a new block.
void DecodeImage(TgaImage& image, const GeneralTgaFile& file, std::span<const std::uint8_t> colourMap,
                 PixelDataSource& source, const TgaOptions& options, std::uint64_t* supplied = nullptr) {
  const std::uint64_t size = file.Pixels() * file.info.channels;
  detail::OutputBlock block = detail::AllocateOutputBlock(size, FillableBytes(file, size));
  TgaStatus status = TgaStatus::OutOfMemory;
  if (block.pixels) {
    status = detail::DecodeGeneralPixels(file, colourMap, source, block.pixels.get(),
                                         std::size_t(file.info.width) * file.info.channels, &block, options,
                                         supplied);
  }
  image.info.status = status;
  if (status == TgaStatus::Ok || status == TgaStatus::Truncated) image.pixels = std::move(block.pixels);
}

std::span<const std::uint8_t> MemoryColourMap(const GeneralTgaFile& file, const std::uint8_t* bytes, std::size_t size) {
  const auto offset = static_cast<std::size_t>(std::min<std::uint64_t>(file.colourMapOffset, size));
  return {bytes + offset, static_cast<std::size_t>(std::min<std::uint64_t>(file.colourMapBytes, size - offset))};
}

PixelDataSource MemoryPixelData(const GeneralTgaFile& file, const std::uint8_t* bytes, std::size_t size) {
  const auto offset = static_cast<std::size_t>(std::min<std::uint64_t>(file.pixelDataOffset, size));
  return PixelDataSource(bytes + offset, static_cast<std::size_t>(file.PixelDataHeld()));
}

// The colour map of a file read by path, as far as the file holds it, and its pixel data.
struct PathParts {
  PixelBuffer colourMap;
  std::size_t mapBytes = 0;
  PixelDataSource source;

  std::span<const std::uint8_t> ColourMap() const { return {colourMap.get(), mapBytes}; }
};

// False when there is no memory for the colour map.
bool ReadPathParts(detail::TgaFile& tga, const GeneralTgaFile& file, PathParts& parts) {
  if (file.colourMapBytes != 0) {
    parts.colourMap = detail::AllocateUnclearedPixelBuffer(file.colourMapBytes);
    if (!parts.colourMap) return false;
    parts.mapBytes =
        tga.ReadAt(file.colourMapOffset, parts.colourMap.get(), static_cast<std::size_t>(file.colourMapBytes));
  }
  parts.source = PixelDataSource(tga, file.pixelDataOffset, file.pixelDataEnd);
  return true;
}

// What ReadTga reports, as far as the footer and the header tell it: a raw file holding fewer bytes than its
// pixels need is cut short.
TgaInfo HeaderReport(const GeneralTgaFile& file) {
  TgaInfo info = file.info;
  if (file.Accepted() && !file.RunLength() && file.PixelDataHeld() < file.Pixels() * std::uint64_t(file.storedBytes)) {
    info.status = TgaStatus::Truncated;
  }
  return info;
}

// Whether the caller's memory, made for `expected`, holds the image of accepted `file` exactly.
bool SizedFor(const GeneralTgaFile& file, const TgaInfo& expected) {
  return file.info.width == expected.width && file.info.height == expected.height &&
         file.info.channels == expected.channels;
}

}  // namespace

const char* TgaStatusText(TgaStatus status) {
  switch (status) {
    case TgaStatus::Ok: return "The image was read in full.";
    case TgaStatus::Truncated: return "The file ends early: the pixels it does not hold are black.";
    case TgaStatus::CannotOpen: return "The file cannot be opened for reading, or is not a regular file.";
    case TgaStatus::NotTga: return "The file is not a TGA image.";
    case TgaStatus::Unsupported: return "The file is a kind of TGA image this reader does not decode.";
    case TgaStatus::TooLarge: return "The image has more pixels than the reader was allowed.";
    case TgaStatus::OutOfMemory: return "There is not enough memory to read the image.";
    case TgaStatus::Changed: return "The file is not the one the memory was sized for: it has changed since.";
  }
  return "Unknown status.";
}

namespace detail {

TgaImage DecodeGeneralFile(const GeneralTgaFile& file, const std::uint8_t* bytes, std::size_t size,
                           const TgaOptions& options) {
  TgaImage image;
  image.info = file.info;
  PixelDataSource source = MemoryPixelData(file, bytes, size);
  DecodeImage(image, file, MemoryColourMap(file, bytes, size), source, options);
  return image;
}

TgaImage DecodeGeneralFile(const GeneralTgaFile& file, TgaFile& tga, const TgaOptions& options,
                           std::uint64_t* supplied) {
  TgaImage image;
  image.info = file.info;
  PathParts parts;
  if (!ReadPathParts(tga, file, parts)) {
    image.info.status = TgaStatus::OutOfMemory;
    return image;
  }
  DecodeImage(image, file, parts.ColourMap(), parts.source, options, supplied);
  return image;
}

}  // namespace detail

TgaImage ReadTga(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options) {
  const GeneralTgaFile file = InspectMemory(bytes, size, options);
  if (!file.Accepted()) return TgaImage{file.info, {}};
  return detail::DecodeGeneralFile(file, bytes, size, options);
}

TgaImage ReadTga(const char* path, const TgaOptions& options) {
  std::uint64_t supplied = 0;
  return detail::ReadTgaCounted(path, options, supplied);
}

TgaImage detail::ReadTgaCounted(const char* path, const TgaOptions& options, std::uint64_t& supplied) {
  supplied = 0;
  detail::TgaFile tga;
  GeneralTgaFile file;
  InspectPath(tga, path, options, file);
  if (!file.Accepted()) return TgaImage{file.info, {}};
  return DecodeGeneralFile(file, tga, options, &supplied);
}

TgaStatus ReadTgaInto(const std::uint8_t* bytes, std::size_t size, const TgaInfo& expected, std::uint8_t* out,
                      std::size_t rowStride, const TgaOptions& options) {
  const GeneralTgaFile file = InspectMemory(bytes, size, options);
  if (!file.Accepted()) return file.info.status;
  if (!SizedFor(file, expected)) return TgaStatus::Changed;
  PixelDataSource source = MemoryPixelData(file, bytes, size);
  return detail::DecodeGeneralPixels(file, MemoryColourMap(file, bytes, size), source, out, rowStride, nullptr,
                                     options);
}

TgaStatus ReadTgaInto(const char* path, const TgaInfo& expected, std::uint8_t* out, std::size_t rowStride,
                      const TgaOptions& options) {
  detail::TgaFile tga;
  GeneralTgaFile file;
  InspectPath(tga, path, options, file);
  if (!file.Accepted()) return file.info.status;
  // The header just read, from the open file whose pixels follow, decides the rows written.
  if (!SizedFor(file, expected)) return TgaStatus::Changed;
  PathParts parts;
  if (!ReadPathParts(tga, file, parts)) return TgaStatus::OutOfMemory;
  return detail::DecodeGeneralPixels(file, parts.ColourMap(), parts.source, out, rowStride, nullptr, options);
}

TgaInfo ReadTgaHeader(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options) {
  return HeaderReport(InspectMemory(bytes, size, options));
}

TgaInfo ReadTgaHeader(const char* path, const TgaOptions& options) {
  detail::TgaFile tga;
  GeneralTgaFile file;
  InspectPath(tga, path, options, file, detail::TgaFile::Use::HeaderOnly);
  return HeaderReport(file);
}

}  // namespace morvane
