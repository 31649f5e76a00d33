// image/version.h is written by hand; it must say what project(VERSION) says, which names the package, the
// shared library's SONAME and the CMake package's version.

#include <gtest/gtest.h>

#include <string>

#include "image/version.h"

TEST(Version, HeaderSaysTheProjectVersion) {
  const std::string header = std::to_string(MORVANE_VERSION_MAJOR) + "." + std::to_string(MORVANE_VERSION_MINOR) +
                             "." + std::to_string(MORVANE_VERSION_PATCH);
  EXPECT_EQ(header, MORVANE_PROJECT_VERSION);
}
