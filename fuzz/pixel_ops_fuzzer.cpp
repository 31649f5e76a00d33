// Runs ReverseImageRows, RemovePixelChannel and ConvertToLuminance on fuzzed shapes, depths, channels and
// weights (any float bits: NaN, infinities, huge and negative values) and checks each result byte against a
// direct per-pixel restatement of the operation, plus ownership and an output of exactly the right length.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/pixel_ops.h"
#include "image/tga_reader.h"

namespace {

// Keeps one run fast while still reaching odd shapes, rows of one pixel and zero sizes.
constexpr std::uint16_t MAX_SIDE = 257;
// Bounds the picture through its height: at width 256 and depth 127 a row takes 32512 bytes, so
// the height is cut to 65536 / 32512 = 2.
constexpr std::uint64_t MAX_INPUT_BYTES = std::uint64_t(64) << 10;

// Aborting, rather than returning, is what makes libFuzzer treat the run as a crash and keep the
// input that caused it.
[[noreturn]] void Fail(const char* operation, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", operation, what.c_str());
  std::abort();
}

// Takes bytes from the front of the fuzz input; zeros once it is used up.
struct FuzzInput {
  const std::uint8_t* data;
  std::size_t size;
};

// Copies through a zeroed byte array, so a short input leaves the missing bytes zero, and memcpy
// lets a float take any bit pattern without alignment or aliasing trouble. The input shrinks by
// what was taken, so the order of calls fixes which bytes feed which value.
template <typename T>
T TakeValue(FuzzInput& input) {
  std::uint8_t bytes[sizeof(T)] = {};
  const std::size_t count = std::min(sizeof(T), input.size);
  std::copy_n(input.data, count, bytes);
  input.data += count;
  input.size -= count;
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

void CheckExactLength(const char* operation, const PixelBuffer& buffer, std::uint64_t size) {
  // An empty result is still expected to own one byte, so size 0 is checked as length 1.
  const std::size_t length = std::max<std::uint64_t>(size, 1);
  if (__sanitizer_get_allocated_size(buffer.get()) != length) {
    Fail(operation, "the output is not exactly " + std::to_string(length) + " bytes long");
  }
}

// One luminance term: the exact product, truncated toward zero, its low 8 bits; 0 when it is not finite
// or outside the signed 64-bit range.
std::uint8_t LuminanceTerm(std::uint8_t sample, float weight) {
  // A double holds this product exactly: 8 bits times a float's 24 need at most 32 of its 53 bits.
  const double product = std::trunc(double(sample) * double(weight));
  // The range is half open because -2^63 fits in int64_t and 2^63 does not; converting a value
  // outside it would be undefined behaviour.
  if (!std::isfinite(product) || product < -0x1p63 || product >= 0x1p63) return 0;
  // Going through the unsigned type keeps the low 8 bits of negative values too: 200 * -0.5 = -100
  // gives 156, and 255 * 2.0 = 510 gives 254.
  return std::uint8_t(std::uint64_t(std::int64_t(product)));
}

void CheckReverseImageRows(const std::vector<std::uint8_t>& input, std::uint16_t width, std::uint16_t height,
                           std::int8_t bytesPerPixel) {
  if (bytesPerPixel <= 0) return;  // outside the function's precondition
  PixelBuffer pixels = AllocatePixelBuffer(input.size());
  std::copy(input.begin(), input.end(), pixels.get());
  ReverseImageRows(pixels.get(), width, height, bytesPerPixel);
  const std::size_t rowBytes = std::size_t(width) * bytesPerPixel;
  for (std::size_t row = 0; row < height; ++row) {
    // The function reverses in place, so the untouched input vector serves as the reference. With
    // a width of 0 the compared ranges are empty.
    if (!std::equal(pixels.get() + row * rowBytes, pixels.get() + (row + 1) * rowBytes,
                    input.begin() + (height - 1 - row) * rowBytes)) {
      Fail("ReverseImageRows", "row " + std::to_string(row) + " is not stored row " + std::to_string(height - 1 - row));
    }
  }
}

void CheckRemovePixelChannel(const std::vector<std::uint8_t>& input, std::uint16_t width, std::uint16_t height,
                             std::int8_t bytesPerPixel, std::int8_t channel) {
  PixelBuffer pixels = AllocatePixelBuffer(input.size());
  std::copy(input.begin(), input.end(), pixels.get());
  // Remembered so that a refusal can be shown to leave the caller's buffer in place, not merely an
  // equal copy of it.
  const std::uint8_t* const original = pixels.get();
  std::int8_t depth = bytesPerPixel;
  const PixelBuffer result = RemovePixelChannel(pixels, width, height, depth, channel);
  // A depth of zero or less lands here for every channel value, so past this point the depth is at
  // least 1.
  if (channel < 0 || channel >= bytesPerPixel) {
    if (result || pixels.get() != original || depth != bytesPerPixel ||
        !std::equal(input.begin(), input.end(), pixels.get())) {
      Fail("RemovePixelChannel", "a refused channel " + std::to_string(channel) + " changed something");
    }
    return;
  }
  // Success must leave the caller's pointer null: the input is consumed.
  if (!result || pixels || depth != bytesPerPixel - 1) {
    Fail("RemovePixelChannel", "channel " + std::to_string(channel) + " of " + std::to_string(bytesPerPixel) +
                                   " did not consume the input and lower the depth by one");
  }
  const std::uint64_t count = std::uint64_t(width) * height;
  CheckExactLength("RemovePixelChannel", result, count * depth);
  // The output index advances only for kept bytes. With depth 4 and channel 1, output bytes 0, 1,
  // 2, 3 must equal input bytes 0, 2, 3, 4. Depth 1 leaves nothing to compare, only the length
  // check above.
  for (std::uint64_t pixel = 0, out = 0; pixel < count; ++pixel) {
    for (int b = 0; b < bytesPerPixel; ++b) {
      if (b == channel) continue;
      if (result[out] != input[pixel * bytesPerPixel + b]) {
        Fail("RemovePixelChannel", "output byte " + std::to_string(out) + " is not input byte " + std::to_string(b) +
                                       " of pixel " + std::to_string(pixel));
      }
      ++out;
    }
  }
}

void CheckConvertToLuminance(const std::vector<std::uint8_t>& input, std::uint16_t width, std::uint16_t height,
                             std::int8_t bytesPerPixel, const float (&weights)[3]) {
  std::int8_t depth = bytesPerPixel;
  const std::vector<std::uint8_t> before = input;
  // An empty picture still passes a real pointer: only null is refused.
  const std::uint8_t empty = 0;
  const std::uint8_t* const pixels = input.empty() ? &empty : input.data();
  const PixelBuffer result = ConvertToLuminance(pixels, width, height, depth, weights[0], weights[1], weights[2]);
  if (input != before) Fail("ConvertToLuminance", "the input was changed");
  if (bytesPerPixel != 3 && bytesPerPixel != 4) {
    if (result || depth != bytesPerPixel) {
      Fail("ConvertToLuminance", "depth " + std::to_string(bytesPerPixel) + " was not refused");
    }
    return;
  }
  // Depth 3 becomes luminance alone, depth 4 luminance followed by the fourth byte unchanged.
  const int outDepth = bytesPerPixel - 2;
  if (!result || depth != outDepth) Fail("ConvertToLuminance", "no result, or the wrong depth");
  const std::uint64_t count = std::uint64_t(width) * height;
  CheckExactLength("ConvertToLuminance", result, count * outDepth);
  for (std::uint64_t pixel = 0; pixel < count; ++pixel) {
    const std::uint8_t* in = &input[pixel * bytesPerPixel];
    // Terms are truncated one by one before the sum, so three products of 0.5 give 0, not 1. The
    // sum wraps instead of saturating: 200 + 100 gives 44.
    const std::uint8_t luminance = std::uint8_t(LuminanceTerm(in[0], weights[0]) + LuminanceTerm(in[1], weights[1]) +
                                                LuminanceTerm(in[2], weights[2]));
    if (result[pixel * outDepth] != luminance || (outDepth == 2 && result[pixel * 2 + 1] != in[3])) {
      Fail("ConvertToLuminance", "pixel " + std::to_string(pixel) + " differs");
    }
  }
}

}  // namespace

// The first 18 bytes are the parameters, and what follows them is picture data. All three checks
// get the same const picture, and those that need a writable buffer make their own copy.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput fuzz{data, size};
  const auto width = std::uint16_t(TakeValue<std::uint16_t>(fuzz) % MAX_SIDE);
  auto height = std::uint16_t(TakeValue<std::uint16_t>(fuzz) % MAX_SIDE);
  const auto bytesPerPixel = TakeValue<std::int8_t>(fuzz);
  const auto channel = TakeValue<std::int8_t>(fuzz);
  // Braces evaluate their elements left to right, so the weights take their bytes in a fixed
  // order.
  const float weights[3] = {TakeValue<float>(fuzz), TakeValue<float>(fuzz), TakeValue<float>(fuzz)};

  // A negative depth gives an empty picture here, yet still reaches the checks below as it is, so
  // refusals are exercised too.
  const std::uint64_t rowBytes = std::uint64_t(width) * std::max<int>(bytesPerPixel, 0);
  // Must come before the vector is sized; the zero test also guards the division.
  if (rowBytes != 0 && rowBytes * height > MAX_INPUT_BYTES) height = std::uint16_t(MAX_INPUT_BYTES / rowBytes);
  // The rest of the input, repeated, is the picture.
  std::vector<std::uint8_t> pixels(rowBytes * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // The empty case avoids a modulo by zero; as 131 is odd, its multiples run through all 256
    // byte values before repeating.
    pixels[i] = fuzz.size == 0 ? std::uint8_t(i * 131) : fuzz.data[i % fuzz.size];
  }

  CheckReverseImageRows(pixels, width, height, bytesPerPixel);
  CheckRemovePixelChannel(pixels, width, height, bytesPerPixel, channel);
  CheckConvertToLuminance(pixels, width, height, bytesPerPixel, weights);
  return 0;
}
