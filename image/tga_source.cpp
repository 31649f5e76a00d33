#include "image/tga_source.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/pixel_memory.h"
#include "image/pixel_swap.h"
#include "image/tga_file.h"
#include "image/tga_stream.h"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace morvane::detail {

namespace {

// Raw pixels from a file go straight into the output in blocks small enough to be swapped while still in
// cache, and large enough that the reads cost little beside the copy the kernel makes: half the core's own
// (second-level) cache where the system tells its size, so that the swap, a second pass over the block,
// never goes out to the cache other processes share, where it would slow down as they use memory.
constexpr std::size_t MOST_RAW_BLOCK_BYTES = std::size_t(512) << 10;
constexpr std::size_t LEAST_RAW_BLOCK_BYTES = std::size_t(128) << 10;

std::size_t RawBlockBytes() {
  static const std::size_t bytes = [] {
#if defined(__linux__) && defined(_SC_LEVEL2_CACHE_SIZE)
    const long cache = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (cache > 0) return std::clamp(std::size_t(cache) / 2, LEAST_RAW_BLOCK_BYTES, MOST_RAW_BLOCK_BYTES);
#endif
    return MOST_RAW_BLOCK_BYTES;
  }();
  return bytes;
}

}  // namespace

PixelDataSource::PixelDataSource(const TgaFile& file, std::uint64_t offset, std::uint64_t end) {
  end = std::min(end, file.Size());
  offset = std::min(offset, end);
  if (file.HeldWhole()) {
    *this = PixelDataSource(file.Whole().data() + offset, static_cast<std::size_t>(end - offset));
  } else {
    *this = PixelDataSource(file.Descriptor(), offset, end);
  }
}

std::size_t PixelDataSource::ReadFile(std::uint8_t* out, std::size_t count) {
  if (exhausted_) return 0;
  if (stream_ != nullptr) {
    const std::size_t got = stream_->Read(out, count);
    exhausted_ = stream_->Exhausted();
    return got;
  }
  if (descriptor_ < 0) {
    const std::size_t got = std::fread(out, 1, count, file_);
    exhausted_ = got < count;
    return got;
  }
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, fileEnd_ - fileNext_));
  const std::size_t got = ReadFileAt(descriptor_, fileNext_, out, wanted);
  fileNext_ += got;
  // The end of the data is known, so reaching it takes no read that finds nothing.
  exhausted_ = got < wanted || fileNext_ == fileEnd_;
  return got;
}

void PixelDataSource::Swap(std::uint8_t* out, const std::uint8_t* in, std::size_t count, int bytesPerPixel) {
  if (alphaSeen_ != nullptr && bytesPerPixel == 4) {
    *alphaSeen_ |= CopySwappingRedBlueOrAlpha(out, in, count);
  } else {
    CopySwappingRedBlue(out, in, count, bytesPerPixel);
  }
}

void PixelDataSource::Exchange(std::uint8_t* a, std::uint8_t* b, std::size_t count, int bytesPerPixel) {
  if (alphaSeen_ != nullptr && bytesPerPixel == 4) {
    *alphaSeen_ |= ExchangeSwappingRedBlueOrAlpha(a, b, count);
  } else {
    ExchangeSwappingRedBlue(a, b, count, bytesPerPixel);
  }
}

std::uint64_t PixelDataSource::HeldBytes(std::uint64_t known) const {
  return stream_ != nullptr && stream_->Exhausted() ? stream_->DataBytes() : known;
}

