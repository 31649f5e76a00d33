// The general reader on files other programs wrote: every shared fixture file through every entry against
// the reference decoder, and Truevision's samples against their reference pictures.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "general_files.h"
#include "tests/support/file_contents.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_general_checks.h"

namespace {

using namespace general_files;
using morvane::TgaRowOrder;
using morvane::TgaStatus;

// With the default options; every conversion of the same files is in the long tests, since under the
// sanitizers it takes minutes.
TEST(GeneralFixtures, EveryFileThroughEveryEntryAsTheRulesSay) {
  const std::vector<fs::path> files = SharedTgaFiles();
  if (files.empty()) GTEST_SKIP() << "no shared fixtures at " << SHARED_FIXTURES;
  for (const fs::path& file : files) {
    SCOPED_TRACE(ShortName(file));
    EXPECT_EQ(general_checks::CheckEveryEntry(ReadFileBytes(file), file, {}), "");
  }
}

// The picture in a PNG file with `channels` channels, top row first; empty when it cannot be read.
std::vector<std::uint8_t> ReadPng(const fs::path& file, int channels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  image.format = channels == 1 ? PNG_FORMAT_GRAY : channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

TEST(GeneralFixtures, TruevisionSamplesMatchTheirPictures) {
  const fs::path suite = SHARED_FIXTURES / "tga-suite";
  if (!fs::exists(suite)) GTEST_SKIP() << "no shared fixtures at " << suite;
  // The colour-mapped and 16-bit samples have no picture of their own: they hold the grey and 24-bit ones'.
  const struct {
    const char* file;
    const char* picture;
    int channels;
    bool fiveBit;  // 16-bit values or map entries
  } samples[] = {{"ubw8", "ubw8", 1, false},  {"cbw8", "cbw8", 1, false}, {"utc24", "utc24", 3, false},
                 {"ctc24", "ctc24", 3, false}, {"utc32", "utc32", 4, false}, {"ucm8", "utc24", 3, true},
                 {"ccm8", "utc24", 3, true},  {"utc16", "utc24", 3, true}};
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.file);
    std::vector<std::uint8_t> want = ReadPng(suite / (std::string(sample.picture) + ".png"), sample.channels);
    ASSERT_EQ(want.size(), 128u * 128u * sample.channels);
    // utc32's extension area says its fourth values are no alpha (attribute type 2), and they are 0
    // throughout: kept as stored they are the picture's, and by default they are made opaque.
    const fs::path path = suite / (std::string(sample.file) + ".tga");
    const morvane::TgaImage image = morvane::ReadTga(path.c_str(), {.undeclaredAlpha = morvane::TgaUndeclaredAlpha::AsStored});
    ASSERT_EQ(int(image.info.status), int(TgaStatus::Ok));
    if (sample.channels == 4) {
      EXPECT_EQ(int(image.info.alpha), int(morvane::TgaAlpha::Undeclared));
      std::vector<std::uint8_t> opaque = want;
      for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
      const morvane::TgaImage byDefault = morvane::ReadTga(path.c_str());
      EXPECT_EQ(std::vector<std::uint8_t>(byDefault.pixels.get(), byDefault.pixels.get() + want.size()), opaque);
    }
    ASSERT_EQ(image.info.channels, sample.channels);
    const std::vector<std::uint8_t> got(image.pixels.get(), image.pixels.get() + want.size());
    if (sample.fiveBit) {
      // Each channel is the 24-bit picture's 5 high bits widened: c * 255 / 31 for c = its value >> 3.
      std::size_t differing = 0;
      for (std::size_t i = 0; i < want.size(); ++i) differing += got[i] != (want[i] >> 3) * 255 / 31;
      EXPECT_EQ(differing, 0u);
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
