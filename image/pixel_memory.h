#pragma once

// Internal to the image code: output blocks that are not cleared before they are written, and the zero-fill
// of the bytes their writer left unfilled. Not installed, not exported from the library.

#include <cstdint>
#include <span>

#include "image/pixel_buffer.h"

namespace morvane::detail {

// A block of `size` bytes (at least one) whose bytes hold whatever the allocator left there, or none when
// memory is short. For outputs that are written whole, or whose unwritten bytes go to ClearUnfilledBytes.
// Released with std::free, as every PixelBuffer.
PixelBuffer AllocateUnclearedPixelBuffer(std::uint64_t size);

// Bytes [begin, end) of a block.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Makes the bytes of `unfilled` (in ascending order, not overlapping) zero in `block`, a block of `size`
// bytes from AllocateUnclearedPixelBuffer, without writing what is not needed: a fresh mapping of its own
// is left alone, small ranges and the partial pages at the ends of large ones are written, and the whole
// pages of large ones go back to the kernel. Where they cannot, `block` is replaced by a copy in a block
// that the allocator zero-filled. Whatever the caller wrote inside `unfilled` it must have made zero
// itself. False, with `block` released, when there is no memory for that copy.
bool ClearUnfilledBytes(PixelBuffer& block, std::uint64_t size, std::span<const ByteRange> unfilled);

}  // namespace morvane::detail
