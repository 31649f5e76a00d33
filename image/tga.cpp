#include "image/tga.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "image/pixel_memory.h"
#include "image/tga_convert.h"
#include "image/tga_file.h"
#include "image/tga_general.h"
#include "image/tga_header.h"
#include "image/tga_rle.h"
#include "image/tga_source.h"

// The general reader's entries: the footer and header rules, then one pipeline for every kind of file. Rows
// of 8-bit grey and of 24- and 32-bit true colour stored left to right decode straight into their output
// positions; other kinds decode their stored values into a scratch row, which is converted into its output
// position once it is complete.

namespace morvane {

namespace {

using detail::ByteRange;
using detail::DecodedRows;
using detail::GeneralTgaFile;
using detail::PixelDataSource;
using detail::RowConverter;

// Raw rows to be converted are read this many bytes at a time, few enough to stay in cache.
constexpr std::size_t RAW_SCRATCH_BYTES = std::size_t(32) << 10;
// Conversions load whole 4-byte words, which may reach past a scratch row's last pixel.
constexpr std::size_t SCRATCH_SPARE = 4;

GeneralTgaFile InspectMemory(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options) {
  if (bytes == nullptr) size = 0;
  const std::size_t tail = std::min(size, detail::TGA_FOOTER_SIZE);
  const std::size_t footer = detail::FindTgaFooter({bytes + (size - tail), tail});
  return detail::AcceptGeneralHeader(size >= detail::TGA_HEADER_SIZE ? bytes : nullptr, size, footer, options);
}

// Opens `path` and reads its footer and header, two small reads; false, with the status CannotOpen, when it
// cannot be opened.
bool InspectPath(detail::TgaFile& tga, const char* path, const TgaOptions& options, GeneralTgaFile& file) {
  if (!tga.Open(path)) {
    file = {};
    file.info.status = TgaStatus::CannotOpen;
    return false;
  }
  const std::uint64_t size = tga.Size();
  std::array<std::uint8_t, detail::TGA_FOOTER_SIZE> tail{};
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, tail.size()));
  const std::size_t got = tga.ReadAt(size - wanted, tail.data(), wanted);
  const std::size_t footer = detail::FindTgaFooter({tail.data(), got});
  std::array<std::uint8_t, detail::TGA_HEADER_SIZE> header{};
  const bool whole = tga.ReadAt(0, header.data(), header.size()) == header.size();
  file = detail::AcceptGeneralHeader(whole ? header.data() : nullptr, size, footer, options);
  return true;
}

// Where the output rows go: stored row s at rows.Row(s), `stride` bytes from one output row to the next.
struct Placement {
  DecodedRows rows;
  std::uint8_t* top = nullptr;  // the first output row, the lowest address
  std::size_t stride = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t channels = 0;
  bool mirrored = false;

  std::size_t RowBytes() const { return width * channels; }
  std::uint64_t Pixels() const { return std::uint64_t(width) * height; }

  // Calls `span(at, bytes)` for the output bytes of stored pixels [from, to), row by row.
  template <typename Span>
  void ForEachSpan(std::uint64_t from, std::uint64_t to, Span span) const {
    for (std::uint64_t at = from; at < to;) {
      const std::uint64_t stored = at / width;
      const std::size_t begin = static_cast<std::size_t>(at % width);
      const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(to - stored * width, width));
      const std::size_t x = mirrored ? width - end : begin;
      span(rows.Row(static_cast<std::size_t>(stored)) + x * channels, (end - begin) * channels);
      at = (stored + 1) * width;
    }
  }

  void Zero(std::uint64_t from, std::uint64_t to) const {
    ForEachSpan(from, to, [](std::uint8_t* at, std::size_t bytes) { std::memset(at, 0, bytes); });
  }

  // The output bytes of stored pixels [from, end of the image), in ascending order, for an output whose rows
  // have no gaps.
  std::array<ByteRange, 2> Remaining(std::uint64_t from) const {
    if (from >= Pixels()) return {};
    const std::uint64_t stored = from / width;
    const std::size_t got = static_cast<std::size_t>(from % width);
    const std::uint64_t row = static_cast<std::uint64_t>(rows.Row(static_cast<std::size_t>(stored)) - top);
    const std::uint64_t x = mirrored ? 0 : got;
    const ByteRange partial{row + x * channels, row + (x + width - got) * channels};
    // The later stored rows lie after this row in the output, or before it.
    if (rows.step > 0) return {{partial, {row + RowBytes(), Pixels() * channels}}};
    return {{{0, row}, partial}};
  }
};

