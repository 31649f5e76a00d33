#include "image/pixel_alpha.h"
#include "image/pixel_swap.h"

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

// The swaps that watch alpha on the way: the same pixels as the plain swaps, and every moved pixel's alpha,
// a single bit in any one of them, in the vector steps or the tail.
TEST(SwappingRedBlueOrAlpha, SwapsAsThePlainSwapAndSeesEveryMovedAlpha) {
  for (const bool portable : {false, true}) {
    const morvane::detail::PortableKernels kernels(portable);
    for (std::size_t count = 0; count <= 40; ++count) {
      std::vector<std::uint8_t> first(count * 4), second(count * 4);
      for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0 : i * 29 + 1);
        second[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0 : i * 31 + 5);
      }
      for (std::size_t lit = 0; lit <= 2 * count; ++lit) {
        // lit < count: a pixel of the first block; then one of the second; last, none.
        std::vector<std::uint8_t> a = first, b = second;
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (lit % 8));
        if (lit < count) a[lit * 4 + 3] = bit;
        if (lit >= count && lit < 2 * count) b[(lit - count) * 4 + 3] = bit;
        const std::uint8_t expected = lit < 2 * count ? bit : 0;
        std::vector<std::uint8_t> swappedA = a, swappedB = b;
        morvane::detail::SwapRedBlue(swappedA.data(), count, 4);
        morvane::detail::SwapRedBlue(swappedB.data(), count, 4);

        std::vector<std::uint8_t> out(count * 4);
        const std::uint8_t seenA = morvane::detail::CopySwappingRedBlueOrAlpha(out.data(), a.data(), count);
        EXPECT_EQ(out, swappedA) << "portable " << portable << " count " << count;
        EXPECT_EQ(seenA, lit < count ? bit : 0) << "portable " << portable << " count " << count << " lit " << lit;

        std::vector<std::uint8_t> x = a, y = b;
        const std::uint8_t seen = morvane::detail::ExchangeSwappingRedBlueOrAlpha(x.data(), y.data(), count);
        EXPECT_EQ(x, swappedB) << "portable " << portable << " count " << count;
        EXPECT_EQ(y, swappedA) << "portable " << portable << " count " << count;
        ASSERT_EQ(seen, expected) << "portable " << portable << " count " << count << " lit " << lit;
      }
    }
  }
}

}  // namespace
