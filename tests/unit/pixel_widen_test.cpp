// RGB widened to RGBA, the kernel this processor takes, against the plain rule at every length that
// reaches into its wide steps' ends, with and without the red-blue swap, never writing past its pixels.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/pixel_widen.h"

TEST(PixelWiden, EveryLengthGivesEachPixelItsBytesAndAnOpaqueAlpha) {
  constexpr std::uint8_t GUARD = 0xA5;
  for (const bool swap : {false, true}) {
    for (std::size_t count = 0; count <= 70; ++count) {
      SCOPED_TRACE(std::to_string(count) + (swap ? " pixels, swapped" : " pixels"));
      std::vector<std::uint8_t> in(3 * count);
      for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(7 * i + 1);
      std::vector<std::uint8_t> out(4 * count + 64, GUARD);
      morvane::detail::WidenToOpaque4(out.data(), in.data(), count, swap);
      std::vector<std::uint8_t> want(4 * count + 64, GUARD);
      for (std::size_t p = 0; p < count; ++p) {
        want[4 * p] = in[3 * p + (swap ? 2 : 0)];
        want[4 * p + 1] = in[3 * p + 1];
        want[4 * p + 2] = in[3 * p + (swap ? 0 : 2)];
        want[4 * p + 3] = 255;
      }
      EXPECT_EQ(out, want);
    }
  }
}
