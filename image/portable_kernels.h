#pragma once

// For tests only: the portable kernels on the calling thread, whatever the processor, so that tests check
// them beside the vector ones in one process. Not installed, not exported from the library.

namespace morvane::detail {

// Switches the calling thread to the portable kernels (true) or back to the processor's (false); returns
// what it was switched to before.
bool UsePortableKernels(bool portable);

// The portable kernels (or, with false, the processor's) on this thread while this lives.
class PortableKernels {
 public:
  explicit PortableKernels(bool portable = true) : previous_(UsePortableKernels(portable)) {}
  ~PortableKernels() { UsePortableKernels(previous_); }
  PortableKernels(const PortableKernels&) = delete;
  PortableKernels& operator=(const PortableKernels&) = delete;

 private:
  bool previous_;
};

// Switches the calling thread to the AVX2 kernels at most (true), where the processor has wider ones, or
// back to the widest (false); returns what it was switched to before.
bool UseAvx2Kernels(bool avx2);

// The AVX2 kernels at most on this thread while this lives, so tests check them on a processor with wider
// ones.
class Avx2Kernels {
 public:
  explicit Avx2Kernels(bool avx2 = true) : previous_(UseAvx2Kernels(avx2)) {}
  ~Avx2Kernels() { UseAvx2Kernels(previous_); }
  Avx2Kernels(const Avx2Kernels&) = delete;
  Avx2Kernels& operator=(const Avx2Kernels&) = delete;

 private:
  bool previous_;
};

}  // namespace morvane::detail
