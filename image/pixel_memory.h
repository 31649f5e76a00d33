#pragma once

// Internal to the image code: output blocks that are not cleared before they are written, and the zero-fill
// of the bytes their writer left unfilled. Not installed, not exported from the library.

#include <cstdint>
#include <span>

#include "image/pixel_buffer.h"

namespace morvane::detail {

// A block of `size` bytes (at least one) whose bytes hold whatever the allocator left there, or none when
// memory is short: for outputs that are written whole. Released with std::free, as every PixelBuffer.
PixelBuffer AllocateUnclearedPixelBuffer(std::uint64_t size);

// An output block that its writer may leave partly unfilled.
struct OutputBlock {
  PixelBuffer pixels;
  // Every byte reads as zero until written (calloc cleared it): nothing is left to clear afterwards.
  bool zeroed = false;
};

// A block of `size` bytes (at least one) for an output of which at most `fillable` bytes will be written,
// or none (null `pixels`) when memory is short. Exactly `size` bytes are asked for, whatever `fillable`
// says. Its unwritten bytes go to ClearUnfilledBytes.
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
