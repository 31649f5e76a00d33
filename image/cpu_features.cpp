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
  features.avx512vbmi = __builtin_cpu_supports("avx512vbmi") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                        __builtin_cpu_supports("avx512f") != 0;
#endif
  return features;
}

// Whether any thread has ever been switched to the portable kernels: until then the answer is the probe's
// alone, with no thread-local look-up on the way.
std::atomic<bool> everSwitched{false};
thread_local bool portableHere = false;

}  // namespace

CpuFeatures Cpu() {
  static const CpuFeatures probed = Probe();
  if (everSwitched.load(std::memory_order_relaxed) && portableHere) return {};
  return probed;
}

bool UsePortableKernels(bool portable) {
  if (portable) everSwitched.store(true, std::memory_order_relaxed);
  const bool previous = portableHere;
  portableHere = portable;
  return previous;
}

}  // namespace morvane::detail
