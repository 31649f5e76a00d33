#include "image/pixel_widen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "image/cpu_features.h"

#if defined(MORVANE_X86_KERNELS)
#include <immintrin.h>
#endif

namespace morvane::detail {

namespace {

template <bool SWAP>
void WidenPortable(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[4 * i] = in[3 * i + (SWAP ? 2 : 0)];
    out[4 * i + 1] = in[3 * i + 1];
    out[4 * i + 2] = in[3 * i + (SWAP ? 0 : 2)];
    out[4 * i + 3] = 255;
  }
}

#if defined(MORVANE_X86_KERNELS)

// Spreads the first 12 bytes of a 16-byte lane over four pixels, the fourth byte of each left 0; the
// swapping one takes each pixel's bytes in the other order.
#define MORVANE_WIDEN_SHUFFLE 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1
#define MORVANE_WIDEN_SWAP_SHUFFLE 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1

// Eight pixels a step, each lane's 16-byte load reaching 4 bytes past its 12, so the last few pixels are
// left to the portable loop.
template <bool SWAP>
__attribute__((target("avx2"))) void WidenAvx2(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  const __m256i shuffle = SWAP ? _mm256_setr_epi8(MORVANE_WIDEN_SWAP_SHUFFLE, MORVANE_WIDEN_SWAP_SHUFFLE)
                               : _mm256_setr_epi8(MORVANE_WIDEN_SHUFFLE, MORVANE_WIDEN_SHUFFLE);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t i = 0;
  for (; i + 10 <= count; i += 8) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i + 12));
    const __m256i pixels = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_or_si256(_mm256_shuffle_epi8(pixels, shuffle), alpha));
  }
  WidenPortable<SWAP>(out + 4 * i, in + 3 * i, count - i);
}

template <bool SWAP>
__attribute__((target("ssse3"))) void WidenSsse3(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  const __m128i shuffle = SWAP ? _mm_setr_epi8(MORVANE_WIDEN_SWAP_SHUFFLE) : _mm_setr_epi8(MORVANE_WIDEN_SHUFFLE);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t i = 0;
  for (; i + 6 <= count; i += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_or_si128(_mm_shuffle_epi8(pixels, shuffle), alpha));
  }
  WidenPortable<SWAP>(out + 4 * i, in + 3 * i, count - i);
}

// Rows of at least this many pixels are stored past the cache, unless they are widened in place, where the
// row is in the cache already.
constexpr std::size_t STREAMED_PIXELS = 1024;

// A step of 1 to 16 pixels, masked so that it touches only theirs.
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline void WidenMasked(
    std::uint8_t* out, const std::uint8_t* in, std::size_t pixels, __m512i permutation, __m512i alpha) {
  const __m512i stored = _mm512_maskz_loadu_epi8(__mmask64(~0ull >> (64 - 3 * pixels)), in);
  const __m512i widened = _mm512_or_si512(_mm512_maskz_permutexvar_epi8(~__mmask64(0), permutation, stored), alpha);
  _mm512_mask_storeu_epi8(out, __mmask64(~0ull >> (64 - 4 * pixels)), widened);
}

// Sixteen pixels a step with one byte permutation across the whole register.
template <bool SWAP>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void WidenAvx512(std::uint8_t* out, const std::uint8_t* in,
                                                                       std::size_t count) {
  alignas(64) std::array<std::uint8_t, 64> order;
  for (std::size_t pixel = 0; pixel < 16; ++pixel) {
    order[4 * pixel] = static_cast<std::uint8_t>(3 * pixel + (SWAP ? 2 : 0));
    order[4 * pixel + 1] = static_cast<std::uint8_t>(3 * pixel + 1);
    order[4 * pixel + 2] = static_cast<std::uint8_t>(3 * pixel + (SWAP ? 0 : 2));
    order[4 * pixel + 3] = 0;
  }
  const __m512i permutation = _mm512_load_si512(order.data());
  const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t i = 0;
  // Long rows go to memory without being read into the cache first, each store a whole aligned line.
  const auto address = reinterpret_cast<std::uintptr_t>(out);
  if (count >= STREAMED_PIXELS && address % 4 == 0 && in != out + count) {
    i = std::min(count, (64 - address % 64) % 64 / 4);
    if (i != 0) WidenMasked(out, in, i, permutation, alpha);
    for (; i + 22 <= count; i += 16) {
      const __m512i pixels = _mm512_loadu_si512(in + 3 * i);
      _mm512_stream_si512(reinterpret_cast<__m512i*>(out + 4 * i),
                          _mm512_or_si512(_mm512_maskz_permutexvar_epi8(~__mmask64(0), permutation, pixels), alpha));
    }
    _mm_sfence();
  }
  // Each load reaches 16 bytes past its 48; the last pixels go in masked steps.
  for (; i + 22 <= count; i += 16) {
    const __m512i pixels = _mm512_loadu_si512(in + 3 * i);
    _mm512_storeu_si512(out + 4 * i, _mm512_or_si512(_mm512_maskz_permutexvar_epi8(~__mmask64(0), permutation, pixels), alpha));
  }
  for (; i < count; i += 16) WidenMasked(out + 4 * i, in + 3 * i, std::min<std::size_t>(16, count - i), permutation, alpha);
}

#undef MORVANE_WIDEN_SHUFFLE
#undef MORVANE_WIDEN_SWAP_SHUFFLE

#endif

using Widen = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

template <bool SWAP>
Widen ChooseWiden() {
#if defined(MORVANE_X86_KERNELS)
  const CpuFeatures cpu = Cpu();
  if (cpu.avx512vbmi) return WidenAvx512<SWAP>;
  if (cpu.avx2) return WidenAvx2<SWAP>;
  if (cpu.ssse3) return WidenSsse3<SWAP>;
#endif
  return WidenPortable<SWAP>;
}

}  // namespace

void WidenToOpaque4(std::uint8_t* out, const std::uint8_t* in, std::size_t count, bool swap) {
  (swap ? ChooseWiden<true>() : ChooseWiden<false>())(out, in, count);
}

}  // namespace morvane::detail
