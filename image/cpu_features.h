#pragma once

// Internal to the image code: which of its kernels this processor runs, asked in one place. Vector kernels
// are built where the compiler can target x86 instructions one function at a time (MORVANE_X86_KERNELS);
// each is called only once the processor says it has what the kernel uses. Not installed, not exported
// from the library.

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_X86_KERNELS 1
#endif

namespace morvane::detail {

// The instructions the vector kernels use.
struct CpuFeatures {
  bool ssse3 = false;
  bool avx2 = false;
  bool bmi2 = false;
  // AVX-512 with byte permutes across a whole register (VBMI) and masked byte stores (BW), and the OS
  // saving its registers.
  bool avx512vbmi = false;
};

// What this processor has, probed once: none where no vector kernels are built, and none on a thread that
// tests have switched to the portable kernels, no AVX-512 on one switched to the AVX2 ones
// (portable_kernels.h).
CpuFeatures Cpu();

}  // namespace morvane::detail
