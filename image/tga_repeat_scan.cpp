// The writer's scan for repeated pixels: one pixel at a time everywhere, and with AVX2 compares where the
// processor has them.

#include <algorithm>
#include <cstring>

#include "image/cpu_features.h"
#include "image/tga_encoder.h"

#if defined(MORVANE_X86_KERNELS)
#include <immintrin.h>
#endif

namespace morvane::detail {

namespace {

// Marks pixels [from, width - 1) one at a time; the mask's bits there are clear.
template <int BYTES>
void MarkRepeatsScalar(const std::uint8_t* row, std::size_t from, std::size_t width, std::uint64_t* mask) {
  for (std::size_t i = from; i + 1 < width; ++i) {
    if (std::memcmp(row + i * BYTES, row + (i + 1) * BYTES, BYTES) == 0) mask[i / 64] |= std::uint64_t(1) << (i % 64);
  }
}

}  // namespace

void MarkRepeatsPortable(const std::uint8_t* row, std::size_t width, int bytesPerPixel, std::uint64_t* mask) {
  std::fill_n(mask, RepeatMaskWords(width), 0);
  switch (bytesPerPixel) {
    case 1: return MarkRepeatsScalar<1>(row, 0, width, mask);
    case 2: return MarkRepeatsScalar<2>(row, 0, width, mask);
    case 3: return MarkRepeatsScalar<3>(row, 0, width, mask);
    default: return MarkRepeatsScalar<4>(row, 0, width, mask);
  }
}

#if defined(MORVANE_X86_KERNELS)

namespace {

#define MORVANE_AVX2 __attribute__((target("avx2,bmi,bmi2")))

// Each step compares the 32 bytes at pixel i with the 32 at pixel i + 1: PIXELS whole pixels (three-byte
// pixels: ten, in 30 of the bytes), one mask bit each.
template <int BYTES>
constexpr std::size_t STEP_PIXELS = BYTES == 3 ? 10 : 32 / BYTES;

template <int BYTES>
MORVANE_AVX2 std::uint32_t RepeatBits(const std::uint8_t* at) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + BYTES));
  if constexpr (BYTES == 4) {
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(here, next))));
  } else if constexpr (BYTES == 2) {
    const auto bytes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(here, next)));
    return _pext_u32(bytes, 0x55555555u);
  } else if constexpr (BYTES == 1) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, next)));
  } else {
    const auto bytes = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, next)));
    // A pixel repeats when all three of its bytes do; bits 0, 3, ..., 27 start the ten pixels.
    return _pext_u32(bytes & (bytes >> 1) & (bytes >> 2), 0x09249249u);
  }
}

// The mask is built a word at a time in a register and each word stored once, whole: a row's words are
// few, so clearing them first and then adding each step's bits to memory would cost as much as the compares.
template <int BYTES>
MORVANE_AVX2 void MarkRepeatsAvx2(const std::uint8_t* row, std::size_t width, std::uint64_t* mask) {
  constexpr std::size_t STEP = STEP_PIXELS<BYTES>;
  std::uint64_t* at = mask;
  std::uint64_t word = 0;  // the bits of the pixels from 64 * (at - mask) up to i
  std::size_t filled = 0;  // how many of them
  std::size_t i = 0;
  // A step loads 32 bytes from pixel i + 1, so it needs them all inside the row.
  const std::size_t rowBytes = width * BYTES;
  for (; (i + 1) * BYTES + 32 <= rowBytes; i += STEP) {
    const std::uint64_t bits = RepeatBits<BYTES>(row + i * BYTES);
    word |= bits << filled;
    filled += STEP;
    if (filled >= 64) {
      *at++ = word;
      filled -= 64;
      // The step's bits that did not fit start the next word.
      word = bits >> (STEP - filled);
    }
  }
  *at++ = word;
  for (std::uint64_t* const end = mask + RepeatMaskWords(width); at < end; ++at) *at = 0;
  MarkRepeatsScalar<BYTES>(row, i, width, mask);
}

}  // namespace

bool HasFastRepeatScan() {
  const CpuFeatures cpu = Cpu();
  return cpu.avx2 && cpu.bmi2;
}

void MarkRepeatsFast(const std::uint8_t* row, std::size_t width, int bytesPerPixel, std::uint64_t* mask) {
  switch (bytesPerPixel) {
    case 1: return MarkRepeatsAvx2<1>(row, width, mask);
    case 2: return MarkRepeatsAvx2<2>(row, width, mask);
    case 3: return MarkRepeatsAvx2<3>(row, width, mask);
    default: return MarkRepeatsAvx2<4>(row, width, mask);
  }
}

#else

// Other processors keep the portable scan.
bool HasFastRepeatScan() { return false; }

void MarkRepeatsFast(const std::uint8_t* row, std::size_t width, int bytesPerPixel, std::uint64_t* mask) {
  MarkRepeatsPortable(row, width, bytesPerPixel, mask);
}

#endif

}  // namespace morvane::detail
