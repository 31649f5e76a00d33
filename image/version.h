#pragma once

// The library's version, the same as project(VERSION) in CMakeLists.txt (a test holds the two together):
// the shared library's SONAME version is MAJOR.MINOR while the major is 0, from 1.0.0 on MAJOR. These say which headers a program was compiled
// with; LibraryVersion() says which library it runs against.
#define MORVANE_VERSION_MAJOR 0
#define MORVANE_VERSION_MINOR 3
#define MORVANE_VERSION_PATCH 0
#define MORVANE_VERSION_STRING "0.3.0"

// The library exports what its public headers declare and hides the rest; without a GNU-style compiler the
// attribute is not needed.
#if defined(__GNUC__)
#define MORVANE_API __attribute__((visibility("default")))
#else
#define MORVANE_API
#endif

namespace morvane {

// The version the library was built as, "MAJOR.MINOR.PATCH": a program linked against the shared library
// compares it with MORVANE_VERSION_STRING to tell which one it runs against. Never null.
MORVANE_API const char* LibraryVersion() noexcept;

}  // namespace morvane