Placement PlaceRows(const GeneralTgaFile& file, std::uint8_t* out, std::size_t stride, TgaRowOrder order) {
  Placement place;
  place.top = out;
  place.stride = stride;
  place.width = file.info.width;
  place.height = file.info.height;
  place.channels = file.info.channels;
  place.mirrored = file.info.rightToLeft;
  const bool sameOrder = file.info.topFirst == (order == TgaRowOrder::TopFirst);
  const auto step = static_cast<std::ptrdiff_t>(stride);
  place.rows = sameOrder ? DecodedRows{out, step}
                         : DecodedRows{out + static_cast<std::ptrdiff_t>(place.height - 1) * step, -step};
  return place;
}

// How far a decode got, in stored pixels: those the data supplied whole, and those whose output bytes were
// written (whole ones, and past them cut ones and pixels of a cut run, which are zeroed afterwards).
struct Decoded {
  std::uint64_t whole = 0;
  std::uint64_t written = 0;
};

// Converts each stored row the decoder finishes in the scratch row into its output position.
struct ConvertingRows {
  const RowConverter& converter;
  const std::uint8_t* scratch;
  DecodedRows rows;
  std::size_t width;
  std::size_t done = 0;  // rows converted

  static void RowDone(void* context, std::size_t stored) {
    auto& self = *static_cast<ConvertingRows*>(context);
    self.converter.Convert(self.scratch, self.rows.Row(stored), self.width);
    self.done = stored + 1;
  }
};

// Converts the whole pixels of the row the data ends in, unless that row was converted already.
Decoded FinishConverted(const Placement& place, const RowConverter& converter, const std::uint8_t* storedRow,
                        std::uint64_t whole, std::size_t done) {
  Decoded decoded{whole, std::uint64_t(done) * place.width};
  const std::uint64_t stored = whole / place.width;
  const auto got = static_cast<std::size_t>(whole % place.width);
  if (stored >= done && stored < place.height && got > 0) {
    converter.Convert(storedRow, place.rows.Row(static_cast<std::size_t>(stored)), got);
    decoded.written = whole;
  }
  return decoded;
}

std::optional<Decoded> DecodeRaw(const GeneralTgaFile& file, const RowConverter& converter, PixelDataSource& source,
                                 const Placement& place) {
  const int bytesPerPixel = file.storedBytes;
  const std::size_t storedRow = place.width * static_cast<std::size_t>(bytesPerPixel);
  const std::uint64_t held = file.PixelDataHeld() / static_cast<std::uint64_t>(bytesPerPixel);
  if (converter.InPlace()) {
    std::uint64_t got = 0;
    if (place.rows.step == static_cast<std::ptrdiff_t>(storedRow)) {
      got = source.ReadRaw(place.rows.first, place.Pixels() * storedRow / place.width, bytesPerPixel);
    } else {
      for (std::size_t stored = 0; stored < place.height; ++stored) {
        const std::uint64_t read = source.ReadRaw(place.rows.Row(stored), storedRow, bytesPerPixel);
        got += read;
        if (read < storedRow) break;
      }
    }
    const std::uint64_t written = got / static_cast<std::uint64_t>(bytesPerPixel);
    return Decoded{std::min(written, held), written};
  }
  const std::size_t blockRows = std::max<std::size_t>(1, RAW_SCRATCH_BYTES / storedRow);
  const PixelBuffer scratch = detail::AllocateUnclearedPixelBuffer(blockRows * storedRow + SCRATCH_SPARE);
  if (!scratch) return std::nullopt;
  std::uint64_t got = 0;
  std::size_t done = 0;
  std::size_t lastBlock = 0;  // the first row of the last block read
  for (std::size_t blockStart = 0; blockStart < place.height; blockStart += blockRows) {
    lastBlock = blockStart;
    const std::size_t rows = std::min(blockRows, place.height - blockStart);
    const std::uint64_t read = source.ReadRaw(scratch.get(), rows * storedRow, bytesPerPixel);
    got += read;
    const std::size_t full = static_cast<std::size_t>(read / storedRow);
    for (std::size_t row = 0; row < full; ++row) {
      converter.Convert(scratch.get() + row * storedRow, place.rows.Row(blockStart + row), place.width);
    }
    done = blockStart + full;
    if (read < rows * storedRow) break;
  }
  const std::uint64_t whole = std::min(got / static_cast<std::uint64_t>(bytesPerPixel), held);
  // A row the data ends in that is not converted yet is in the last block read.
  const std::uint64_t cut = std::clamp<std::uint64_t>(whole / place.width, lastBlock, lastBlock + blockRows - 1);
  return FinishConverted(place, converter, scratch.get() + (cut - lastBlock) * storedRow, whole, done);
}