std::uint64_t PixelDataSource::ReadRaw(std::uint8_t* out, std::uint64_t size, int bytesPerPixel, bool swap) {
  if (InMemory()) {
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t(end_ - next_)));
    const std::size_t whole = got / static_cast<std::size_t>(bytesPerPixel);
    const std::size_t at = whole * static_cast<std::size_t>(bytesPerPixel);
    if (swap) {
      Swap(out, next_, whole, bytesPerPixel);
    } else {
      std::memcpy(out, next_, at);
    }
    next_ += got;
    if (at == got) return got;
    // A pixel cut short by the end of the data is swapped with its missing bytes as 0.
    const std::size_t reached = at + static_cast<std::size_t>(bytesPerPixel);
    std::memcpy(out + at, next_ - (got - at), got - at);
    std::memset(out + got, 0, reached - got);
    if (swap) Swap(out + at, out + at, 1, bytesPerPixel);
    return reached;
  }
  if (exhausted_) return 0;
  // Pixels that need no swap come in one read.
  const std::uint64_t block = bytesPerPixel == 1 || !swap ? size : RawBlockBytes() / bytesPerPixel * bytesPerPixel;
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min(block, size - offset));
    const std::size_t got = ReadFile(out + offset, wanted);
    // A pixel cut short by the end of the file is swapped with its missing bytes as 0.
    const std::size_t reached = (got + bytesPerPixel - 1) / bytesPerPixel * bytesPerPixel;
    std::memset(out + offset + got, 0, reached - got);
    if (swap) Swap(out + offset, out + offset, reached / bytesPerPixel, bytesPerPixel);
    offset += reached;
    if (got < wanted) return offset;
  }
  return size;
}

std::size_t PixelDataSource::ReadFileScattered(std::span<const ReadTarget> targets) {
  if (exhausted_) return 0;
  // No target reaches past the data's end, where the footer may lie: those wholly before it come in one
  // call, the one it cuts gets what lies before it.
  std::uint64_t left = fileEnd_ - fileNext_;
  std::size_t wanted = 0;
  for (const ReadTarget& target : targets) wanted += target.size;
  std::size_t before = 0;
  std::size_t whole = 0;  // the bytes of the targets before it
  while (before < targets.size() && targets[before].size <= left) {
    left -= targets[before].size;
    whole += targets[before++].size;
  }
  std::size_t got = ReadFileAtScattered(descriptor_, fileNext_, targets.first(before));
  if (got == whole && before < targets.size() && left > 0) {
    got += ReadFileAt(descriptor_, fileNext_ + got, targets[before].at, static_cast<std::size_t>(left));
  }
  fileNext_ += got;
  exhausted_ = got < wanted || fileNext_ == fileEnd_;
  return got;
}

std::uint64_t PixelDataSource::ReadRawRows(std::span<std::uint8_t* const> rows, std::size_t rowBytes,
                                           int bytesPerPixel) {
  const auto pixelBytes = static_cast<std::size_t>(bytesPerPixel);
  std::array<ReadTarget, 64> targets{};
  std::uint64_t got = 0;
  for (std::size_t first = 0; first < rows.size(); first += targets.size()) {
    const std::size_t count = std::min(targets.size(), rows.size() - first);
    for (std::size_t i = 0; i < count; ++i) targets[i] = {rows[first + i], rowBytes};
    const std::span<const ReadTarget> block{targets.data(), count};
    const std::size_t read = descriptor_ >= 0 ? ReadFileScattered(block) : ReadRowsInTurn(block);
    got += read;
    if (read < count * rowBytes) {
      // A pixel cut short by the end of the data has its missing bytes 0.
      const std::size_t within = read % rowBytes;
      const std::size_t reached = (within + pixelBytes - 1) / pixelBytes * pixelBytes;
      std::memset(targets[read / rowBytes].at + within, 0, reached - within);
      return got + (reached - within);
    }
  }
  return got;
}

std::size_t PixelDataSource::ReadRowsInTurn(std::span<const ReadTarget> targets) {
  std::size_t got = 0;
  for (const ReadTarget& target : targets) {
    const std::size_t read = ReadFile(target.at, target.size);
    got += read;
    if (read < target.size) break;
  }
  return got;
}

std::uint64_t PixelDataSource::ReadRawRows(std::uint8_t* first, std::ptrdiff_t step, std::size_t count,
                                           std::size_t rowBytes, int bytesPerPixel) {
  // Rows that lie as they are stored are one stretch.
  if (step == static_cast<std::ptrdiff_t>(rowBytes)) return ReadRaw(first, std::uint64_t(count) * rowBytes, bytesPerPixel);
  if (step == -static_cast<std::ptrdiff_t>(rowBytes) && (descriptor_ >= 0 || stream_ != nullptr)) {
    return ReadReversedRows(first, count, rowBytes, bytesPerPixel);
  }
  return ReadRowsApart(first, step, count, rowBytes, bytesPerPixel);
}

