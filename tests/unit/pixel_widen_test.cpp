// RGB widened to RGBA, by the kernel this processor takes and by the portable one, against the plain rule
// at every length that reaches into the wide steps' ends and at rows long enough to be stored past the
// cache, from every alignment, with and without the red-blue swap, never writing outside its pixels.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/pixel_widen.h"
#include "image/portable_kernels.h"

namespace {

// What widening `in` at `shift` bytes into the output must give: the guard bytes before it untouched, each
// pixel's bytes (bytes 0 and 2 exchanged when `swap`) and 255, then the guard bytes after it.
std::vector<std::uint8_t> Widened(const std::vector<std::uint8_t>& in, bool swap, std::size_t shift, std::size_t guard) {
  std::vector<std::uint8_t> want(shift, 0xA5);
  for (std::size_t p = 0; p < in.size() / 3; ++p) {
    want.insert(want.end(), {in[3 * p + (swap ? 2 : 0)], in[3 * p + 1], in[3 * p + (swap ? 0 : 2)], 255});
  }
  want.insert(want.end(), guard, 0xA5);
  return want;
}

TEST(PixelWiden, EveryLengthGivesEachPixelItsBytesAndAnOpaqueAlpha) {
  constexpr std::size_t GUARD = 64;
  for (const bool portable : {false, true}) {
    const morvane::detail::PortableKernels kernels(portable);
    for (const bool swap : {false, true}) {
      std::vector<std::size_t> counts(71);
      for (std::size_t count = 0; count < counts.size(); ++count) counts[count] = count;
      counts.insert(counts.end(), {1023, 1024, 1041, 2053});
      for (const std::size_t count : counts) {
        for (const std::size_t shift : {0, 4, 20, 44, 60, 1, 3}) {
          SCOPED_TRACE(std::to_string(count) + " pixels at " + std::to_string(shift) + (swap ? ", swapped" : "") +
                       (portable ? ", portable" : ""));
          std::vector<std::uint8_t> in(3 * count);
          for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(7 * i + 1 + (i >> 8));
          // 64 guard bytes before, so every alignment of the output to a cache line is reached.
          std::vector<std::uint8_t> out(64 + 4 * count + GUARD, 0xA5);
          std::uint8_t* const line = out.data() + (64 - reinterpret_cast<std::uintptr_t>(out.data()) % 64) % 64;
          const std::size_t at = std::size_t(line - out.data()) + shift;
          morvane::detail::WidenToOpaque4(out.data() + at, in.data(), count, swap);
          EXPECT_EQ(out, Widened(in, swap, at, out.size() - at - 4 * count));
        }
      }
    }
  }
}

}  // namespace
