// Linked into the GL and window tests of the sanitizer build only.

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

// Mesa unloads its driver when a display is closed, before LeakSanitizer looks for leaks at exit: the
// driver's frames would then show as an unknown module, which no suppression can name, and blocks
// that only its globals point to would look lost. Loading it once more, never to be unloaded, keeps it.
[[maybe_unused]] const bool DriverKept = ::dlopen(MORVANE_GL_DRIVER, RTLD_NOW | RTLD_NODELETE) != nullptr;

// The viewer must print nothing, so the suppressions used are not listed either.
constexpr char LEAK_OPTIONS[] = "suppressions=" MORVANE_LSAN_SUPPRESSIONS ":print_suppressions=0";

// The viewer processes that the window tests start read the same suppressions.
[[maybe_unused]] const bool OptionsPassedOn = [] {
  const char* given = std::getenv("LSAN_OPTIONS");
  const std::string options = given ? std::string(given) + ":" + LEAK_OPTIONS : LEAK_OPTIONS;
  return ::setenv("LSAN_OPTIONS", options.c_str(), 1) == 0;
}();

}  // namespace

// Read by LeakSanitizer in this process, before any environment.
extern "C" const char* __lsan_default_options() { return LEAK_OPTIONS; }
