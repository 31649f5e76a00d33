#include "image/pixel_alpha.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/portable_kernels.h"

namespace {

// Every count up to several vector steps (128 bytes), at every offset from the allocator's alignment: all
// colour bytes set and alpha 0 reads as 0, and a single alpha bit in any one pixel, the tail's included,
// reads as that bit. The pixels end where the allocation ends, so a read past them shows under
// AddressSanitizer.
TEST(OrAlphaBytes, SeesOneAlphaBitAnywhereAndNoColourByte) {
  for (const bool portable : {false, true}) {
    const morvane::detail::PortableKernels kernels(portable);
    for (const int depth : {2, 4}) {
      const auto pixelBytes = static_cast<std::size_t>(depth);
      for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t count = 0; count <= 3 * 128 / pixelBytes + 3; ++count) {
          std::vector<std::uint8_t> block(offset + count * pixelBytes, 0xFF);
          std::uint8_t* const pixels = block.data() + offset;
          for (std::size_t i = 0; i < count; ++i) pixels[i * pixelBytes + pixelBytes - 1] = 0;
          ASSERT_EQ(morvane::detail::OrAlphaBytes(pixels, count, depth), 0)
              << "portable " << portable << " depth " << depth << " offset " << offset << " count " << count;
          for (std::size_t lit = 0; lit < count; ++lit) {
            const std::uint8_t bit = static_cast<std::uint8_t>(1u << (lit % 8));
            pixels[lit * pixelBytes + pixelBytes - 1] = bit;
            ASSERT_EQ(morvane::detail::OrAlphaBytes(pixels, count, depth), bit)
                << "portable " << portable << " depth " << depth << " offset " << offset << " count " << count
                << " pixel " << lit;
            pixels[lit * pixelBytes + pixelBytes - 1] = 0;
          }
        }
      }
    }
  }
}

}  // namespace
