#include "image/tga.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#endif

#include "image/pixel_memory.h"
#include "image/tga_areas.h"
#include "image/tga_file.h"
#include "image/tga_general_decode.h"
#include "image/tga_general_pixels.h"
#include "image/tga_header.h"
#include "image/tga_read_counted.h"
#include "image/tga_rle.h"
#include "image/tga_source.h"
#include "image/tga_stream.h"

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
  GeneralTgaFile file =
      detail::AcceptGeneralHeader(size >= detail::TGA_HEADER_SIZE ? bytes : nullptr, size, footer, options);
  detail::FindAlphaKind(file, detail::FooterPlaces({bytes + (size - tail), tail}, size, footer),
                        detail::MemoryBytes{bytes, size});
  return file;
}

// Opens `path` and reads its footer and header (for the header alone, two small reads, and the extension
// area's attribute type where the alpha kind needs it); the status is CannotOpen, with the reason, when it
// cannot be opened.
void InspectPath(detail::TgaFile& tga, const char* path, const TgaOptions& options, GeneralTgaFile& file,
                 detail::TgaFile::Use use = detail::TgaFile::Use::Pixels) {
  if (!tga.Open(path, use)) {
    file = {};
    file.info.status = TgaStatus::CannotOpen;
    file.info.systemError = tga.Error();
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
  detail::FindAlphaKind(file, detail::FooterPlaces({tail.data(), got}, size, footer),
                        [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
                          return tga.ReadAt(offset, out, count);
                        });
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

// The bytes a stream delivers, in one block that grows with them.
struct StreamBytes {
  PixelBuffer block;
  std::size_t size = 0;
  std::size_t capacity = 0;
  bool ended = false;
};

// Makes room for `capacity` bytes in `bytes`; false when there is no memory for them.
bool GrowStreamBlock(StreamBytes& bytes, std::size_t capacity) {
  if (!bytes.block) {
    bytes.block = detail::AllocateUnclearedPixelBuffer(capacity);
  } else if (capacity > bytes.capacity) {
    auto* const grown = static_cast<std::uint8_t*>(std::realloc(bytes.block.get(), capacity));
    if (grown == nullptr) return false;
    (void)bytes.block.release();
    bytes.block.reset(grown);
  }
  if (!bytes.block) return false;
  bytes.capacity = std::max(bytes.capacity, capacity);
  return true;
}

// Reads what `reader` delivers into `bytes` until it holds at least `until` bytes or the reader ends, the
// block doubling whenever it fills; false when there is no memory for it.
bool ReadStreamInto(const TgaReader& reader, std::uint64_t until, StreamBytes& bytes) {
  constexpr std::size_t FIRST_BLOCK_BYTES = std::size_t(64) << 10;
  if (!bytes.block && !GrowStreamBlock(bytes, FIRST_BLOCK_BYTES)) return false;
  while (!bytes.ended && bytes.size < until) {
    if (bytes.size == bytes.capacity && (bytes.capacity > SIZE_MAX / 2 || !GrowStreamBlock(bytes, bytes.capacity * 2))) {
      return false;
    }
    // No more than asked for is read, so that the rest can be decoded as it comes.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.capacity - bytes.size, until - bytes.size));
    const std::size_t got =
        reader.read == nullptr ? 0 : std::min(room, reader.read(reader.context, bytes.block.get() + bytes.size, room));
    bytes.ended = got == 0;
    bytes.size += got;
  }
  return true;
}

// A stream is read into memory until this much of it has come, and whole unless it can be decoded as it
// comes (DecodeAsItComes). Decoded as it comes, a lying header followed by little data costs what the data
// fills, as from memory: the output's pages are only taken as the data fills them.
constexpr std::uint64_t STREAM_PREFIX_BYTES = std::uint64_t(256) << 10;
// Beyond any real file's size, with room to count output bytes in: a stream's data end where the stream does.
constexpr std::uint64_t UNKNOWN_STREAM_SIZE = std::uint64_t(1) << 56;

// Whether the pixel data of the stream whose first `held` bytes start with `header` can be decoded as it
// comes: what ReadTga makes of the file waits on neither its footer (which only its end shows) nor its
// extension area (which may lie anywhere before the footer), and the image ID and colour map have come,
// with a footer's worth after them. Then `file` is the file, its data ending with the stream.
bool DecodeAsItComes(const std::uint8_t* header, std::size_t held, const TgaOptions& options, GeneralTgaFile& file) {
  const GeneralTgaFile footed =
      detail::AcceptGeneralHeader(header, UNKNOWN_STREAM_SIZE, detail::TGA_FOOTER_SIZE, options);
  file = detail::AcceptGeneralHeader(header, UNKNOWN_STREAM_SIZE, 0, options);
  const bool alphaKindMatters =
      (file.info.fileChannels == 2 || file.info.fileChannels == 4) && (file.info.channels == 2 || file.info.channels == 4);
  return footed.Accepted() && file.Accepted() && !alphaKindMatters &&
         file.pixelDataOffset + detail::TGA_FOOTER_SIZE <= held;
}

TgaImage DecodeStream(const TgaReader& reader, StreamBytes& bytes, GeneralTgaFile& file, const TgaOptions& options) {
  TgaImage image;
  const auto offset = static_cast<std::size_t>(file.pixelDataOffset);
  detail::HeldBackStream stream(reader, {bytes.block.get() + offset, bytes.size - offset});
  PixelDataSource source(&stream);
  detail::SetAlphaKind(file, std::nullopt);
  DecodeImage(image, file, MemoryColourMap(file, bytes.block.get(), bytes.size), source, options);
  // What follows the image, to the footer, only says whether there is one.
  std::array<std::uint8_t, 4096> rest;
  while (!stream.Exhausted()) (void)stream.Read(rest.data(), rest.size());
  const TgaStatus status = image.info.status;
  GeneralTgaFile whole = detail::AcceptGeneralHeader(bytes.block.get(), file.pixelDataOffset + stream.Delivered(),
                                                      stream.FooterSize(), options);
  detail::SetAlphaKind(whole, std::nullopt);
  image.info = whole.info;
  image.info.status = status;
  return image;
}

// A stream's data have to be seen to their end before a byte of them is known to be pixels: the footer, if
// there is one, ends them, and the extension area it points to, which says what the alpha values are, may
// lie anywhere before it. Small streams, and those whose alpha kind or status waits on their end, are read
// into memory and decoded from there like any file in memory; the others, once enough of them has come,
// are decoded as they come, the last bytes held back until the stream ends shows whether they are a footer.
TgaImage ReadStreamImage(const TgaReader& reader, std::size_t expected, const TgaOptions& options) {
  TgaImage refused;
  refused.info.status = TgaStatus::OutOfMemory;
  StreamBytes bytes;
  if (!ReadStreamInto(reader, STREAM_PREFIX_BYTES, bytes)) return refused;
  GeneralTgaFile file;
  if (!bytes.ended && DecodeAsItComes(bytes.block.get(), bytes.size, options, file)) {
    return DecodeStream(reader, bytes, file, options);
  }
  // Read whole: a stream that says how much it holds gets a block of that size at once.
  if (!bytes.ended && expected > bytes.capacity && expected < SIZE_MAX && !GrowStreamBlock(bytes, expected + 1)) {
    return refused;
  }
  if (!ReadStreamInto(reader, SIZE_MAX, bytes)) return refused;
  return ReadTga(bytes.block.get(), bytes.size, options);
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

TgaImage ReadTga(const TgaReader& reader, const TgaOptions& options) { return ReadStreamImage(reader, 0, options); }

TgaImage ReadTga(std::FILE* file, const TgaOptions& options) {
#if defined(__unix__) || defined(__APPLE__)
  // A regular file is read from the stream's position through its descriptor, past the stream's buffer, as
  // a path's file is; the stream is then left at its end. Pending output is written first, so that the
  // descriptor sees it.
  struct stat status {};
  const off_t position = file != nullptr && std::fflush(file) == 0 ? ::ftello(file) : -1;
  if (position >= 0 && ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
    struct At {
      int descriptor;
      std::uint64_t offset;
    } at{::fileno(file), std::uint64_t(position)};
    const TgaReader reader{&at, [](void* context, std::uint8_t* into, std::size_t size) {
                             auto& from = *static_cast<At*>(context);
                             const std::size_t got = detail::ReadFileAt(from.descriptor, from.offset, into, size);
                             from.offset += got;
                             return got;
                           }};
    const std::uint64_t left = status.st_size > position ? std::uint64_t(status.st_size - position) : 0;
    TgaImage image = ReadStreamImage(reader, static_cast<std::size_t>(std::min<std::uint64_t>(left, SIZE_MAX / 2)), options);
    std::fseek(file, 0, SEEK_END);
    return image;
  }
#endif
  const TgaReader reader{file, [](void* context, std::uint8_t* into, std::size_t size) {
                           return context == nullptr ? 0 : std::fread(into, 1, size, static_cast<std::FILE*>(context));
                         }};
  return ReadStreamImage(reader, 0, options);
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
