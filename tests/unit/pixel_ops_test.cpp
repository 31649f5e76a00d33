/*
 * Checks RemovePixelChannel and ConvertToLuminance on three things: the bytes they return, the
 * depth they update by reference, and what becomes of their input. Inputs are built as pixel
 * buffers or passed as raw bytes, and results are copied back into vectors for comparison with a
 * plain per-pixel loop or a table of worked values. Removing a channel takes the caller's buffer
 * and leaves that pointer null on success, while the luminance conversion only reads its input. A
 * refusal by either is a null result with the depth unchanged.
 */
#include "image/pixel_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "allocation_failure.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty vector may have a null data(), which memcpy must not be given even for zero bytes, so
// the copy is skipped then.
PixelBuffer MakeBuffer(const Bytes& bytes) {
  PixelBuffer buffer = AllocatePixelBuffer(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
  return buffer;
}

// The size is not checked against the block, so callers must pass no more than it holds and must
// rule out a null buffer first.
Bytes Contents(const PixelBuffer& buffer, std::uint64_t size) { return Bytes(buffer.get(), buffer.get() + size); }

// Byte k of pixel i is 7 * i + k + 1 (mod 256): every byte of a pixel differs, and so do neighbouring pixels.
Bytes NumberedPixels(std::uint64_t count, int depth) {
  Bytes bytes(count * depth);
  for (std::uint64_t i = 0; i < count; ++i) {
    // At depth 3, pixel 2 holds 15, 16, 17 and pixel 3 holds 22, 23, 24. The step of 7 exceeds the
    // largest depth used, 6, so neighbouring pixels share no value.
    for (int k = 0; k < depth; ++k) bytes[i * depth + k] = std::uint8_t(7 * i + k + 1);
  }
  return bytes;
}

TEST(RemovePixelChannel, KeepsTheOtherBytesInOrderOrRefusesTheIndex) {
  // 67 x 2 pixels: whole blocks of the fixed-depth copies and a tail. Depths 5 and 6 take the general copy.
  constexpr std::uint16_t WIDTH = 67, HEIGHT = 2;
  constexpr std::uint64_t COUNT = WIDTH * HEIGHT;
  for (int depth = 1; depth <= 6; ++depth) {
    // Runs one index past each end: depth 1 tries -1, 0 and 1, of which only 0 is valid.
    for (int channel = -1; channel <= depth; ++channel) {
      SCOPED_TRACE("depth " + std::to_string(depth) + ", channel " + std::to_string(channel));
      const Bytes input = NumberedPixels(COUNT, depth);
      PixelBuffer pixels = MakeBuffer(input);
      // Kept as a raw address so that a refusal can be shown to leave the same block in place, not
      // just an equal copy.
      const std::uint8_t* const inputBlock = pixels.get();
      std::int8_t bytesPerPixel = std::int8_t(depth);

      const PixelBuffer result = RemovePixelChannel(pixels, WIDTH, HEIGHT, bytesPerPixel, std::int8_t(channel));

      if (channel < 0 || channel >= depth) {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(pixels.get(), inputBlock);
        EXPECT_EQ(Contents(pixels, input.size()), input);
        EXPECT_EQ(bytesPerPixel, depth);
        continue;
      }
      // With depth 3 and channel 1, the pixels 1 2 3 and 8 9 10 become 1 3 8 10. At depth 1 this
      // stays empty, yet the result must still be non-null.
      Bytes expected;
      for (std::uint64_t i = 0; i < COUNT; ++i) {
        for (int k = 0; k < depth; ++k) {
          if (k != channel) expected.push_back(input[i * depth + k]);
        }
      }
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(pixels, nullptr);
      EXPECT_EQ(bytesPerPixel, depth - 1);
      EXPECT_EQ(Contents(result, expected.size()), expected);
    }
  }
}

TEST(RemovePixelChannel, RefusesDepthsWithoutThatChannelAndANullInput) {
  const struct {
    std::int8_t bytesPerPixel, channel;
    bool nullInput;
  } cases[] = {{0, 0, false}, {-16, 0, false}, {-1, -1, false}, {3, 0, true}, {1, 0, true}};
  // The null-input cases use a valid depth and channel and a 1 x 1 size, so the missing block is
  // the only reason left to refuse.
  for (const auto& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.bytesPerPixel) + ", channel " + std::to_string(c.channel));
    PixelBuffer pixels = c.nullInput ? nullptr : MakeBuffer({1, 2, 3, 4});
    const std::uint8_t* const inputBlock = pixels.get();
    std::int8_t bytesPerPixel = c.bytesPerPixel;
    EXPECT_EQ(RemovePixelChannel(pixels, 1, 1, bytesPerPixel, c.channel), nullptr);
    EXPECT_EQ(pixels.get(), inputBlock);
    EXPECT_EQ(bytesPerPixel, c.bytesPerPixel);
  }
}

