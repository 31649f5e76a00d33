#include "image/version.h"

namespace morvane {

// Compiled into the library, so a shared library swapped under a program answers with its own version.
const char* LibraryVersion() noexcept { return MORVANE_VERSION_STRING; }

}  // namespace morvane
