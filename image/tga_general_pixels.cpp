#include "image/tga_general_pixels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "image/tga_convert.h"
#include "image/tga_rle.h"

// Rows of 8-bit grey, 16-bit grey and alpha and 24- and 32-bit true colour stored left to right decode
// straight into their output positions; other kinds decode their stored values into a scratch row, which is
// converted into its output position once it is complete.

namespace morvane::detail {

namespace {

// Raw rows that do not lie as stored in the output are read this many bytes at a time, few enough to stay in
// cache.
constexpr std::size_t RAW_SCRATCH_BYTES = std::size_t(128) << 10;
// RGB rows widened in place are read this many bytes at a time: fewer reads, their rows still in cache.
constexpr std::size_t RAW_SCATTERED_BYTES = std::size_t(256) << 10;
// Conversions load whole 4-byte words, which may reach past a scratch row's last pixel.
constexpr std::size_t SCRATCH_SPARE = 4;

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

  // Sets the alpha of the output pixels of stored pixels [from, to) to 255.
  void MakeOpaque(std::uint64_t from, std::uint64_t to) const {
    const std::size_t step = channels;
    ForEachSpan(from, to, [step](std::uint8_t* at, std::size_t bytes) {
      for (std::size_t alpha = step - 1; alpha < bytes; alpha += step) at[alpha] = 255;
    });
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

// RGB rows from a file widened to RGBA: each block of stored rows read with one scattered read into the last
// three quarters of their output rows, each then widened in place while in cache, front to back.
template <typename Held>
Decoded DecodeRawWidened(RowConverter& converter, PixelDataSource& source, const Placement& place, Held held) {
  const std::size_t storedRow = place.width * 3;
  std::array<std::uint8_t*, 64> tails;
  const std::size_t rowsPerRead = std::clamp<std::size_t>(RAW_SCATTERED_BYTES / storedRow, 1, tails.size());
  (void)converter.TakeRowsAsStored();
  std::uint64_t got = 0;
  std::size_t done = 0;
  for (std::size_t first = 0; first < place.height; first += rowsPerRead) {
    const std::size_t rows = std::min(rowsPerRead, place.height - first);
    for (std::size_t row = 0; row < rows; ++row) tails[row] = place.rows.Row(first + row) + place.width;
    const std::uint64_t read = source.ReadRawRows({tails.data(), rows}, storedRow, 3);
    got += read;
    const auto full = static_cast<std::size_t>(read / storedRow);
    for (std::size_t row = 0; row < full; ++row) converter.Convert(tails[row], place.rows.Row(first + row), place.width);
    done = first + full;
    if (read < rows * storedRow) {
      // The row the data ends in: its whole pixels widened, and all of it written.
      const std::uint64_t whole = std::min(got / 3, held());
      const auto cut = static_cast<std::size_t>(whole % place.width);
      if (whole / place.width == done && done < place.height && read % storedRow != 0) {
        converter.Convert(tails[full], place.rows.Row(done), cut);
        return Decoded{whole, std::uint64_t(done + 1) * place.width};
      }
      return Decoded{whole, std::uint64_t(done) * place.width};
    }
  }
  return Decoded{std::min(got / 3, held()), std::uint64_t(done) * place.width};
}

std::optional<Decoded> DecodeRaw(const GeneralTgaFile& file, RowConverter& converter, PixelDataSource& source,
                                 const Placement& place) {
  const int bytesPerPixel = file.storedBytes;
  const auto pixelBytes = static_cast<std::uint64_t>(bytesPerPixel);
  const std::size_t storedRow = place.width * static_cast<std::size_t>(bytesPerPixel);
  // The pixels the data holds whole, known once it is read (a stream's end is found by reading it).
  const auto held = [&] { return source.HeldBytes(file.PixelDataHeld()) / pixelBytes; };
  if (converter.InPlace()) {
    // Stored values are the output: each row goes from the file to its place, whichever way up it lies.
    const std::uint64_t written =
        source.ReadRawRows(place.rows.first, place.rows.step, place.height, storedRow, bytesPerPixel) / pixelBytes;
    return Decoded{std::min(written, held()), written};
  }
  if (converter.WatchesInPlace() && bytesPerPixel == 4) {
    // As above, the alpha watched by the swap that puts red first, in the same pass. A pixel the data cuts
    // short is swapped with its missing alpha as 0, so only whole pixels count.
    std::uint8_t seen = 0;
    source.WatchAlphaWhileSwapping(&seen);
    const std::uint64_t written =
        source.ReadRawRows(place.rows.first, place.rows.step, place.height, storedRow, bytesPerPixel) / pixelBytes;
    source.WatchAlphaWhileSwapping(nullptr);
    converter.Watched(seen);
    return Decoded{std::min(written, held()), written};
  }
  if (converter.WatchesInPlace()) {
    // Rows go to their places as above, a block at a time, and their alpha is watched while in cache.
    const std::size_t blockRows = std::max<std::size_t>(1, RAW_SCATTERED_BYTES / storedRow);
    std::uint64_t written = 0;
    for (std::size_t stored = 0; stored < place.height; stored += blockRows) {
      const std::size_t rows = std::min(blockRows, place.height - stored);
      const std::uint64_t read =
          source.ReadRawRows(place.rows.Row(stored), place.rows.step, rows, storedRow, bytesPerPixel);
      written += read / pixelBytes;
      if (read < rows * storedRow) break;
      for (std::size_t row = 0; row < rows; ++row) converter.Watch(place.rows.Row(stored + row), place.width);
    }
    const std::uint64_t whole = std::min(written, held());
    // Of the block the data ends in, only the pixels it holds whole are watched.
    const std::uint64_t watched = whole / (std::uint64_t(blockRows) * place.width) * blockRows * place.width;
    for (std::uint64_t pixel = watched; pixel < whole;) {
      const auto row = static_cast<std::size_t>(pixel / place.width);
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(place.width, whole - pixel));
      converter.Watch(place.rows.Row(row), count);
      pixel += count;
    }
    return Decoded{whole, written};
  }
  if (converter.WidensInPlace() && source.ScattersRows()) return DecodeRawWidened(converter, source, place, held);
  // Where the converter swaps red and blue itself, the rows may come as stored: one pass less.
  const bool swap = !converter.TakeRowsAsStored();
  // Rows in memory that need no swap convert from where they lie.
  std::size_t done = 0;
  if (bytesPerPixel <= 2 || !swap) {
    for (; done < place.height; ++done) {
      const std::uint8_t* const stored = source.Borrow(storedRow, SCRATCH_SPARE);
      if (stored == nullptr) break;
      converter.Convert(stored, place.rows.Row(done), place.width);
    }
  }
  if (done == place.height) return Decoded{place.Pixels(), place.Pixels()};
  // The others come in blocks of rows into scratch memory, where they stay in cache while converted.
  const std::size_t blockRows = std::max<std::size_t>(1, RAW_SCRATCH_BYTES / storedRow);
  const PixelBuffer scratch = AllocateUnclearedPixelBuffer(blockRows * storedRow + SCRATCH_SPARE);
  if (!scratch) return std::nullopt;
  std::uint64_t got = std::uint64_t(done) * storedRow;
  std::size_t lastBlock = done;  // the first row of the last block read
  for (std::size_t blockStart = done; blockStart < place.height; blockStart += blockRows) {
    lastBlock = blockStart;
    const std::size_t rows = std::min(blockRows, place.height - blockStart);
    const std::uint64_t read = source.ReadRaw(scratch.get(), rows * storedRow, bytesPerPixel, swap);
    got += read;
    const std::size_t full = static_cast<std::size_t>(read / storedRow);
    for (std::size_t row = 0; row < full; ++row) {
      converter.Convert(scratch.get() + row * storedRow, place.rows.Row(blockStart + row), place.width);
    }
    done = blockStart + full;
    if (read < rows * storedRow) break;
  }
  const std::uint64_t whole = std::min(got / pixelBytes, held());
  // A row the data ends in that is not converted yet is in the last block read.
  const std::uint64_t cut = std::clamp<std::uint64_t>(whole / place.width, lastBlock, lastBlock + blockRows - 1);
  return FinishConverted(place, converter, scratch.get() + (cut - lastBlock) * storedRow, whole, done);
}

std::optional<Decoded> DecodeRunLength(const GeneralTgaFile& file, const RowConverter& converter,
                                       PixelDataSource& source, const Placement& place) {
  const int bytesPerPixel = file.storedBytes;
  const auto width = static_cast<std::uint16_t>(place.width);
  const auto height = static_cast<std::uint16_t>(place.height);
  RunLengthEnd end;
  if (converter.InPlace()) {
    const std::optional<std::uint64_t> decoded =
        DecodeRunLength(source, place.rows, width, height, bytesPerPixel, {}, &end);
    if (!decoded) return std::nullopt;
    const auto pixelBytes = static_cast<std::uint64_t>(bytesPerPixel);
    return Decoded{end.wholePixels, (*decoded + pixelBytes - 1) / pixelBytes};
  }
  const std::size_t storedRow = place.width * static_cast<std::size_t>(bytesPerPixel);
  const PixelBuffer scratch = AllocateUnclearedPixelBuffer(storedRow + SCRATCH_SPARE);
  if (!scratch) return std::nullopt;
  ConvertingRows converting{converter, scratch.get(), place.rows, place.width};
  const RowHook hook{&ConvertingRows::RowDone, &converting};
  if (!DecodeRunLength(source, {scratch.get(), 0}, width, height, bytesPerPixel, hook, &end)) {
    return std::nullopt;
  }
  return FinishConverted(place, converter, scratch.get(), end.wholePixels, converting.done);
}

}  // namespace

TgaStatus DecodeGeneralPixels(const GeneralTgaFile& file, std::span<const std::uint8_t> colourMap,
                              PixelDataSource& source, std::uint8_t* out, std::size_t stride, OutputBlock* owned,
                              const TgaOptions& options, std::uint64_t* supplied) {
  const Placement place = PlaceRows(file, out, stride, options.rowOrder);
  if (supplied != nullptr) *supplied = place.Pixels();
  if (place.Pixels() == 0) return TgaStatus::Ok;
  RowConverter converter;
  if (!converter.Prepare(file, colourMap, options.undeclaredAlpha)) return TgaStatus::OutOfMemory;
  const std::optional<Decoded> decoded =
      file.RunLength() ? DecodeRunLength(file, converter, source, place) : DecodeRaw(file, converter, source, place);
  if (!decoded) return TgaStatus::OutOfMemory;
  // Undeclared alpha that is 0 in every supplied pixel was never set by the file's writer: the one pass
  // that only such images take.
  const std::uint64_t whole = std::min(decoded->whole, place.Pixels());
  if (whole > 0 && converter.AlphaStillAllZero()) place.MakeOpaque(0, whole);
  if (decoded->whole >= place.Pixels()) return TgaStatus::Ok;
  if (supplied != nullptr) *supplied = decoded->whole;
  if (owned == nullptr) {
    place.Zero(decoded->whole, place.Pixels());
  } else {
    // What was written past the whole pixels is zeroed here; the rest is left to ClearUnfilledBytes, which
    // writes none of it in a block that came cleared and gives the whole pages of large ranges back.
    place.Zero(decoded->whole, std::max(decoded->whole, decoded->written));
    const std::array<ByteRange, 2> unfilled = place.Remaining(decoded->whole);
    if (!ClearUnfilledBytes(*owned, place.Pixels() * place.channels, unfilled)) return TgaStatus::OutOfMemory;
  }
  return TgaStatus::Truncated;
}

}  // namespace morvane::detail
