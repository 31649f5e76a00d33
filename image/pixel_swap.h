#pragma once

#include <cstddef>
#include <cstdint>

// Internal to the image code: not installed, not exported from the library.
namespace morvane::detail {

// Swaps byte 0 and byte 2 of each of `count` pixels of `bytesPerPixel` bytes (blue-green-red order becomes
// red-green-blue; alpha stays); any other depth is left as it is. Uses the widest byte shuffle the
// processor offers.
void SwapRedBlue(std::uint8_t* pixels, std::size_t count, int bytesPerPixel);

}  // namespace morvane::detail
