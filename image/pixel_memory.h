#pragma once

// Internal to the image code: output blocks that are not cleared before they are written, and the zero-fill
// of the bytes their writer left unfilled. Not installed, not exported from the library.

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/pixel_buffer.h"

namespace morvane::detail {

// Unfilled ranges with at least this much in whole pages give them back to the kernel; smaller ones are
// written, which costs about as much as faulting the pages in again. A block that its data leaves at least
// this much short of full is one whose unfilled bytes are cleared that way, or by calloc.
inline constexpr std::size_t RELEASE_BYTES = std::size_t(1) << 20;

// A block of `size` bytes (at least one) whose bytes hold whatever the allocator left there, or none when
// memory is short: for outputs that are written whole. Released with std::free, as every PixelBuffer.
PixelBuffer AllocateUnclearedPixelBuffer(std::uint64_t size);

// Huge pages asked for on the 2 MiB pages wholly inside a block while its writer fills it, and taken back
// when this is destroyed: the advice would otherwise stay with those addresses after the block is freed,
// and whatever the allocator puts there later, a small block or its own bookkeeping, would fault in 2 MiB.
class HugePageAdvice {
 public:
  HugePageAdvice() = default;
  // Advises where the system gives huge pages only on advice; otherwise does nothing.
  HugePageAdvice(std::uint8_t* block, std::uint64_t size);
  HugePageAdvice(HugePageAdvice&& other) noexcept;
  HugePageAdvice& operator=(HugePageAdvice&& other) noexcept;
  ~HugePageAdvice();

 private:
  void Withdraw() noexcept;

  std::uint8_t* first_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// An output block that its writer may leave partly unfilled.
struct OutputBlock {
  PixelBuffer pixels;
  // Every byte reads as zero until written (calloc cleared it): nothing is left to clear afterwards.
  bool zeroed = false;
  // Last, so that it is taken back before `pixels` is released.
  HugePageAdvice advice;
};

// A block of `size` bytes (at least one) for an output of which at most `fillable` bytes will be written,
// or none (null `pixels`) when memory is short. Exactly `size` bytes are asked for, whatever `fillable`
// says. Its unwritten bytes go to ClearUnfilledBytes. A large block the data can fill gets huge pages
// while the OutputBlock lives: keep it until the writing is done.
OutputBlock AllocateOutputBlock(std::uint64_t size, std::uint64_t fillable);

// Bytes [begin, end) of a block.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Makes the bytes of `unfilled` (in ascending order, not overlapping) zero in `block`, a block of `size`
// bytes from AllocateOutputBlock, without writing what is not needed: nothing when the block came cleared,
// otherwise small ranges and the partial pages at the ends of large ones are written, and the whole pages
// of large ones go back to the kernel. Where they cannot, `block.pixels` is replaced by a copy in a block
// that calloc cleared. Whatever the caller wrote inside `unfilled` it must have made zero itself. False,
// with `block.pixels` released, when there is no memory for that copy.
bool ClearUnfilledBytes(OutputBlock& block, std::uint64_t size, std::span<const ByteRange> unfilled);

}  // namespace morvane::detail
