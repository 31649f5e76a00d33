#include "image/pixel_ops.h"

#include <array>
#include <cmath>
#include <cstring>

#include "image/pixel_memory.h"

namespace {

using morvane::detail::AllocateUnclearedPixelBuffer;

using ChannelCopy = void (*)(const std::uint8_t*, std::uint8_t*, std::uint64_t);

// Copies `count` pixels of DEPTH bytes, leaving out byte CHANNEL of each. Depth and channel are fixed and the
// pixels go in blocks of a fixed count, so the compiler can turn each block into vector shuffles.
template <int DEPTH, int CHANNEL>
void CopyWithoutChannel(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::uint64_t count) {
  constexpr int KEPT = DEPTH - 1;
  constexpr std::uint64_t BLOCK = 64;
  const auto copyPixels = [](const std::uint8_t* __restrict from, std::uint8_t* __restrict to, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
      for (int k = 0; k < KEPT; ++k) to[i * KEPT + k] = from[i * DEPTH + (k < CHANNEL ? k : k + 1)];
    }
  };
  std::uint64_t done = 0;
  for (; done + BLOCK <= count; done += BLOCK) copyPixels(in + done * DEPTH, out + done * KEPT, BLOCK);
  copyPixels(in + done * DEPTH, out + done * KEPT, count - done);
}

// Indexed by depth - 2, then channel: the depths the reader and these operations produce.
constexpr ChannelCopy FIXED_DEPTH_COPIES[3][4] = {
    {CopyWithoutChannel<2, 0>, CopyWithoutChannel<2, 1>, nullptr, nullptr},
    {CopyWithoutChannel<3, 0>, CopyWithoutChannel<3, 1>, CopyWithoutChannel<3, 2>, nullptr},
    {CopyWithoutChannel<4, 0>, CopyWithoutChannel<4, 1>, CopyWithoutChannel<4, 2>, CopyWithoutChannel<4, 3>},
};

// Any other depth: the same copy with the pixel layout known only at run time.
void CopyWithoutChannel(const std::uint8_t* in, std::uint8_t* out, std::uint64_t count, int depth, int channel) {
  const int kept = depth - 1;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* from = in + i * depth;
    std::uint8_t* to = out + i * kept;
    for (int k = 0; k < channel; ++k) to[k] = from[k];
    for (int k = channel; k < kept; ++k) to[k] = from[k + 1];
  }
}

using LuminanceTerms = std::array<std::uint8_t, 256>;

// A term depends only on the byte and its weight, so each weight becomes a table of its 256 terms.
LuminanceTerms MakeLuminanceTerms(float weight) {
  // 2^63, exact in double: truncated products in [-2^63, 2^63) convert to int64 without overflow.
  constexpr double INT64_LIMIT = 9223372036854775808.0;
  LuminanceTerms terms{};
  for (int sample = 0; sample < 256; ++sample) {
    // Exact: 8 bits times a 24-bit significand fits in a double's 53.
    const double product = std::trunc(double(sample) * double(weight));
    // Written so that NaN, which fails every comparison, also lands on 0.
    if (product >= -INT64_LIMIT && product < INT64_LIMIT) {
      terms[sample] = static_cast<std::uint8_t>(static_cast<std::int64_t>(product));
    }
  }
  return terms;
}

template <int DEPTH>
void FillLuminance(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::uint64_t count,
                   const LuminanceTerms& terms0, const LuminanceTerms& terms1, const LuminanceTerms& terms2) {
  constexpr int OUT_DEPTH = DEPTH - 2;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* from = in + i * DEPTH;
    const auto luminance = static_cast<std::uint8_t>(terms0[from[0]] + terms1[from[1]] + terms2[from[2]]);
    if constexpr (DEPTH == 4) {
      // One 2-byte store per pixel: with two byte stores gcc -O3 builds vectors through the stack, 3x slower.
      const std::uint8_t luminanceAlpha[2] = {luminance, from[3]};
      std::memcpy(out + i * OUT_DEPTH, luminanceAlpha, 2);
    } else {
      out[i] = luminance;
    }
  }
}

}  // namespace

PixelBuffer RemovePixelChannel(PixelBuffer& pixels, std::uint16_t width, std::uint16_t height,
                               std::int8_t& bytesPerPixel, std::int8_t channel) {
  const int depth = bytesPerPixel;
  const std::uint64_t count = std::uint64_t(width) * height;
  // A null input is refused where there are pixels to read; an empty image needs none.
  if ((!pixels && count > 0) || channel < 0 || channel >= depth) return nullptr;
  // Every byte of the result is written below, so its block is not cleared first.
  PixelBuffer result = AllocateUnclearedPixelBuffer(PixelBufferSize(width, height, depth - 1));
  if (!result) return nullptr;

  if (depth >= 2 && depth <= 4) {
    FIXED_DEPTH_COPIES[depth - 2][channel](pixels.get(), result.get(), count);
  } else if (depth > 4) {
    CopyWithoutChannel(pixels.get(), result.get(), count, depth, channel);
  }
  // Depth 1 leaves nothing to copy: the result is a zero-length image.
  bytesPerPixel = static_cast<std::int8_t>(depth - 1);
  pixels.reset();
  return result;
}

PixelBuffer ConvertToLuminance(const std::uint8_t* pixels, std::uint16_t width, std::uint16_t height,
                               std::int8_t& bytesPerPixel, float weight0, float weight1, float weight2) {
  const int depth = bytesPerPixel;
  const std::uint64_t count = std::uint64_t(width) * height;
  if ((pixels == nullptr && count > 0) || (depth != 3 && depth != 4)) return nullptr;
  const int outDepth = depth - 2;
  PixelBuffer result = AllocateUnclearedPixelBuffer(PixelBufferSize(width, height, outDepth));
  if (!result) return nullptr;

  const LuminanceTerms terms0 = MakeLuminanceTerms(weight0);
  const LuminanceTerms terms1 = MakeLuminanceTerms(weight1);
  const LuminanceTerms terms2 = MakeLuminanceTerms(weight2);
  if (depth == 3) {
    FillLuminance<3>(pixels, result.get(), count, terms0, terms1, terms2);
  } else {
    FillLuminance<4>(pixels, result.get(), count, terms0, terms1, terms2);
  }
  bytesPerPixel = static_cast<std::int8_t>(outDepth);
  return result;
}
