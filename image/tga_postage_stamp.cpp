#include "image/tga_postage_stamp.h"

#include <algorithm>
#include <cstring>

#include "image/uninitialized_array.h"

namespace morvane::detail {

PostageStampReducer::PostageStampReducer(std::size_t width, std::size_t height, int bytesPerPixel)
    : size_(PostageStampSizeFor(width, height)),
      rowBytes_(width * static_cast<std::size_t>(bytesPerPixel)),
      bytesPerPixel_(static_cast<std::size_t>(bytesPerPixel)),
      height_(height) {
  columns_ = MakeUninitializedArray<std::uint32_t>(std::max<std::size_t>(rowBytes_, 1));
  std::fill_n(columns_.get(), rowBytes_, 0u);
  stamp_ = MakeUninitializedArray<std::uint8_t>(Size());
  // A side of a stamp is at most 64, or the picture's side when that is 0.
  stamp_[0] = static_cast<std::uint8_t>(size_.width);
  stamp_[1] = static_cast<std::uint8_t>(size_.height);
  next_ = stamp_.get() + POSTAGE_STAMP_SIZE_BYTES;
}

void PostageStampReducer::AddRow(const std::uint8_t* row) {
  // Bytes are summed down the columns, a loop the compiler turns into vector adds; the sums across a block
  // wait for its last row. A block's sum of at most 1024 x 1024 bytes fits 32 bits.
  std::uint32_t* const columns = columns_.get();
  for (std::size_t i = 0; i < rowBytes_; ++i) columns[i] += row[i];
  ++rows_;
  if (++blockRows_ == size_.step || rows_ == height_) FinishRow();
}

void PostageStampReducer::FinishRow() {
  const std::size_t width = rowBytes_ / bytesPerPixel_;
  const std::uint32_t* const columns = columns_.get();
  for (std::size_t x = 0; x < width; x += size_.step) {
    const std::size_t end = std::min(width, x + size_.step);
    const std::uint64_t count = std::uint64_t(end - x) * blockRows_;
    for (std::size_t channel = 0; channel < bytesPerPixel_; ++channel) {
      std::uint64_t sum = 0;
      for (std::size_t column = x; column < end; ++column) sum += columns[column * bytesPerPixel_ + channel];
      // The mean rounded half up: floor(sum / count + 1/2).
      *next_++ = static_cast<std::uint8_t>((2 * sum + count) / (2 * count));
    }
  }
  std::fill_n(columns_.get(), rowBytes_, 0u);
  blockRows_ = 0;
}

}  // namespace morvane::detail
