// Files written by other programs, read in place from the shared fixtures folder.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "read_result.h"
#include "tests/support/rows_reversed.h"

namespace {

namespace fs = std::filesystem;

const fs::path SHARED_FIXTURES = MORVANE_SHARED_FIXTURES;

// The picture in a PNG file as 1, 3 or 4 bytes per pixel, first row first.
Bytes ReadPng(const fs::path& file, int bytesPerPixel, std::uint32_t& width, std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  image.format = bytesPerPixel == 1 ? PNG_FORMAT_GRAY : bytesPerPixel == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

std::string Sha256(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::ostringstream hex;
  for (unsigned int i = 0; i < length; ++i) hex << std::hex << (digest[i] >> 4) << (digest[i] & 15);
  return hex.str();
}

TEST(TgaSuite, MatchesTheReferencePictures) {
  const fs::path suite = SHARED_FIXTURES / "tga-suite";
  if (!fs::exists(suite)) GTEST_SKIP() << "no shared fixtures at " << suite;
  // All eight files store their bottom row first; the references are upright. So a raw file's buffer is its
  // reference with the rows reversed and a run-length file's buffer is its reference as it stands.
  const struct {
    const char* name;
    int bytesPerPixel;
    bool runLength;
  } files[] = {{"ubw8", 1, false}, {"cbw8", 1, true}, {"utc24", 3, false}, {"ctc24", 3, true}, {"utc32", 4, false}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    std::uint32_t width = 0, height = 0;
    const Bytes reference = ReadPng(suite / (std::string(file.name) + ".png"), file.bytesPerPixel, width, height);
    ASSERT_FALSE(reference.empty());
    const ReadResult decoded = ReadWholeImage(suite / (std::string(file.name) + ".tga"));
    ASSERT_TRUE(decoded.accepted);
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_EQ(decoded.bytesPerPixel, file.bytesPerPixel);
    EXPECT_EQ(decoded.pixels,
              file.runLength ? reference : RowsReversed(reference, std::size_t(width) * file.bytesPerPixel));
  }
}

TEST(TgaSuite, ColourMappedFilesGiveTheirIndicesAndSixteenBitIsRefused) {
  const fs::path suite = SHARED_FIXTURES / "tga-suite";
  if (!fs::exists(suite)) GTEST_SKIP() << "no shared fixtures at " << suite;
  const ReadResult raw = ReadWholeImage(suite / "ucm8.tga");
  const ReadResult encoded = ReadWholeImage(suite / "ccm8.tga");
  ASSERT_TRUE(raw.accepted && encoded.accepted);
  EXPECT_EQ(raw.bytesPerPixel, 1);
  EXPECT_EQ(encoded.bytesPerPixel, 1);
  EXPECT_EQ(raw.pixels.size(), 128u * 128u);
  // The same picture, rows reversed for the run-length one.
  EXPECT_EQ(encoded.pixels, RowsReversed(raw.pixels, 128));
  // The indices are the grey file's levels mapped one to one: pixels of equal level have equal indices and
  // the other way round. A colour map skipped by a wrong length shifts the indices against the levels.
  const ReadResult grey = ReadWholeImage(suite / "ubw8.tga");
  ASSERT_EQ(grey.pixels.size(), raw.pixels.size());
  std::map<std::uint8_t, std::uint8_t> indexOfLevel, levelOfIndex;
  std::size_t unmapped = 0;
  for (std::size_t i = 0; i < raw.pixels.size(); ++i) {
    const std::uint8_t level = grey.pixels[i], index = raw.pixels[i];
    if (indexOfLevel.try_emplace(level, index).first->second != index ||
        levelOfIndex.try_emplace(index, level).first->second != level) {
      ++unmapped;
    }
  }
  EXPECT_EQ(unmapped, 0u);
  // And they are not one constant.
  EXPECT_NE(std::count(raw.pixels.begin(), raw.pixels.end(), raw.pixels[0]), 128 * 128);

  const ReadResult sixteen = ReadWholeImage(suite / "utc16.tga");
  EXPECT_FALSE(sixteen.accepted);
  EXPECT_EQ(sixteen.width, 128);
  EXPECT_EQ(sixteen.height, 128);
  EXPECT_EQ(sixteen.bytesPerPixel, 2);
}

TEST(TgaCorpus, EveryFileGivesItsVerdict) {
  const fs::path corpus = SHARED_FIXTURES / "tga-corpus";
  std::ifstream verdicts(corpus / "verdicts.tsv");
  if (!verdicts) GTEST_SKIP() << "no shared fixtures at " << corpus;
  std::string line;
  std::getline(verdicts, line);  // column names
  int files = 0;
  while (std::getline(verdicts, line)) {
    std::istringstream row(line);
    std::string name, verdict, width, height, bytesPerPixel, bufferBytes, sha256;
    std::getline(row, name, '\t');
    std::getline(row, verdict, '\t');
    std::getline(row, width, '\t');
    std::getline(row, height, '\t');
    std::getline(row, bytesPerPixel, '\t');
    std::getline(row, bufferBytes, '\t');
    std::getline(row, sha256, '\t');
    SCOPED_TRACE(name);
    const ReadResult decoded = ReadWholeImage(corpus / name);
    EXPECT_EQ(decoded.accepted, verdict == "accepted");
    EXPECT_EQ(decoded.width, std::stoi(width));
    EXPECT_EQ(decoded.height, std::stoi(height));
    EXPECT_EQ(decoded.bytesPerPixel, std::stoi(bytesPerPixel));
    if (decoded.accepted) {
      EXPECT_EQ(decoded.pixels.size(), std::stoull(bufferBytes));
      EXPECT_EQ(Sha256(decoded.pixels), sha256);
    }
    ++files;
  }
  EXPECT_EQ(files, 252);
}

}  // namespace