TEST(PixelOps, EmptyImagesGiveZeroLengthBuffersAndStillSetTheDepth) {
  const struct {
    std::uint16_t width, height;
  } sizes[] = {{0, 5}, {5, 0}, {0, 0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    PixelBuffer pixels = AllocatePixelBuffer(0);
    // The depth runs through both calls: removal turns 4 into 3, which is then a depth the
    // luminance conversion accepts and turns into 1.
    std::int8_t bytesPerPixel = 4;
    EXPECT_NE(RemovePixelChannel(pixels, size.width, size.height, bytesPerPixel, 2), nullptr);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(bytesPerPixel, 3);

    const PixelBuffer input = AllocatePixelBuffer(0);
    EXPECT_NE(ConvertToLuminance(input.get(), size.width, size.height, bytesPerPixel, 1, 1, 1), nullptr);
    EXPECT_EQ(bytesPerPixel, 1);
  }
  // An empty image has nothing to read, so it needs no input block.
  PixelBuffer none;
  std::int8_t depth = 3;
  EXPECT_NE(RemovePixelChannel(none, 0, 7, depth, 0), nullptr);
  EXPECT_EQ(depth, 2);
  depth = 4;
  EXPECT_NE(ConvertToLuminance(nullptr, 7, 0, depth, 1, 1, 1), nullptr);
  EXPECT_EQ(depth, 2);
  // The one channel of a 1-byte image leaves pixels of no bytes.
  PixelBuffer grey = MakeBuffer({9, 8, 7});
  std::int8_t bytesPerPixel = 1;
  EXPECT_NE(RemovePixelChannel(grey, 3, 1, bytesPerPixel, 0), nullptr);
  EXPECT_EQ(grey, nullptr);
  EXPECT_EQ(bytesPerPixel, 0);
}

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float FLOAT_MAX = std::numeric_limits<float>::max();
// One more than the largest signed 64-bit integer, while its negative is exactly the smallest. A
// float holds both without rounding.
constexpr float TWO_POW_63 = 9223372036854775808.0f;

// Each product is cut to an integer before summing: 255 times the first weights gives 76.245,
// 149.685 and 29.07, so 76 + 149 + 29 = 254 where rounding the total would give 255. The sum keeps
// its low 8 bits, so 300 becomes 44. Infinite and NaN products add nothing: weights 1, -infinity,
// 1 on 10, 20, 30 leave 10 + 30 = 40.
TEST(ConvertToLuminance, TruncatesEachExactProductAndWrapsTheSum) {
  const struct {
    const char* what;
    std::int8_t bytesPerPixel;
    Bytes input;
    float weight0, weight1, weight2;
    Bytes expected;
  } cases[] = {
      {"terms 76 + 149 + 29", 3, {255, 255, 255}, 0.299f, 0.587f, 0.114f, {254}},
      {"sum 300 wraps to 44", 3, {200, 100, 0}, 1, 1, 1, {44}},
      {"sum 765 wraps to 253", 3, {255, 255, 255}, 1, 1, 1, {253}},
      {"alpha copied", 4, {10, 20, 30, 99}, 1, 0, 0, {10, 99}},
      {"pixels in order", 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0, 1, 2, {8, 4, 20, 8, 32, 12}},
      {"-127.5 truncates to -127", 3, {255, 0, 0}, -0.5f, 0, 0, {129}},
      {"-0.9 truncates to 0, not -1", 3, {1, 0, 0}, -0.9f, 0, 0, {0}},
      {"negative terms wrap", 3, {100, 100, 0}, -1, -1, 0, {56}},
      // 0.7f is 0.699999988..., so 10 * 0.7f is just below 7; single precision rounds it up to 7.
      {"0.7f in double", 3, {10, 0, 0}, 0.7f, 0, 0, {6}},
      // 16777215 * 255 = 4278189825 needs more than 32 bits; its low 8 bits are 1, its negative's 255.
      {"term beyond 32 bits", 3, {255, 0, 0}, 16777215.0f, 0, 0, {1}},
      {"negative term beyond 32 bits", 3, {255, 0, 0}, -16777215.0f, 0, 0, {255}},
      {"product beyond 64 bits", 3, {255, 20, 30}, FLOAT_MAX, 1, 1, {50}},
      {"negative product beyond 64 bits", 3, {255, 20, 30}, -FLOAT_MAX, 1, 1, {50}},
      {"product exactly 2^63", 3, {1, 20, 30}, TWO_POW_63, 1, 1, {50}},
      {"product exactly -2^63", 3, {1, 20, 30}, -TWO_POW_63, 1, 1, {50}},
      {"infinite weight", 3, {10, 20, 30}, INF, 1, 1, {50}},
      {"negative infinite weight", 3, {10, 20, 30}, 1, -INF, 1, {40}},
      {"zero times infinity", 3, {0, 20, 30}, INF, 1, 1, {50}},
      {"NaN weight", 3, {10, 20, 30}, 1, 1, NOT_A_NUMBER, {30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::int8_t bytesPerPixel = c.bytesPerPixel;
    // Derived from the input, which must hold whole pixels: 12 bytes at depth 4 make 3 pixels in
    // one row.
    const std::uint16_t width = std::uint16_t(c.input.size() / c.bytesPerPixel);
    const PixelBuffer input = MakeBuffer(c.input);
    const PixelBuffer result =
        ConvertToLuminance(input.get(), width, 1, bytesPerPixel, c.weight0, c.weight1, c.weight2);
    ASSERT_NE(result, nullptr);
    // Three colour bytes become one, so depth 3 gives 1 and depth 4, with its alpha, gives 2.
    EXPECT_EQ(bytesPerPixel, c.bytesPerPixel - 2);
    EXPECT_EQ(Contents(result, c.expected.size()), c.expected);
    EXPECT_EQ(Contents(input, c.input.size()), c.input);
  }
}

TEST(ConvertToLuminance, RefusesDepthsOtherThanThreeOrFourAndANullInput) {
  const Bytes input(16, 50);
  // Covers the neighbours of the accepted depths, 2 and 5, and both ends of the signed byte range.
  for (const std::int8_t depth : {-128, -16, -1, 0, 1, 2, 5, 127}) {
    SCOPED_TRACE(int(depth));
    std::int8_t bytesPerPixel = depth;
    EXPECT_EQ(ConvertToLuminance(input.data(), 2, 1, bytesPerPixel, 1, 1, 1), nullptr);
    EXPECT_EQ(bytesPerPixel, depth);
  }
  // A valid depth and a non-empty size, so only the null pointer can cause this refusal.
  std::int8_t bytesPerPixel = 3;
  EXPECT_EQ(ConvertToLuminance(nullptr, 2, 1, bytesPerPixel, 1, 1, 1), nullptr);
  EXPECT_EQ(bytesPerPixel, 3);
}

// The input is small but claims 65535 x 65535 pixels: the output (at least 4 GiB) cannot fit under the cap,
// and a failed allocation must not read the input at all.
TEST_F(AllocationFailureTest, LeavesInputAndDepthAsTheyWere) {
  const Bytes input = {1, 2, 3, 4, 5, 6, 7, 8};
  // The statement runs in a child process, so the address-space cap does not reach later tests.
  // The small input is allocated before the cap is set. Exit code 2 means the cap could not be
  // set, 1 that a call succeeded or changed something, and 0 that both failed cleanly. The outputs
  // would need 65535 * 65535 * 3 and * 2 bytes, about 12.9 and 8.6 billion, against a cap of 256
  // MiB.
  EXPECT_EXIT(
      {
        PixelBuffer pixels = MakeBuffer(input);
        const std::uint8_t* const inputBlock = pixels.get();
        std::int8_t removeDepth = 4;
        std::int8_t luminanceDepth = 4;
        if (!CapAddressSpace(std::uint64_t(256) << 20)) std::_Exit(2);
        const bool removeKept = RemovePixelChannel(pixels, 65535, 65535, removeDepth, 1) == nullptr &&
                                pixels.get() == inputBlock && removeDepth == 4 &&
                                std::memcmp(pixels.get(), input.data(), input.size()) == 0;
        const bool luminanceKept =
            ConvertToLuminance(pixels.get(), 65535, 65535, luminanceDepth, 1, 1, 1) == nullptr && luminanceDepth == 4;
        std::_Exit(removeKept && luminanceKept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
