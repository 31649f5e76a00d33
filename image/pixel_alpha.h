#pragma once

#include <cstddef>
#include <cstdint>

// Internal to the image code: not installed, not exported from the library.
namespace morvane::detail {

// The last byte (the alpha) of each of `count` pixels of `bytesPerPixel` bytes (2 or 4), or-ed together:
// 0 only when every one is 0. Reads whole vectors where the processor has them, so a block of rows just
// decoded is watched while it is still in cache at little more than the cost of loading it.
std::uint8_t OrAlphaBytes(const std::uint8_t* pixels, std::size_t count, int bytesPerPixel);

}  // namespace morvane::detail
