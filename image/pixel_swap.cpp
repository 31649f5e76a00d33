// The red/blue swap: one pixel at a time everywhere, and with SSSE3 or AVX2 byte shuffles where the processor
// has them; 4-byte pixels may have their alpha watched in the same pass.

#include "image/pixel_swap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "image/cpu_features.h"
#include "image/pixel_alpha.h"

#if defined(MORVANE_X86_KERNELS)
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
    std::memcpy(&value, in + 4 * i, 4);
    // Bytes 0 and 2 in memory are bits 0-7 and 16-23 of a little-endian word, bits 24-31 and 8-15 of a
    // big-endian one.
    if constexpr (std::endian::native == std::endian::little) {
      value = (value & 0xFF00FF00u) | ((value >> 16) & 0xFFu) | ((value & 0xFFu) << 16);
    } else {
      value = (value & 0x00FF00FFu) | ((value >> 16) & 0xFF00u) | ((value & 0xFF00u) << 16);
    }
    std::memcpy(out + 4 * i, &value, 4);
  }
}

// Each exchanges `count` pixels at `a` with those at `b`, red and blue swapped; the two do not overlap.
void ExchangePixels3(std::uint8_t* a, std::uint8_t* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* const x = a + 3 * i;
    std::uint8_t* const y = b + 3 * i;
    const std::uint8_t x0 = x[0], x1 = x[1], x2 = x[2];
    x[0] = y[2];
    x[1] = y[1];
    x[2] = y[0];
    y[0] = x2;
    y[1] = x1;
    y[2] = x0;
  }
}

void ExchangePixels4(std::uint8_t* a, std::uint8_t* b, std::size_t count) {
  std::array<std::uint8_t, 4> x{};
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(x.data(), a + 4 * i, 4);
    SwapPixels4(a + 4 * i, b + 4 * i, 1);
    SwapPixels4(b + 4 * i, x.data(), 1);
  }
}

#if defined(MORVANE_X86_KERNELS)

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

// The AVX2 swap of 3-byte pixels stores 32 bytes at a 30-byte stride: 10 pixels, then 2 bytes written
// back as they were read, which the next store writes again, swapped. The byte shuffle moves bytes only
// within each 16-byte half, so the two bytes that change halves come from a copy with its halves
// exchanged: STEP3_MASKS[0] picks each output byte from its own half, STEP3_MASKS[1] from the other.
constexpr std::size_t STEP3_BYTES = 30;
constexpr std::size_t GROUP3_STEPS = 4;
constexpr std::size_t GROUP3_BYTES = GROUP3_STEPS * STEP3_BYTES;
// A group reads 2 bytes past the bytes it swaps.
constexpr std::size_t GROUP3_READ = GROUP3_BYTES + 2;

using Mask32 = std::array<std::uint8_t, 32>;
constexpr std::array<Mask32, 2> MakeStepMasks3() {
  std::array<Mask32, 2> masks{};
  for (int byte = 0; byte < 32; ++byte) {
    const int source = byte >= 30 ? byte : byte % 3 == 0 ? byte + 2 : byte % 3 == 2 ? byte - 2 : byte;
    const bool otherHalf = source / 16 != byte / 16;
    masks[otherHalf][byte] = static_cast<std::uint8_t>(source % 16);
    masks[!otherHalf][byte] = 0x80;
  }
  return masks;
}
alignas(32) constexpr auto STEP3_MASKS = MakeStepMasks3();

__attribute__((target("avx2"))) __m256i Load32(const std::uint8_t* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

__attribute__((target("avx2"))) void Store30(std::uint8_t* out, __m256i pixels, __m256i ownHalf, __m256i otherHalf) {
  const __m256i exchanged = _mm256_permute4x64_epi64(pixels, 0x4E);
  const __m256i swapped =
      _mm256_or_si256(_mm256_shuffle_epi8(pixels, ownHalf), _mm256_shuffle_epi8(exchanged, otherHalf));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), swapped);
}

// Four steps, the group's 120 bytes.
struct Group3 {
  __m256i first, second, third, fourth;
};

__attribute__((target("avx2"), always_inline)) inline Group3 LoadGroup3(const std::uint8_t* in) {
  return {Load32(in), Load32(in + STEP3_BYTES), Load32(in + 2 * STEP3_BYTES), Load32(in + 3 * STEP3_BYTES)};
}

__attribute__((target("avx2"), always_inline)) inline void StoreGroup3(std::uint8_t* out, const Group3& group,
                                                                       __m256i ownHalf, __m256i otherHalf) {
  Store30(out, group.first, ownHalf, otherHalf);
  Store30(out + STEP3_BYTES, group.second, ownHalf, otherHalf);
  Store30(out + 2 * STEP3_BYTES, group.third, ownHalf, otherHalf);
  Store30(out + 3 * STEP3_BYTES, group.fourth, ownHalf, otherHalf);
}

