// The general reader on files other programs wrote, asked for every channel count and undeclared-alpha rule:
// every shared fixture file through every entry against the reference decoder.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "general_files.h"
#include "tests/support/file_contents.h"
#include "tests/support/tga_general_checks.h"

namespace {

using namespace general_files;

TEST(GeneralFixtures, EveryFileThroughEveryEntryWithEveryConversion) {
  const std::vector<fs::path> files = SharedTgaFiles();
  if (files.empty()) GTEST_SKIP() << "no shared fixtures at " << SHARED_FIXTURES;
  for (const fs::path& file : files) {
    SCOPED_TRACE(ShortName(file));
    const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
    for (const morvane::TgaOptions& options : general_checks::EveryConversion()) {
      SCOPED_TRACE("channels " + std::to_string(options.channels) + ", undeclared alpha " +
                   std::to_string(int(options.undeclaredAlpha)));
      EXPECT_EQ(general_checks::CheckEveryEntry(bytes, file, options), "");
    }
  }
}

}  // namespace
