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

}  // namespace morvane::detail