// In place, a load over the 2 bytes that the store just before it wrote back would wait for that store;
// so each group is loaded before the group before it is stored.
__attribute__((target("avx2"))) void SwapPixels3Avx2(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  const __m256i ownHalf = Load32(STEP3_MASKS[0].data()), otherHalf = Load32(STEP3_MASKS[1].data());
  const std::size_t bytes = 3 * count;
  std::size_t done = 0;
  if (bytes >= GROUP3_READ) {
    Group3 group = LoadGroup3(in);
    for (; done + GROUP3_BYTES + GROUP3_READ <= bytes; done += GROUP3_BYTES) {
      const Group3 next = LoadGroup3(in + done + GROUP3_BYTES);
      StoreGroup3(out + done, group, ownHalf, otherHalf);
      group = next;
    }
    StoreGroup3(out + done, group, ownHalf, otherHalf);
    done += GROUP3_BYTES;
  }
  SwapPixels3Ssse3(out + done, in + done, count - done / 3);
}

// As SwapPixels3Avx2, over two rows at once, each group stored into the other row. A store writes 2 bytes
// past its 30, which the next store writes again; so both rows' next groups are loaded before the stores,
// and the bytes after the last group are set aside before its stores reach into them.
__attribute__((target("avx2"))) void ExchangePixels3Avx2(std::uint8_t* a, std::uint8_t* b, std::size_t count) {
  const std::size_t bytes = 3 * count;
  if (bytes < GROUP3_READ) return ExchangePixels3(a, b, count);
  const __m256i ownHalf = Load32(STEP3_MASKS[0].data()), otherHalf = Load32(STEP3_MASKS[1].data());
  Group3 groupA = LoadGroup3(a), groupB = LoadGroup3(b);
  std::size_t done = 0;
  for (; done + GROUP3_BYTES + GROUP3_READ <= bytes; done += GROUP3_BYTES) {
    const Group3 nextA = LoadGroup3(a + done + GROUP3_BYTES), nextB = LoadGroup3(b + done + GROUP3_BYTES);
    StoreGroup3(a + done, groupB, ownHalf, otherHalf);
    StoreGroup3(b + done, groupA, ownHalf, otherHalf);
    groupA = nextA;
    groupB = nextB;
  }
  // Fewer than GROUP3_BYTES + GROUP3_READ bytes are left after `done`, a whole number of pixels.
  const std::size_t tail = done + GROUP3_BYTES;
  std::array<std::uint8_t, GROUP3_READ> restA{}, restB{};
  std::memcpy(restA.data(), a + tail, bytes - tail);
  std::memcpy(restB.data(), b + tail, bytes - tail);
  StoreGroup3(a + done, groupB, ownHalf, otherHalf);
  StoreGroup3(b + done, groupA, ownHalf, otherHalf);
  SwapPixels3(a + tail, restB.data(), (bytes - tail) / 3);
  SwapPixels3(b + tail, restA.data(), (bytes - tail) / 3);
}

// The shuffle that swaps bytes 0 and 2 of each 4-byte pixel of a vector.
__attribute__((target("avx2"))) __m256i SwapMask4() {
  return _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                          2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
}

__attribute__((target("avx2"))) void ExchangePixels4Avx2(std::uint8_t* a, std::uint8_t* b, std::size_t count) {
  const __m256i mask = SwapMask4();
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* const x = reinterpret_cast<__m256i*>(a + 4 * i);
    auto* const y = reinterpret_cast<__m256i*>(b + 4 * i);
    const __m256i first = _mm256_loadu_si256(x), second = _mm256_loadu_si256(y);
    _mm256_storeu_si256(x, _mm256_shuffle_epi8(second, mask));
    _mm256_storeu_si256(y, _mm256_shuffle_epi8(first, mask));
  }
  ExchangePixels4(a + 4 * i, b + 4 * i, count - i);
}

__attribute__((target("avx2"))) void SwapPixels4Avx2(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  const __m256i mask = SwapMask4();
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(pixels, mask));
  }
  SwapPixels4(out + 4 * i, in + 4 * i, count - i);
}

// As SwapPixels4Avx2 and ExchangePixels4Avx2, also giving the alpha bytes of the pixels they move or-ed
// together, from the vectors they load anyway.
__attribute__((target("avx2"))) std::uint8_t AlphaOfVector(__m256i seen) {
  std::array<std::uint8_t, 32> bytes;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes.data()), seen);
  std::uint8_t alpha = 0;
  for (std::size_t at = 3; at < bytes.size(); at += 4) alpha |= bytes[at];
  return alpha;
}

__attribute__((target("avx2"))) std::uint8_t SwapPixels4OrAlphaAvx2(std::uint8_t* out, const std::uint8_t* in,
                                                                    std::size_t count) {
  const __m256i mask = SwapMask4();
  __m256i seen = _mm256_setzero_si256(), seenToo = seen;
  std::size_t i = 0;
  // Two vectors a step, each or-ed into a watch of its own, so the ors do not wait on each other.
  for (; i + 16 <= count; i += 16) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i + 32));
    seen = _mm256_or_si256(seen, pixels);
    seenToo = _mm256_or_si256(seenToo, next);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(pixels, mask));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32), _mm256_shuffle_epi8(next, mask));
  }
  for (; i + 8 <= count; i += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    seen = _mm256_or_si256(seen, pixels);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(pixels, mask));
  }
  seen = _mm256_or_si256(seen, seenToo);
  SwapPixels4(out + 4 * i, in + 4 * i, count - i);
  return static_cast<std::uint8_t>(AlphaOfVector(seen) | morvane::detail::OrAlphaBytes(out + 4 * i, count - i, 4));
}

