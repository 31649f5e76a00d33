#pragma once

// Internal to the image code: not installed, not exported from the library.

#include <cstddef>
#include <cstdint>

namespace morvane::detail {

// Writes `count` 4-byte pixels at `out` from the 3-byte ones at `in`, each given an alpha of 255 (R, G, B
// becomes R, G, B, 255), the loader's most common conversion; `swap`: bytes 0 and 2 change places on the
// way (B, G, R as a file stores them becomes R, G, B, 255). Uses the widest byte shuffle the processor
// offers. Precondition: the two do not overlap, or `in` lies `count` bytes into `out` (a row's 3-byte
// pixels at the end of the 4-byte row they become): every kernel reads each pixel before anything is
// written over it.
void WidenToOpaque4(std::uint8_t* out, const std::uint8_t* in, std::size_t count, bool swap);

}  // namespace morvane::detail