std::uint64_t PixelDataSource::ReadReversedRows(std::uint8_t* first, std::size_t count, std::size_t rowBytes,
                                                int bytesPerPixel) {
  // A block of rows fills the stretch of output its rows take in one read, which the kernel writes front to
  // back in whole cache lines it need not fetch, as it writes rows the right way up; the block is then
  // turned the other way up in place, a pair of rows at a time swapped into each other's places, while it
  // is still in cache. (From memory, copying each row to its place swapped costs less than this.)
  const std::size_t blockRows = std::max<std::size_t>(1, RawBlockBytes() / rowBytes);
  const std::size_t pixels = rowBytes / static_cast<std::size_t>(bytesPerPixel);
  for (std::size_t stored = 0; stored < count; stored += blockRows) {
    const std::size_t rows = std::min(blockRows, count - stored);
    std::uint8_t* const region = first - (stored + rows - 1) * rowBytes;
    const std::size_t wanted = rows * rowBytes;
    const std::size_t got = ReadFile(region, wanted);
    if (got < wanted && descriptor_ < 0) {
      // A stream ends in this block, and what it gave cannot be read again: those rows move to the top of
      // the block, where they belong, and are turned over there.
      const auto pixelBytes = static_cast<std::size_t>(bytesPerPixel);
      const std::size_t reached = (got + pixelBytes - 1) / pixelBytes * pixelBytes;
      std::memset(region + got, 0, reached - got);
      const std::size_t reachedRows = (reached + rowBytes - 1) / rowBytes;
      std::uint8_t* const top = region + (rows - reachedRows) * rowBytes;
      std::memmove(top, region, reachedRows * rowBytes);
      // Rows not reached are left as if never written.
      std::memset(region, 0, std::min<std::size_t>(reached, static_cast<std::size_t>(top - region)));
      for (std::size_t low = 0, high = reachedRows - 1; reachedRows > 0 && low < high; ++low, --high) {
        Exchange(top + low * rowBytes, top + high * rowBytes, pixels, bytesPerPixel);
      }
      std::uint8_t* const middle = top + reachedRows / 2 * rowBytes;
      if (reachedRows % 2 == 1) Swap(middle, middle, pixels, bytesPerPixel);
      return std::uint64_t(stored) * rowBytes + reached;
    }
    if (got < wanted) {
      // The data ends in this block: its rows are read again, each to its own place.
      fileNext_ -= got;
      exhausted_ = false;
      std::memset(region, 0, got);
      return std::uint64_t(stored) * rowBytes +
             ReadRowsApart(first - stored * rowBytes, -static_cast<std::ptrdiff_t>(rowBytes), count - stored, rowBytes,
                           bytesPerPixel);
    }
    for (std::size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
      Exchange(region + top * rowBytes, region + bottom * rowBytes, pixels, bytesPerPixel);
    }
    std::uint8_t* const middle = region + rows / 2 * rowBytes;
    if (rows % 2 == 1) Swap(middle, middle, pixels, bytesPerPixel);
  }
  return std::uint64_t(count) * rowBytes;
}

