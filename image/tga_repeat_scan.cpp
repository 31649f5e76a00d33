#include <cstring>

#include "image/tga_encoder.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_X86_REPEAT_SCAN 1
#include <immintrin.h>
#endif

namespace morvane::detail {

namespace {

template <int BYTES>
bool SamePixel(const std::uint8_t* a, const std::uint8_t* b) {
  return std::memcmp(a, b, BYTES) == 0;
}

template <int BYTES>
std::size_t FindRepeatScalar(const std::uint8_t* pixels, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i + 1 < count; ++i) {
    if (SamePixel<BYTES>(pixels + i * BYTES, pixels + (i + 1) * BYTES)) return i;
  }
  return count;
}

}  // namespace

std::size_t FindRepeatPortable(const std::uint8_t* pixels, std::size_t from, std::size_t count, int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1: return FindRepeatScalar<1>(pixels, from, count);
    case 2: return FindRepeatScalar<2>(pixels, from, count);
    case 3: return FindRepeatScalar<3>(pixels, from, count);
    default: return FindRepeatScalar<4>(pixels, from, count);
  }
}

#if defined(MORVANE_X86_REPEAT_SCAN)

namespace {

#define MORVANE_AVX2 __attribute__((target("avx2,bmi")))

// Each step compares 32 bytes at pixel i with the 32 at pixel i + 1 and turns the byte mask into one bit
// per pixel that equals its right neighbour, at bit PIXEL_BIT * (pixel - i).
template <int BYTES>
struct Scan {
  // Whole pixels one compare covers (three-byte pixels: ten, in 30 of the 32 bytes).
  static constexpr std::size_t PIXELS = BYTES == 3 ? 10 : 32 / BYTES;
  static constexpr unsigned PIXEL_BIT = BYTES == 3 ? 3 : BYTES == 4 ? 1 : BYTES;
};

template <int BYTES>
MORVANE_AVX2 std::uint32_t RepeatBits(const std::uint8_t* at) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + BYTES));
  if constexpr (BYTES == 4) {
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(here, next))));
  } else if constexpr (BYTES == 2) {
    const auto bytes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(here, next)));
    return bytes & 0x55555555u;
  } else if constexpr (BYTES == 1) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, next)));
  } else {
    const auto bytes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, next)));
    // A pixel repeats when all three of its bytes do; bits 0, 3, ..., 27 start the ten pixels.
    return bytes & (bytes >> 1) & (bytes >> 2) & 0x09249249u;
  }
}

template <int BYTES>
MORVANE_AVX2 std::size_t FindRepeatAvx2(const std::uint8_t* pixels, std::size_t from, std::size_t count) {
  std::size_t i = from;
  // A step loads 32 bytes from pixel i + 1, so it needs them all inside the row.
  const std::size_t rowBytes = count * BYTES;
  for (; (i + 1) * BYTES + 32 <= rowBytes; i += Scan<BYTES>::PIXELS) {
    const std::uint32_t bits = RepeatBits<BYTES>(pixels + i * BYTES);
    if (bits != 0) return i + static_cast<std::size_t>(_tzcnt_u32(bits)) / Scan<BYTES>::PIXEL_BIT;
  }
  return FindRepeatScalar<BYTES>(pixels, i, count);
}

}  // namespace

bool HasFastRepeatScan() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0;
  }();
  return supported;
}

std::size_t FindRepeatFast(const std::uint8_t* pixels, std::size_t from, std::size_t count, int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1: return FindRepeatAvx2<1>(pixels, from, count);
    case 2: return FindRepeatAvx2<2>(pixels, from, count);
    case 3: return FindRepeatAvx2<3>(pixels, from, count);
    default: return FindRepeatAvx2<4>(pixels, from, count);
  }
}

#else

// Other processors keep the portable scan.
bool HasFastRepeatScan() { return false; }

std::size_t FindRepeatFast(const std::uint8_t* pixels, std::size_t from, std::size_t count, int bytesPerPixel) {
  return FindRepeatPortable(pixels, from, count, bytesPerPixel);
}

#endif

}  // namespace morvane::detail
