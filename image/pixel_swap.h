#pragma once

#include <cstddef>
#include <cstdint>

// Internal to the image code: not installed, not exported from the library.
namespace morvane::detail {

// Swaps byte 0 and byte 2 of each of `count` pixels of `bytesPerPixel` bytes (blue-green-red order becomes
// red-green-blue; alpha stays); any other depth is left as it is. Uses the widest byte shuffle the
// processor offers.
void SwapRedBlue(std::uint8_t* pixels, std::size_t count, int bytesPerPixel);

// Copies `count` pixels of `bytesPerPixel` bytes from `in` to `out`, swapping byte 0 and byte 2 of each
// pixel of 3 or 4 bytes; in one pass, so raw pixels in memory are swapped on their way into the image.
// Precondition: `out` is `in` or the two do not overlap.
void CopySwappingRedBlue(std::uint8_t* out, const std::uint8_t* in, std::size_t count, int bytesPerPixel);

// Exchanges the `count` pixels of `bytesPerPixel` bytes at `a` with those at `b`, swapping byte 0 and byte 2
// of each pixel of 3 or 4 bytes on the way, in one pass over both: rows turned the other way up in place.
// Precondition: the two do not overlap.
void ExchangeSwappingRedBlue(std::uint8_t* a, std::uint8_t* b, std::size_t count, int bytesPerPixel);

// As CopySwappingRedBlue and ExchangeSwappingRedBlue for pixels of 4 bytes, also giving the alpha bytes of
// every pixel moved or-ed together, watched in the same pass.
std::uint8_t CopySwappingRedBlueOrAlpha(std::uint8_t* out, const std::uint8_t* in, std::size_t count);
std::uint8_t ExchangeSwappingRedBlueOrAlpha(std::uint8_t* a, std::uint8_t* b, std::size_t count);

}  // namespace morvane::detail