std::optional<Decoded> DecodeRunLength(const GeneralTgaFile& file, const RowConverter& converter,
                                       PixelDataSource& source, const Placement& place, bool portable) {
  const int bytesPerPixel = file.storedBytes;
  const auto width = static_cast<std::uint16_t>(place.width);
  const auto height = static_cast<std::uint16_t>(place.height);
  detail::RunLengthEnd end;
  if (converter.InPlace()) {
    const std::optional<std::uint64_t> decoded =
        detail::DecodeRunLength(source, place.rows, width, height, bytesPerPixel, portable, {}, &end);
    if (!decoded) return std::nullopt;
    const auto pixelBytes = static_cast<std::uint64_t>(bytesPerPixel);
    return Decoded{end.wholePixels, (*decoded + pixelBytes - 1) / pixelBytes};
  }
  const std::size_t storedRow = place.width * static_cast<std::size_t>(bytesPerPixel);
  const PixelBuffer scratch = detail::AllocateUnclearedPixelBuffer(storedRow + SCRATCH_SPARE);
  if (!scratch) return std::nullopt;
  ConvertingRows converting{converter, scratch.get(), place.rows, place.width};
  const detail::RowHook hook{&ConvertingRows::RowDone, &converting};
  if (!detail::DecodeRunLength(source, {scratch.get(), 0}, width, height, bytesPerPixel, portable, hook, &end)) {
    return std::nullopt;
  }
  return FinishConverted(place, converter, scratch.get(), end.wholePixels, converting.done);
}

// The most output bytes `file`'s pixel data can fill: a pixel per stored value, raw; run-length, 128 pixels
// per run packet, or per header alone at the very end.
std::uint64_t FillableBytes(const GeneralTgaFile& file, std::uint64_t size) {
  const auto storedBytes = std::uint64_t(file.storedBytes);
  const std::uint64_t pixelBytes = 128 * std::uint64_t(file.info.channels);
  if (!file.RunLength()) return std::min(size, file.PixelDataHeld() / storedBytes * file.info.channels);
  const std::uint64_t packets = file.PixelDataHeld() / (1 + storedBytes) + 1;
  return packets > size / pixelBytes ? size : packets * pixelBytes;
}

// Decodes the pixels of accepted `file` from `source` into the rows at `out`, `stride` bytes apart: into a
// block of the reader's own (`owned`, rows without gaps) or the caller's memory. What the data does not
// supply is zeroed; in an owned block mostly by ClearUnfilledBytes, which may replace it or release it.
TgaStatus DecodeTo(const GeneralTgaFile& file, std::span<const std::uint8_t> colourMap, PixelDataSource& source,
                   std::uint8_t* out, std::size_t stride, PixelBuffer* owned, const TgaOptions& options,
                   bool portable) {
  const Placement place = PlaceRows(file, out, stride, options.rowOrder);
  if (place.Pixels() == 0) return TgaStatus::Ok;
  RowConverter converter;
  if (!converter.Prepare(file, colourMap)) return TgaStatus::OutOfMemory;
  const std::optional<Decoded> decoded =
      file.RunLength() ? DecodeRunLength(file, converter, source, place, portable) : DecodeRaw(file, converter, source, place);
  if (!decoded) return TgaStatus::OutOfMemory;
  if (decoded->whole >= place.Pixels()) return TgaStatus::Ok;
  if (owned == nullptr) {
    place.Zero(decoded->whole, place.Pixels());
  } else {
    // What was written past the whole pixels is zeroed here; the rest is left to ClearUnfilledBytes, which
    // writes none of it in a fresh block.
    place.Zero(decoded->whole, std::max(decoded->whole, decoded->written));
    const std::array<ByteRange, 2> unfilled = place.Remaining(decoded->whole);
    if (!detail::ClearUnfilledBytes(*owned, place.Pixels() * place.channels, unfilled)) return TgaStatus::OutOfMemory;
  }
  return TgaStatus::Truncated;
}

// Reads the image of accepted `file` into a new block.
void DecodeImage(TgaImage& image, const GeneralTgaFile& file, std::span<const std::uint8_t> colourMap,
                 PixelDataSource& source, const TgaOptions& options, bool portable) {
  const std::uint64_t size = file.Pixels() * file.info.channels;
  PixelBuffer pixels = detail::AllocateUnclearedPixelBuffer(size, FillableBytes(file, size));
  TgaStatus status = TgaStatus::OutOfMemory;
  if (pixels) {
    status = DecodeTo(file, colourMap, source, pixels.get(), std::size_t(file.info.width) * file.info.channels,
                      &pixels, options, portable);
  }
  image.info.status = status;
  if (status == TgaStatus::Ok || status == TgaStatus::Truncated) {
    image.pixels = std::move(pixels);
  } else {
    image.info.channels = 0;
  }
}

