// Preloaded into the viewer by the window tests: counts the program's buffer swaps in the first 8
// bytes of the file named by MORVANE_SWAP_COUNT_FILE, which the test reads while the viewer runs.
// Every swap still goes to the toolkit.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

using SwapBuffers = void (*)();

std::atomic<std::uint64_t>* OpenCounter() {
  const char* path = std::getenv("MORVANE_SWAP_COUNT_FILE");
  if (path == nullptr) return nullptr;
  const int descriptor = ::open(path, O_RDWR | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  void* shared = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  ::close(descriptor);
  return shared == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(shared);
}

}  // namespace

extern "C" void glutSwapBuffers() {
  static const auto real = reinterpret_cast<SwapBuffers>(::dlsym(RTLD_NEXT, "glutSwapBuffers"));
  static std::atomic<std::uint64_t>* const counter = OpenCounter();
  if (real != nullptr) real();
  if (counter != nullptr) counter->fetch_add(1, std::memory_order_relaxed);
}
