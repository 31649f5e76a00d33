// image/version.h is written by hand; it must say what project(VERSION) says, which names the package, the
// shared library's SONAME and the CMake package's version, and the library must report the same.

#include <gtest/gtest.h>

#include <string>

#include "image/version.h"

TEST(Version, HeaderAndLibrarySayTheProjectVersion) {
  const std::string numbers = std::to_string(MORVANE_VERSION_MAJOR) + "." + std::to_string(MORVANE_VERSION_MINOR) +
                              "." + std::to_string(MORVANE_VERSION_PATCH);
  EXPECT_EQ(numbers, MORVANE_PROJECT_VERSION);
  EXPECT_EQ(std::string(MORVANE_VERSION_STRING), MORVANE_PROJECT_VERSION);
  EXPECT_EQ(std::string(morvane::LibraryVersion()), MORVANE_PROJECT_VERSION);
}
