#pragma once

// The library's version, the same as project(VERSION) in CMakeLists.txt (a test holds the two together):
// the major number is the shared library's SONAME version.
#define MORVANE_VERSION_MAJOR 0
#define MORVANE_VERSION_MINOR 1
#define MORVANE_VERSION_PATCH 0
