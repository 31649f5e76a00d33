/*
 * Copies pixels while exchanging bytes 0 and 2 of each 3- or 4-byte pixel, or does the same in
 * place. CopySwappingRedBlue picks a routine by pixel size and SwapRedBlue calls it with the same
 * pointer for input and output, so each swap routine must read what it needs before it overwrites
 * it. On x86 with a GNU-style compiler the choice between a vector and a plain loop is made once,
 * at run time, from what the CPU supports. The vector loops handle whole blocks and leave the
 * remaining pixels to the plain loops.
 */
#include "image/pixel_swap.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_X86_DISPATCH 1
#include <immintrin.h>
#endif

namespace {

// Each copies `count` pixels from `in` to `out`, red and blue swapped; `out` is `in` or does not overlap it.
void SwapPixels3(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // All three bytes are read before the first write, which is what lets `out` equal `in`.
    const std::uint8_t first = in[3 * i], middle = in[3 * i + 1], last = in[3 * i + 2];
    out[3 * i] = last;
    out[3 * i + 1] = middle;
    out[3 * i + 2] = first;
  }
}

void SwapPixels4(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value;
    // memcpy keeps the word access valid at any alignment.
    std::memcpy(&value, in + 4 * i, 4);
    // Bytes 0 and 2 in memory are bits 0-7 and 16-23 of a little-endian word, bits 24-31 and 8-15 of a
    // big-endian one.
    if constexpr (std::endian::native == std::endian::little) {
      // Bytes 11 22 33 44 (hex) load as 0x44332211, become 0x44112233 and are stored as 33 22 11
      // 44.
      value = (value & 0xFF00FF00u) | ((value >> 16) & 0xFFu) | ((value & 0xFFu) << 16);
    } else {
      value = (value & 0x00FF00FFu) | ((value >> 16) & 0xFF00u) | ((value & 0xFF00u) << 16);
    }
    std::memcpy(out + 4 * i, &value, 4);
  }
}

#if defined(MORVANE_X86_DISPATCH)

// Byte shuffles for 16 three-byte pixels held in three 16-byte registers: MASKS[out][in] picks, for each
// byte of output register `out`, its source byte in input register `in` (0x80 where it comes from another).
using Mask = std::array<std::uint8_t, 16>;
constexpr std::array<std::array<Mask, 3>, 3> MakeMasks3() {
  std::array<std::array<Mask, 3>, 3> masks{};
  for (int out = 0; out < 3; ++out) {
    for (int in = 0; in < 3; ++in) masks[out][in].fill(0x80);
    for (int byte = 0; byte < 16; ++byte) {
      const int position = 16 * out + byte;
      // The source may lie in a neighbouring register: output byte 15 starts a pixel and takes
      // byte 17, which is byte 1 of input register 1.
      const int source = position % 3 == 0 ? position + 2 : position % 3 == 2 ? position - 2 : position;
      masks[out][source / 16][byte] = static_cast<std::uint8_t>(source % 16);
    }
  }
  return masks;
}
alignas(16) constexpr auto MASKS3 = MakeMasks3();

__attribute__((target("ssse3"))) __m128i LoadMask(const Mask& mask) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data()));
}

__attribute__((target("ssse3"))) void SwapPixels3Ssse3(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  // Outputs 0 and 2 need only two inputs each, since no pixel reaches from the first register into
  // the third; the middle one borrows a byte from both neighbours.
  const __m128i aa = LoadMask(MASKS3[0][0]), ab = LoadMask(MASKS3[0][1]);
  const __m128i ba = LoadMask(MASKS3[1][0]), bb = LoadMask(MASKS3[1][1]), bc = LoadMask(MASKS3[1][2]);
  const __m128i cb = LoadMask(MASKS3[2][1]), cc = LoadMask(MASKS3[2][2]);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const auto* from = reinterpret_cast<const __m128i*>(in + 3 * i);
    auto* block = reinterpret_cast<__m128i*>(out + 3 * i);
    // All 48 bytes are loaded before any store, because in place the first stores would destroy
    // input that later ones need.
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1), c = _mm_loadu_si128(from + 2);
    // A mask byte of 0x80 makes the shuffle give 0, so OR joins the parts.
    _mm_storeu_si128(block, _mm_or_si128(_mm_shuffle_epi8(a, aa), _mm_shuffle_epi8(b, ab)));
    _mm_storeu_si128(block + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, ba), _mm_shuffle_epi8(b, bb)),
                                             _mm_shuffle_epi8(c, bc)));
    _mm_storeu_si128(block + 2, _mm_or_si128(_mm_shuffle_epi8(b, cb), _mm_shuffle_epi8(c, cc)));
  }
  SwapPixels3(out + 3 * i, in + 3 * i, count - i);
}

__attribute__((target("avx2"))) void SwapPixels4Avx2(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  // The shuffle works within each 16-byte half, hence the repeated indices; no 4-byte pixel
  // crosses the halves.
  const __m256i mask = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                        2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(pixels, mask));
  }
  SwapPixels4(out + 4 * i, in + 4 * i, count - i);
}

using SwapFunction = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

SwapFunction PickSwap3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") ? SwapPixels3Ssse3 : SwapPixels3;
}
SwapFunction PickSwap4() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? SwapPixels4Avx2 : SwapPixels4;
}

#endif

}  // namespace

namespace morvane::detail {

void CopySwappingRedBlue(std::uint8_t* out, const std::uint8_t* in, std::size_t count, int bytesPerPixel) {
#if defined(MORVANE_X86_DISPATCH)
  // Function-local statics are initialised once, even with concurrent first calls.
  static const SwapFunction swap3 = PickSwap3();
  static const SwapFunction swap4 = PickSwap4();
#else
  constexpr auto swap3 = SwapPixels3;
  constexpr auto swap4 = SwapPixels4;
#endif
  if (bytesPerPixel == 3) {
    swap3(out, in, count);
  } else if (bytesPerPixel == 4) {
    swap4(out, in, count);
  } else if (out != in && bytesPerPixel > 0 && count > 0) {
    // Other depths are copied unchanged; in place there is nothing to do, and a negative depth
    // must not reach the cast to size_t.
    std::memcpy(out, in, count * static_cast<std::size_t>(bytesPerPixel));
  }
}

void SwapRedBlue(std::uint8_t* pixels, std::size_t count, int bytesPerPixel) {
  CopySwappingRedBlue(pixels, pixels, count, bytesPerPixel);
}

}  // namespace morvane::detail
