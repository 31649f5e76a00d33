#include "image/cpu_features.h"

#include <atomic>

#include "image/portable_kernels.h"

namespace morvane::detail {

namespace {

CpuFeatures Probe() {
  CpuFeatures features;
#if defined(MORVANE_X86_KERNELS)
  __builtin_cpu_init();
  features.ssse3 = __builtin_cpu_supports("ssse3") != 0;
  features.avx2 = __builtin_cpu_supports("avx2") != 0;
  features.bmi2 = __builtin_cpu_supports("bmi2") != 0;
  // The compiler's probe counts AVX-512 only where the OS saves its registers.
  features.avx512vbmi = features.avx2 && __builtin_cpu_supports("avx512f") != 0 &&
                        __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0;
#endif
  return features;
}

// Whether any thread has ever been switched to the portable kernels: until then the answer is the probe's
// alone, with no thread-local look-up on the way.
std::atomic<bool> everSwitched{false};
thread_local bool portableHere = false;
thread_local bool avx2Here = false;

}  // namespace

CpuFeatures Cpu() {
  static const CpuFeatures probed = Probe();
  if (!everSwitched.load(std::memory_order_relaxed)) return probed;
  if (portableHere) return {};
  CpuFeatures features = probed;
  if (avx2Here) features.avx512vbmi = false;
  return features;
}

bool UsePortableKernels(bool portable) {
  if (portable) everSwitched.store(true, std::memory_order_relaxed);
  const bool previous = portableHere;
  portableHere = portable;
  return previous;
}

bool UseAvx2Kernels(bool avx2) {
  if (avx2) everSwitched.store(true, std::memory_order_relaxed);
  const bool previous = avx2Here;
  avx2Here = avx2;
  return previous;
}

}  // namespace morvane::detail