std::span<const std::uint8_t> MemoryColourMap(const GeneralTgaFile& file, const std::uint8_t* bytes, std::size_t size) {
  const auto offset = static_cast<std::size_t>(std::min<std::uint64_t>(file.colourMapOffset, size));
  return {bytes + offset, static_cast<std::size_t>(std::min<std::uint64_t>(file.colourMapBytes, size - offset))};
}

PixelDataSource MemoryPixelData(const GeneralTgaFile& file, const std::uint8_t* bytes, std::size_t size) {
  const auto offset = static_cast<std::size_t>(std::min<std::uint64_t>(file.pixelDataOffset, size));
  return PixelDataSource(bytes + offset, static_cast<std::size_t>(file.PixelDataHeld()));
}

// The colour map of a file read by path, as far as the file holds it, and its pixel data; false when there is
// no memory for them.
bool ReadPathParts(detail::TgaFile& tga, const GeneralTgaFile& file, PixelBuffer& colourMap, std::size_t& mapBytes,
                   PixelDataSource& source) {
  mapBytes = 0;
  if (file.colourMapBytes != 0) {
    colourMap = detail::AllocateUnclearedPixelBuffer(file.colourMapBytes);
    if (!colourMap) return false;
    mapBytes = tga.ReadAt(file.colourMapOffset, colourMap.get(), static_cast<std::size_t>(file.colourMapBytes));
  }
  return tga.PixelData(file.pixelDataOffset, std::min(file.pixelDataEnd, tga.Size()), source);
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
  }
  return "Unknown status.";
}

namespace detail {

TgaImage ReadTgaWith(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options, bool portable) {
  TgaImage image;
  const GeneralTgaFile file = InspectMemory(bytes, size, options);
  image.info = file.info;
  if (!file.Accepted()) return image;
  PixelDataSource source = MemoryPixelData(file, bytes, size);
  DecodeImage(image, file, MemoryColourMap(file, bytes, size), source, options, portable);
  return image;
}

TgaImage ReadTgaWith(const char* path, const TgaOptions& options, bool portable) {
  TgaImage image;
  detail::TgaFile tga;
  GeneralTgaFile file;
  InspectPath(tga, path, options, file);
  image.info = file.info;
  if (!file.Accepted()) return image;
  PixelBuffer colourMap;
  std::size_t mapBytes = 0;
  PixelDataSource source(static_cast<const std::uint8_t*>(nullptr), 0);
  if (!ReadPathParts(tga, file, colourMap, mapBytes, source)) {
    image.info.status = TgaStatus::OutOfMemory;
    image.info.channels = 0;
    return image;
  }
  DecodeImage(image, file, {colourMap.get(), mapBytes}, source, options, portable);
  return image;
}

TgaStatus ReadTgaIntoWith(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out, std::size_t rowStride,
                          const TgaOptions& options, bool portable) {
  const GeneralTgaFile file = InspectMemory(bytes, size, options);
  if (!file.Accepted()) return file.info.status;
  PixelDataSource source = MemoryPixelData(file, bytes, size);
  return DecodeTo(file, MemoryColourMap(file, bytes, size), source, out, rowStride, nullptr, options, portable);
}

TgaStatus ReadTgaIntoWith(const char* path, std::uint8_t* out, std::size_t rowStride, const TgaOptions& options,
                          bool portable) {
  detail::TgaFile tga;
  GeneralTgaFile file;
  InspectPath(tga, path, options, file);
  if (!file.Accepted()) return file.info.status;
  PixelBuffer colourMap;
  std::size_t mapBytes = 0;
  PixelDataSource source(static_cast<const std::uint8_t*>(nullptr), 0);
  if (!ReadPathParts(tga, file, colourMap, mapBytes, source)) return TgaStatus::OutOfMemory;
  return DecodeTo(file, {colourMap.get(), mapBytes}, source, out, rowStride, nullptr, options, portable);
}

}  // namespace detail

TgaImage ReadTga(const char* path, const TgaOptions& options) { return detail::ReadTgaWith(path, options, false); }

TgaImage ReadTga(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options) {
  return detail::ReadTgaWith(bytes, size, options, false);
}

TgaInfo ReadTgaHeader(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options) {
  return HeaderReport(InspectMemory(bytes, size, options));
}

TgaInfo ReadTgaHeader(const char* path, const TgaOptions& options) {
  detail::TgaFile tga;
  GeneralTgaFile file;
  InspectPath(tga, path, options, file);
  return HeaderReport(file);
}

TgaStatus ReadTgaInto(const char* path, std::uint8_t* out, std::size_t rowStride, const TgaOptions& options) {
  return detail::ReadTgaIntoWith(path, out, rowStride, options, false);
}

TgaStatus ReadTgaInto(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out, std::size_t rowStride,
                      const TgaOptions& options) {
  return detail::ReadTgaIntoWith(bytes, size, out, rowStride, options, false);
}

}  // namespace morvane
