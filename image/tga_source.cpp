#include "image/tga_source.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <sys/uio.h>
#endif

#include "image/pixel_swap.h"
#include "image/tga_file.h"
#include "image/tga_stream.h"

namespace morvane::detail {

namespace {

// Raw pixels from a file go straight into the output in blocks small enough to be swapped while still in
// cache, and large enough that the reads cost little beside the copy the kernel makes.
constexpr std::size_t RAW_BLOCK_BYTES = std::size_t(512) << 10;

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

std::uint64_t PixelDataSource::HeldBytes(std::uint64_t known) const {
  return stream_ != nullptr && stream_->Exhausted() ? stream_->DataBytes() : known;
}

std::uint64_t PixelDataSource::ReadRaw(std::uint8_t* out, std::uint64_t size, int bytesPerPixel, bool swap) {
  if (InMemory()) {
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t(end_ - next_)));
    const std::size_t whole = got / static_cast<std::size_t>(bytesPerPixel);
    const std::size_t at = whole * static_cast<std::size_t>(bytesPerPixel);
    if (swap) {
      CopySwappingRedBlue(out, next_, whole, bytesPerPixel);
    } else {
      std::memcpy(out, next_, at);
    }
    next_ += got;
    if (at == got) return got;
    // A pixel cut short by the end of the data is swapped with its missing bytes as 0.
    const std::size_t reached = at + static_cast<std::size_t>(bytesPerPixel);
    std::memcpy(out + at, next_ - (got - at), got - at);
    std::memset(out + got, 0, reached - got);
    if (swap) SwapRedBlue(out + at, 1, bytesPerPixel);
    return reached;
  }
  if (exhausted_) return 0;
  // Pixels that need no swap come in one read.
  const std::uint64_t block = bytesPerPixel == 1 || !swap ? size : RAW_BLOCK_BYTES / bytesPerPixel * bytesPerPixel;
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min(block, size - offset));
    const std::size_t got = ReadFile(out + offset, wanted);
    // A pixel cut short by the end of the file is swapped with its missing bytes as 0.
    const std::size_t reached = (got + bytesPerPixel - 1) / bytesPerPixel * bytesPerPixel;
    std::memset(out + offset + got, 0, reached - got);
    if (swap) SwapRedBlue(out + offset, reached / bytesPerPixel, bytesPerPixel);
    offset += reached;
    if (got < wanted) return offset;
  }
  return size;
}

std::uint64_t PixelDataSource::ReadRawRows(std::span<std::uint8_t* const> rows, std::size_t rowBytes,
                                           int bytesPerPixel) {
  const auto pixelBytes = static_cast<std::size_t>(bytesPerPixel);
  std::uint64_t got = 0;
  std::size_t row = 0;
  std::size_t within = 0;  // bytes of `row` already read
#if defined(__linux__)
  // One read fills the rows of a block, however far apart they lie.
  std::array<::iovec, 64> pieces;
  while (row < rows.size() && !exhausted_) {
    // No piece reaches past the data's end, where the footer may lie.
    std::size_t count = 0;
    std::uint64_t wanted = 0;
    const std::uint64_t left = fileEnd_ - fileNext_;
    for (std::size_t r = row; r < rows.size() && count < pieces.size() && wanted < left; ++r, ++count) {
      const std::size_t skip = r == row ? within : 0;
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(rowBytes - skip, left - wanted));
      pieces[count] = {rows[r] + skip, size};
      wanted += size;
    }
    const ::ssize_t read = wanted == 0 ? 0 : ::preadv(descriptor_, pieces.data(), int(count), ::off_t(fileNext_));
    if (read < 0 && errno == EINTR) continue;
    const auto bytes = read > 0 ? std::min<std::uint64_t>(std::uint64_t(read), wanted) : 0;
    fileNext_ += bytes;
    got += bytes;
    within += static_cast<std::size_t>(bytes);
    row += within / rowBytes;
    within %= rowBytes;
    if (bytes == 0 || fileNext_ == fileEnd_) exhausted_ = true;
  }
#else
  for (; row < rows.size() && !exhausted_; ++row) {
    within = ReadFile(rows[row], rowBytes);
    got += within;
    if (within < rowBytes) break;
    within = 0;
  }
#endif
  // A pixel cut short by the end of the data has its missing bytes 0.
  const std::size_t reached = (within + pixelBytes - 1) / pixelBytes * pixelBytes;
  if (row < rows.size() && reached > within) std::memset(rows[row] + within, 0, reached - within);
  return got + (reached - within);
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
