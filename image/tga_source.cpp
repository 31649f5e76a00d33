#include "image/tga_source.h"

#include <algorithm>
#include <cstring>

#include "image/pixel_swap.h"
#include "image/tga_file.h"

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

std::uint64_t PixelDataSource::ReadRaw(std::uint8_t* out, std::uint64_t size, int bytesPerPixel) {
  if (file_ == nullptr && descriptor_ < 0) {
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t(end_ - next_)));
    const std::size_t whole = got / static_cast<std::size_t>(bytesPerPixel);
    const std::size_t at = whole * static_cast<std::size_t>(bytesPerPixel);
    CopySwappingRedBlue(out, next_, whole, bytesPerPixel);
    next_ += got;
    if (at == got) return got;
    // A pixel cut short by the end of the data is swapped with its missing bytes as 0.
    const std::size_t reached = at + static_cast<std::size_t>(bytesPerPixel);
    std::memcpy(out + at, next_ - (got - at), got - at);
    std::memset(out + got, 0, reached - got);
    SwapRedBlue(out + at, 1, bytesPerPixel);
    return reached;
  }
  if (exhausted_) return 0;
  // One-byte pixels need no swap, so they come in one read.
  const std::uint64_t block = bytesPerPixel == 1 ? size : RAW_BLOCK_BYTES / bytesPerPixel * bytesPerPixel;
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min(block, size - offset));
    const std::size_t got = ReadFile(out + offset, wanted);
    // A pixel cut short by the end of the file is swapped with its missing bytes as 0.
    const std::size_t reached = (got + bytesPerPixel - 1) / bytesPerPixel * bytesPerPixel;
    std::memset(out + offset + got, 0, reached - got);
    SwapRedBlue(out + offset, reached / bytesPerPixel, bytesPerPixel);
    offset += reached;
    if (got < wanted) return offset;
  }
  return size;
}

PixelDataSource::Stretch PixelDataSource::Next(std::uint8_t* block, std::size_t capacity, std::size_t spare,
                                               const std::uint8_t* unread, std::size_t kept) {
  if (file_ == nullptr && descriptor_ < 0) {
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
