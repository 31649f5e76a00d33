#include "image/pixel_swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/portable_kernels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes that differ from their neighbours 2 places away, so a byte taken from the wrong place shows.
Bytes NumberedBytes(std::size_t size, std::size_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + seed * 7 + 1);
  return bytes;
}

// The expected result, one pixel at a time: pixels of 3 and 4 bytes are swapped, others kept.
Bytes SwappedOneByOne(Bytes pixels, int depth) {
  if (depth != 3 && depth != 4) return pixels;
  for (std::size_t at = 0; at + static_cast<std::size_t>(depth) <= pixels.size(); at += depth) {
    std::swap(pixels[at], pixels[at + 2]);
  }
  return pixels;
}

// The vector paths take 16 and 32 pixels (48 and 96 bytes) a step and read a vector beyond the last one
// they store; every count up to several of their steps, at every offset from the allocator's alignment,
// ends at each place inside a step and leaves each size of tail. The input ends where the allocation
// ends, so a read past it shows under AddressSanitizer; guard bytes around the output show a write past
// either end.
TEST(SwapRedBlue, MatchesASwapOfEachPixelForEveryCountAndOffset) {
  constexpr std::size_t GUARD = 40;
  constexpr std::uint8_t GUARD_BYTE = 0xA5;
  for (const int depth : {1, 2, 3, 4, 5}) {
    for (std::size_t count = 0; count <= 400; ++count) {
      for (std::size_t offset = 0; offset < 4; ++offset) {
        const std::string where = "depth " + std::to_string(depth) + ", " + std::to_string(count) +
                                  " pixels at offset " + std::to_string(offset);
        const std::size_t size = count * static_cast<std::size_t>(depth);
        Bytes input = NumberedBytes(offset + size, count);
        const Bytes original(input.begin() + offset, input.end());
        const Bytes expected = SwappedOneByOne(original, depth);

        Bytes output(GUARD + offset + size + GUARD, GUARD_BYTE);
        std::uint8_t* const out = output.data() + GUARD + offset;
        morvane::detail::CopySwappingRedBlue(out, input.data() + offset, count, depth);
        ASSERT_EQ(Bytes(out, out + size), expected) << "copied, " << where;
        ASSERT_EQ(Bytes(input.begin() + offset, input.end()), original) << "copied, input changed, " << where;
        for (std::size_t i = 0; i < GUARD + offset; ++i) ASSERT_EQ(output[i], GUARD_BYTE) << "before, " << where;
        for (std::size_t i = GUARD + offset + size; i < output.size(); ++i) {
          ASSERT_EQ(output[i], GUARD_BYTE) << "after, " << where;
        }

        morvane::detail::SwapRedBlue(input.data() + offset, count, depth);
        ASSERT_EQ(Bytes(input.begin() + offset, input.end()), expected) << "in place, " << where;
      }
    }
  }
}

// Exchanging two rows takes the same steps over both, each step's store into the other row reaching 2 bytes
// into the next: every count up to several steps, with rows that lie apart, back to back either way, and at
// every offset, must give each row the other's pixels swapped and touch nothing around them, with the
// processor's kernels and the portable ones.
TEST(ExchangeSwappingRedBlue, GivesEachRowTheOthersPixelsSwappedForEveryCountAndPlacing) {
  constexpr std::size_t GUARD = 40;
  constexpr std::uint8_t GUARD_BYTE = 0xA5;
  for (const bool portable : {false, true}) {
    const morvane::detail::PortableKernels kernels(portable);
    for (const int depth : {1, 2, 3, 4}) {
      for (std::size_t count = 0; count <= 400; ++count) {
        const std::size_t size = count * static_cast<std::size_t>(depth);
        // Where row b starts after row a: back to back, back to back the other way, and apart.
        for (const std::ptrdiff_t gap : {std::ptrdiff_t(0), -std::ptrdiff_t(2 * size), std::ptrdiff_t(5)}) {
          for (std::size_t offset = 0; offset < 4; ++offset) {
            const std::string where = "depth " + std::to_string(depth) + ", " + std::to_string(count) + " pixels, gap " +
                                      std::to_string(gap) + ", offset " + std::to_string(offset);
            Bytes block(GUARD + offset + 2 * size + 5 + GUARD, GUARD_BYTE);
            std::uint8_t* const middle = block.data() + GUARD + offset + (gap < 0 ? size : 0);
            std::uint8_t* const a = middle;
            std::uint8_t* const b = middle + static_cast<std::ptrdiff_t>(size) + gap;
            const Bytes rowA = NumberedBytes(size, count), rowB = NumberedBytes(size, count + 1);
            std::copy(rowA.begin(), rowA.end(), a);
            std::copy(rowB.begin(), rowB.end(), b);
            Bytes expected = block;
            const Bytes swappedA = SwappedOneByOne(rowA, depth), swappedB = SwappedOneByOne(rowB, depth);
            std::copy(swappedB.begin(), swappedB.end(), expected.begin() + (a - block.data()));
            std::copy(swappedA.begin(), swappedA.end(), expected.begin() + (b - block.data()));
            morvane::detail::ExchangeSwappingRedBlue(a, b, count, depth);
            ASSERT_EQ(block, expected) << where << (portable ? ", portable" : "");
          }
        }
      }
    }
  }
}

}  // namespace
