#pragma once

// Internal to the image code: the writer's postage stamp, the picture reduced to fit 64 x 64 while the
// encoder passes over its rows. Not installed, not exported from the library.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/tga_areas.h"

namespace morvane::detail {

// Takes the picture's rows as they are stored, first to last, and makes the stamp's pixels: each the
// channel-wise mean, rounded half up, of the block of step x step pixels it covers, the blocks counted from
// the first stored row and the left edge (those at the right and after the last whole block of rows hold
// fewer). The stamp's rows come out in the same stored order, its pixels in the stored byte order.
class PostageStampReducer {
 public:
  // For `width` x `height` pixels of `bytesPerPixel` bytes (1 to 4); throws std::bad_alloc without memory.
  PostageStampReducer(std::size_t width, std::size_t height, int bytesPerPixel);

  // The next stored row: width * bytesPerPixel bytes.
  void AddRow(const std::uint8_t* row);

  // The stamp as the file stores it: its width and height, a byte each, then its pixels. Whole once every
  // row was added.
  const std::uint8_t* Bytes() const { return stamp_.get(); }
  std::size_t Size() const { return TGA_POSTAGE_STAMP_SIZE_BYTES + size_.width * size_.height * bytesPerPixel_; }

 private:
  // Adds the 16-bit sums into the 32-bit ones and clears them.
  void CarrySums();
  // Writes the stamp row of the rows summed since the last one, and starts the next.
  void FinishRow();

  PostageStampSize size_;
  std::size_t rowBytes_ = 0;
  std::size_t bytesPerPixel_ = 0;
  std::size_t height_ = 0;
  bool avx2_ = false;          // the rows are summed with AVX2
  std::size_t rows_ = 0;       // added so far
  std::size_t blockRows_ = 0;  // added since the last stamp row
  std::size_t shortRows_ = 0;  // added into shortSums_ since it was last carried into longSums_
  bool carried_ = false;       // longSums_ holds sums of this block
  // Each byte of a row summed over the block's rows: 16-bit sums, which take 257 rows of any bytes and which
  // the compiler adds with vector instructions, carried into 32-bit ones for the tallest blocks.
  std::unique_ptr<std::uint16_t[]> shortSums_;
  std::unique_ptr<std::uint32_t[]> longSums_;
  std::unique_ptr<std::uint8_t[]> stamp_;
  std::uint8_t* next_ = nullptr;  // where the next stamp row goes
};

}  // namespace morvane::detail
