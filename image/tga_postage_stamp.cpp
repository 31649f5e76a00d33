#include "image/tga_postage_stamp.h"

#include <algorithm>
#include <cstring>

#include "image/cpu_features.h"
#include "image/uninitialized_array.h"

#if defined(MORVANE_X86_KERNELS)
#include <immintrin.h>
#endif

namespace morvane::detail {

namespace {

// The most rows whose bytes a 16-bit sum holds: 257 * 255 = 65535.
constexpr std::size_t SHORT_SUM_ROWS = 257;
// Rows are summed this many bytes at a time: a loop of a fixed count, which compilers turn into vector adds
// at every optimisation level that vectorises at all.
constexpr std::size_t SUM_CHUNK = 32;

}  // namespace

PostageStampReducer::PostageStampReducer(std::size_t width, std::size_t height, int bytesPerPixel)
    : size_(PostageStampSizeFor(width, height)),
      rowBytes_(width * static_cast<std::size_t>(bytesPerPixel)),
      bytesPerPixel_(static_cast<std::size_t>(bytesPerPixel)),
      height_(height),
      avx2_(Cpu().avx2) {
  const std::size_t sums = std::max<std::size_t>(rowBytes_, 1);
  shortSums_ = MakeUninitializedArray<std::uint16_t>(sums);
  std::fill_n(shortSums_.get(), sums, std::uint16_t(0));
  if (size_.step > SHORT_SUM_ROWS) {
    longSums_ = MakeUninitializedArray<std::uint32_t>(sums);
    std::fill_n(longSums_.get(), sums, 0u);
  }
  stamp_ = MakeUninitializedArray<std::uint8_t>(Size());
  // A side of a stamp is at most 64, or the picture's side when that is 0.
  stamp_[0] = static_cast<std::uint8_t>(size_.width);
  stamp_[1] = static_cast<std::uint8_t>(size_.height);
  next_ = stamp_.get() + TGA_POSTAGE_STAMP_SIZE_BYTES;
}

namespace {

// Adds the `count` bytes at `row` to the 16-bit sums at `sums`, the same byte by byte.
void AddBytesPortable(std::uint16_t* sums, const std::uint8_t* row, std::size_t count) {
  std::size_t i = 0;
  for (; i + SUM_CHUNK <= count; i += SUM_CHUNK) {
    // A copy of the chunk, which the sums cannot overlap: without it the compiler must assume they might.
    std::uint8_t bytes[SUM_CHUNK];
    std::memcpy(bytes, row + i, SUM_CHUNK);
    for (std::size_t k = 0; k < SUM_CHUNK; ++k) sums[i + k] = static_cast<std::uint16_t>(sums[i + k] + bytes[k]);
  }
  for (; i < count; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + row[i]);
}

#if defined(MORVANE_X86_KERNELS)
// Thirty-two bytes widened and added at a time.
__attribute__((target("avx2"))) void AddBytesAvx2(std::uint16_t* sums, const std::uint8_t* row, std::size_t count) {
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes));
    const __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1));
    auto* const at = reinterpret_cast<__m256i*>(sums + i);
    _mm256_storeu_si256(at, _mm256_add_epi16(_mm256_loadu_si256(at), low));
    _mm256_storeu_si256(at + 1, _mm256_add_epi16(_mm256_loadu_si256(at + 1), high));
  }
  AddBytesPortable(sums + i, row + i, count - i);
}
#endif

}  // namespace

void PostageStampReducer::AddRow(const std::uint8_t* row) {
  // Bytes are summed down the columns; the sums across a block wait for its last row.
#if defined(MORVANE_X86_KERNELS)
  if (avx2_) {
    AddBytesAvx2(shortSums_.get(), row, rowBytes_);
  } else {
    AddBytesPortable(shortSums_.get(), row, rowBytes_);
  }
#else
  AddBytesPortable(shortSums_.get(), row, rowBytes_);
#endif
  ++rows_;
  ++blockRows_;
  if (++shortRows_ == SHORT_SUM_ROWS) CarrySums();
  if (blockRows_ == size_.step || rows_ == height_) FinishRow();
}

void PostageStampReducer::CarrySums() {
  for (std::size_t i = 0; i < rowBytes_; ++i) longSums_[i] += shortSums_[i];
  std::fill_n(shortSums_.get(), rowBytes_, std::uint16_t(0));
  shortRows_ = 0;
  carried_ = true;
}

void PostageStampReducer::FinishRow() {
  const std::size_t width = rowBytes_ / bytesPerPixel_;
  const std::uint16_t* const shortSums = shortSums_.get();
  const std::uint32_t* const longSums = carried_ ? longSums_.get() : nullptr;
  for (std::size_t x = 0; x < width; x += size_.step) {
    const std::size_t end = std::min(width, x + size_.step);
    const std::uint64_t count = std::uint64_t(end - x) * blockRows_;
    for (std::size_t channel = 0; channel < bytesPerPixel_; ++channel) {
      std::uint64_t sum = 0;
      for (std::size_t i = x * bytesPerPixel_ + channel; i < end * bytesPerPixel_; i += bytesPerPixel_) {
        sum += shortSums[i] + (longSums != nullptr ? longSums[i] : 0);
      }
      // The mean rounded half up: floor(sum / count + 1/2).
      *next_++ = static_cast<std::uint8_t>((2 * sum + count) / (2 * count));
    }
  }
  std::fill_n(shortSums_.get(), rowBytes_, std::uint16_t(0));
  if (carried_) std::fill_n(longSums_.get(), rowBytes_, 0u);
  carried_ = false;
  shortRows_ = 0;
  blockRows_ = 0;
}

}  // namespace morvane::detail
