// RGB widened to RGBA, by the kernel this processor takes and by the portable one, against the plain rule
// at every length that reaches into the wide steps' ends, with and without the red-blue swap, never
// writing past its pixels.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/pixel_widen.h"
#include "image/portable_kernels.h"

namespace {

// What widening `in` must give: each pixel's bytes (bytes 0 and 2 exchanged when `swap`) and 255, then
// the guard bytes untouched.
std::vector<std::uint8_t> Widened(const std::vector<std::uint8_t>& in, bool swap, std::size_t guard) {
  std::vector<std::uint8_t> want;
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
      for (std::size_t count = 0; count <= 70; ++count) {
        SCOPED_TRACE(std::to_string(count) + " pixels" + (swap ? ", swapped" : "") + (portable ? ", portable" : ""));
        std::vector<std::uint8_t> in(3 * count);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(7 * i + 1);
        std::vector<std::uint8_t> out(4 * count + GUARD, 0xA5);
        morvane::detail::WidenToOpaque4(out.data(), in.data(), count, swap);
        EXPECT_EQ(out, Widened(in, swap, GUARD));
      }
    }
  }
}

}  // namespace
