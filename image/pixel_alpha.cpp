// The alpha watch: whole 8-byte words or-ed together everywhere, and 32-byte vectors where the processor
// has AVX2; the alpha bytes are picked out of the result once, at the end.

#include "image/pixel_alpha.h"

#include <array>
#include <cstring>

#include "image/cpu_features.h"

#if defined(MORVANE_X86_KERNELS)
#include <immintrin.h>
#endif

namespace {

// The bytes of `seen` at the alpha positions of pixels of `bytesPerPixel` bytes that start at its first
// byte, or-ed together.
template <std::size_t N>
std::uint8_t AlphaOf(const std::array<std::uint8_t, N>& seen, std::size_t bytesPerPixel) {
  std::uint8_t alpha = 0;
  for (std::size_t at = bytesPerPixel - 1; at < N; at += bytesPerPixel) alpha |= seen[at];
  return alpha;
}

std::uint8_t OrAlphaPortable(const std::uint8_t* pixels, std::size_t bytes, std::size_t bytesPerPixel) {
  // Four words at a time: independent ors the processor overlaps.
  std::array<std::uint64_t, 4> seen{};
  std::size_t at = 0;
  for (; at + sizeof seen <= bytes; at += sizeof seen) {
    std::array<std::uint64_t, 4> words;
    std::memcpy(words.data(), pixels + at, sizeof words);
    for (std::size_t i = 0; i < words.size(); ++i) seen[i] |= words[i];
  }
  std::array<std::uint8_t, 8> folded{};
  const std::uint64_t all = seen[0] | seen[1] | seen[2] | seen[3];
  std::memcpy(folded.data(), &all, sizeof all);
  // 8 is a whole number of pixels, so a word's alpha bytes lie where a pixel's does.
  std::uint8_t alpha = AlphaOf(folded, bytesPerPixel);
  for (at += bytesPerPixel - 1; at < bytes; at += bytesPerPixel) alpha |= pixels[at];
  return alpha;
}

#if defined(MORVANE_X86_KERNELS)

__attribute__((target("avx2"))) std::uint8_t OrAlphaAvx2(const std::uint8_t* pixels, std::size_t bytes,
                                                         std::size_t bytesPerPixel) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  std::size_t at = 0;
  for (; at + 128 <= bytes; at += 128) {
    a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + at)));
    b = _mm256_or_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + at + 32)));
    c = _mm256_or_si256(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + at + 64)));
    d = _mm256_or_si256(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + at + 96)));
  }
  std::array<std::uint8_t, 32> seen;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(seen.data()), _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)));
  return static_cast<std::uint8_t>(AlphaOf(seen, bytesPerPixel) | OrAlphaPortable(pixels + at, bytes - at, bytesPerPixel));
}

#endif

}  // namespace

namespace morvane::detail {

std::uint8_t OrAlphaBytes(const std::uint8_t* pixels, std::size_t count, int bytesPerPixel) {
  const auto pixelBytes = static_cast<std::size_t>(bytesPerPixel);
  const std::size_t bytes = count * pixelBytes;
#if defined(MORVANE_X86_KERNELS)
  if (Cpu().avx2) return OrAlphaAvx2(pixels, bytes, pixelBytes);
#endif
  return OrAlphaPortable(pixels, bytes, pixelBytes);
}

}  // namespace morvane::detail