std::uint64_t PixelDataSource::ReadRowsApart(std::uint8_t* first, std::ptrdiff_t step, std::size_t count,
                                             std::size_t rowBytes, int bytesPerPixel) {
  const auto row = [first, step](std::size_t stored) { return first + static_cast<std::ptrdiff_t>(stored) * step; };
  std::uint64_t written = 0;
  // A held-back stream asks its reader for more on every read: rows come in blocks through a scratch block
  // that stays in cache, and are copied to their places.
  const std::size_t scratchRows = std::max<std::size_t>(1, RawBlockBytes() / std::max<std::size_t>(rowBytes, 1));
  const PixelBuffer scratch =
      stream_ != nullptr && count > 1 ? AllocateUnclearedPixelBuffer(scratchRows * rowBytes) : PixelBuffer{};
  if (scratch) {
    for (std::size_t stored = 0; stored < count; stored += scratchRows) {
      const std::size_t rows = std::min(scratchRows, count - stored);
      const std::uint64_t got = ReadRaw(scratch.get(), rows * rowBytes, bytesPerPixel);
      for (std::size_t i = 0; i * rowBytes < got; ++i) {
        std::memcpy(row(stored + i), scratch.get() + i * rowBytes,
                    static_cast<std::size_t>(std::min<std::uint64_t>(rowBytes, got - i * rowBytes)));
      }
      written += got;
      if (got < rows * rowBytes) break;
    }
    return written;
  }
  if (descriptor_ < 0) {
    // Memory is copied row by row, swapped on the way; a stdio stream's reads are buffered anyway.
    for (std::size_t stored = 0; stored < count; ++stored) {
      const std::uint64_t got = ReadRaw(row(stored), rowBytes, bytesPerPixel);
      written += got;
      if (got < rowBytes) break;
    }
    return written;
  }
  // From a descriptor a block of rows comes in one call, each row straight to its place, and is swapped
  // there while it is still in cache.
  constexpr std::size_t ROWS_PER_READ = 256;
  const std::size_t blockRows = std::clamp<std::size_t>(RawBlockBytes() / std::max<std::size_t>(rowBytes, 1), 1, ROWS_PER_READ);
  std::array<ReadTarget, ROWS_PER_READ> targets{};
  const auto pixelBytes = static_cast<std::size_t>(bytesPerPixel);
  for (std::size_t stored = 0; stored < count; stored += blockRows) {
    const std::size_t rows = std::min(blockRows, count - stored);
    for (std::size_t i = 0; i < rows; ++i) targets[i] = {row(stored + i), rowBytes};
    const std::size_t got = ReadFileScattered({targets.data(), rows});
    // Swapped in the order they lie in memory, which the processor fetches ahead best.
    const std::size_t reachedRows = (got + rowBytes - 1) / rowBytes;
    for (std::size_t n = 0; n < reachedRows; ++n) {
      const std::size_t i = step < 0 ? reachedRows - 1 - n : n;
      const std::size_t bytes = std::min(rowBytes, got - i * rowBytes);
      // A pixel cut short by the end of the file is swapped with its missing bytes as 0.
      const std::size_t reached = (bytes + pixelBytes - 1) / pixelBytes * pixelBytes;
      std::memset(targets[i].at + bytes, 0, reached - bytes);
      Swap(targets[i].at, targets[i].at, reached / pixelBytes, bytesPerPixel);
      written += reached;
    }
    if (got < rows * rowBytes) break;
  }
  return written;
}

const std::uint8_t* PixelDataSource::Borrow(std::size_t size, std::size_t spare) {
  if (!InMemory() || std::size_t(end_ - next_) < size + spare) return nullptr;
  const std::uint8_t* const at = next_;
  next_ += size;
  return at;
}

PixelDataSource::Stretch PixelDataSource::Next(std::uint8_t* block, std::size_t capacity, std::size_t spare,
                                               const std::uint8_t* unread, std::size_t kept) {
  if (InMemory()) {
    // The kept bytes are the end of the stretch handed out last, so they are the caller's too.
    const std::uint8_t* const from = next_ - kept;
    const std::size_t left = static_cast<std::size_t>(end_ - from);
    if (left >= MAX_PACKET_BYTES + spare) {
      // In place, ending early enough that every read past it stays inside the caller's bytes.
      const std::size_t size = std::min(capacity, left - spare);
      next_ = from + size;
      return {from, size, false};
    }
    // The last stretch is copied, so reads past it see zeros, as at the end of a file.
    std::memcpy(block, from, left);
    std::memset(block + left, 0, spare);
    next_ = end_;
    return {block, left, true};
  }
  std::memmove(block, unread, kept);
  const std::size_t wanted = capacity - kept;
  const std::size_t got = ReadFile(block + kept, wanted);
  if (exhausted_) std::memset(block + kept + got, 0, spare);
  return {block, kept + got, exhausted_};
}

}  // namespace morvane::detail
