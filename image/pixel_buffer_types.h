#pragma once

// The pixel buffer that both readers return, inside the library's namespace so that a program including the
// general reader's header alone meets none of the library's names outside it. The viewer's reader names the
// same types in the global namespace (pixel_buffer.h).

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "version.h"

namespace morvane {

// Releases a pixel buffer with the allocator that made it: every PixelBuffer comes from std::calloc or
// std::malloc.
struct PixelBufferDeleter {
  void operator()(std::uint8_t* pixels) const noexcept { std::free(pixels); }
};

// Pixels row after row with no gaps, first row first; null is "none", an empty image is a non-null block.
using PixelBuffer = std::unique_ptr<std::uint8_t[], PixelBufferDeleter>;

// Returns a zero-filled block of `size` bytes (at least one, so an empty image is not none), or none when
// memory is short. The whole pages of a block of 1 MiB or more are not written: on Linux they are given
// back to the kernel, elsewhere calloc clears them, so a block the caller only partly fills costs the
// memory and time of what it fills, also where the allocator hands back memory used and freed before.
MORVANE_API PixelBuffer AllocatePixelBuffer(std::uint64_t size);

// Returns width * height * bytesPerPixel in 64 bits, 0 for a negative bytesPerPixel.
constexpr std::uint64_t PixelBufferSize(std::uint16_t width, std::uint16_t height, int bytesPerPixel) {
  return bytesPerPixel < 0 ? 0 : std::uint64_t(width) * height * std::uint64_t(bytesPerPixel);
}

}  // namespace morvane