__attribute__((target("avx2"))) std::uint8_t ExchangePixels4OrAlphaAvx2(std::uint8_t* a, std::uint8_t* b,
                                                                        std::size_t count) {
  const __m256i mask = SwapMask4();
  __m256i seen = _mm256_setzero_si256(), seenToo = seen;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* const x = reinterpret_cast<__m256i*>(a + 4 * i);
    auto* const y = reinterpret_cast<__m256i*>(b + 4 * i);
    const __m256i first = _mm256_loadu_si256(x), second = _mm256_loadu_si256(y);
    seen = _mm256_or_si256(seen, first);
    seenToo = _mm256_or_si256(seenToo, second);
    _mm256_storeu_si256(x, _mm256_shuffle_epi8(second, mask));
    _mm256_storeu_si256(y, _mm256_shuffle_epi8(first, mask));
  }
  ExchangePixels4(a + 4 * i, b + 4 * i, count - i);
  return static_cast<std::uint8_t>(AlphaOfVector(_mm256_or_si256(seen, seenToo)) | morvane::detail::OrAlphaBytes(a + 4 * i, count - i, 4) |
                                   morvane::detail::OrAlphaBytes(b + 4 * i, count - i, 4));
}

#endif

using SwapFunction = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

// The widest swap of `bytesPerPixel`-byte pixels (3 or 4) this processor runs.
SwapFunction PickSwap(int bytesPerPixel) {
#if defined(MORVANE_X86_KERNELS)
  const morvane::detail::CpuFeatures cpu = morvane::detail::Cpu();
  if (bytesPerPixel == 3) return cpu.avx2 ? SwapPixels3Avx2 : cpu.ssse3 ? SwapPixels3Ssse3 : SwapPixels3;
  return cpu.avx2 ? SwapPixels4Avx2 : SwapPixels4;
#else
  return bytesPerPixel == 3 ? SwapPixels3 : SwapPixels4;
#endif
}

using ExchangeFunction = void (*)(std::uint8_t*, std::uint8_t*, std::size_t);

// The widest exchange of `bytesPerPixel`-byte pixels (3 or 4) this processor runs.
ExchangeFunction PickExchange(int bytesPerPixel) {
#if defined(MORVANE_X86_KERNELS)
  if (morvane::detail::Cpu().avx2) return bytesPerPixel == 3 ? ExchangePixels3Avx2 : ExchangePixels4Avx2;
#endif
  return bytesPerPixel == 3 ? ExchangePixels3 : ExchangePixels4;
}

}  // namespace

namespace morvane::detail {

void CopySwappingRedBlue(std::uint8_t* out, const std::uint8_t* in, std::size_t count, int bytesPerPixel) {
  if (bytesPerPixel == 3 || bytesPerPixel == 4) {
    PickSwap(bytesPerPixel)(out, in, count);
  } else if (out != in && bytesPerPixel > 0 && count > 0) {
    std::memcpy(out, in, count * static_cast<std::size_t>(bytesPerPixel));
  }
}

void ExchangeSwappingRedBlue(std::uint8_t* a, std::uint8_t* b, std::size_t count, int bytesPerPixel) {
  if (bytesPerPixel == 3 || bytesPerPixel == 4) {
    PickExchange(bytesPerPixel)(a, b, count);
  } else if (bytesPerPixel > 0) {
    std::swap_ranges(a, a + count * static_cast<std::size_t>(bytesPerPixel), b);
  }
}

std::uint8_t CopySwappingRedBlueOrAlpha(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
#if defined(MORVANE_X86_KERNELS)
  if (Cpu().avx2) return SwapPixels4OrAlphaAvx2(out, in, count);
#endif
  SwapPixels4(out, in, count);
  return OrAlphaBytes(out, count, 4);
}

std::uint8_t ExchangeSwappingRedBlueOrAlpha(std::uint8_t* a, std::uint8_t* b, std::size_t count) {
#if defined(MORVANE_X86_KERNELS)
  if (Cpu().avx2) return ExchangePixels4OrAlphaAvx2(a, b, count);
#endif
  ExchangePixels4(a, b, count);
  return static_cast<std::uint8_t>(OrAlphaBytes(a, count, 4) | OrAlphaBytes(b, count, 4));
}

void SwapRedBlue(std::uint8_t* pixels, std::size_t count, int bytesPerPixel) {
  CopySwappingRedBlue(pixels, pixels, count, bytesPerPixel);
}

}  // namespace morvane::detail
