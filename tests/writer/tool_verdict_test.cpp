// `morvane-tga info` says what the viewer does with a file; here its verdict is held to what the viewer's
// reader, ReadTgaImage, actually returns, for every image type a header can name and both row origins.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "image/tga_reader.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_format.h"

namespace {

// A 1 x 2 picture of 8-bit pixels whose pixel data reads apart as raw pixels and as run-length packets:
// raw, stored rows 0x00 then 0x10; as packets (0x00: one raw pixel), stored rows 0x10 then 0x20. A read's
// first row then tells which stored row the viewer puts at the bottom.
std::vector<std::uint8_t> TwoRowFile(std::uint8_t imageType, bool topFirst) {
  std::vector<std::uint8_t> file = {
      0, 0, imageType,                         // no image ID, no colour map, the type under test
      0, 0, 0, 0, 0,                           // colour-map fields
      0, 0, 0, 0,                              // origin
      1, 0, 2, 0,                              // width 1, height 2
      8, std::uint8_t(topFirst ? 0x20 : 0x00),  // 8 bits a pixel; descriptor bit 5: top row first
      0x00, 0x10, 0x00, 0x20,                  // the pixel data
  };
  // The footer: no extension or developer area, the signature and its zero.
  file.insert(file.end(), 8, 0);
  const std::string_view signature = TGA_SIGNATURE;
  file.insert(file.end(), signature.begin(), signature.end());
  file.push_back(0);
  return file;
}

// Whether the viewer shows the file's picture the right way up, from what ReadTgaImage gave: its first row
// is the one drawn at the bottom, which must be the picture's bottom row (the last stored when the top is
// stored first).
bool Upright(const std::uint8_t* rows, bool topFirst) {
  // 0x00 is only ever raw stored row 0, 0x20 only run-length stored row 1; 0x10 is raw row 1 or run-length
  // row 0, told apart by the row beside it.
  const bool bottomIsFirstStored = rows[0] == 0x00 || (rows[0] == 0x10 && rows[1] == 0x20);
  return bottomIsFirstStored != topFirst;
}

// The JSON string value that follows `"key":` in `line`.
std::string JsonField(const std::string& line, const std::string& key) {
  const std::string start = "\"" + key + "\":";
  const std::size_t at = line.find(start);
  if (at == std::string::npos) return {};
  const std::size_t from = at + start.size();
  if (line[from] == '[') return line.substr(from, line.find(']', from) - from + 1);
  return line.substr(from + 1, line.find('"', from + 1) - from - 1);
}

// The tool's `info --json` line for each of `files`, by path.
std::map<std::string, std::string> ToolAnswers(const std::vector<std::string>& files) {
  std::string command = std::string("'") + MORVANE_TGA_TOOL + "' info --json";
  for (const std::string& file : files) command += " '" + file + "'";
  command += " 2>/dev/null";
  std::map<std::string, std::string> answers;
  std::FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return answers;
  std::string line;
  std::array<char, 4096> chunk;
  while (std::fgets(chunk.data(), chunk.size(), output) != nullptr) {
    line += chunk.data();
    if (line.back() != '\n') continue;
    answers[JsonField(line, "file")] = line;
    line.clear();
  }
  ::pclose(output);
  return answers;
}

TEST(ToolVerdict, FollowsTheViewersReaderForEveryImageType) {
  const ScratchFolder folder;
  ASSERT_FALSE(folder.path.empty());
  std::vector<std::string> files;
  for (int type = 0; type < 256; ++type) {
    for (const bool topFirst : {false, true}) {
      const auto path = folder.Write("type" + std::to_string(type) + (topFirst ? "-top" : "-bottom") + ".tga",
                                     TwoRowFile(static_cast<std::uint8_t>(type), topFirst));
      ASSERT_FALSE(path.empty());
      files.push_back(path.string());
    }
  }
  const std::map<std::string, std::string> answers = ToolAnswers(files);
  ASSERT_EQ(answers.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int type = static_cast<int>(i / 2);
    const bool topFirst = i % 2 == 1;
    SCOPED_TRACE("image type " + std::to_string(type) + (topFirst ? ", top first" : ", bottom first"));
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::int8_t bytesPerPixel = 0;
    const PixelBuffer pixels = ReadTgaImage(files[i].c_str(), width, height, bytesPerPixel);
    const std::string& answer = answers.at(files[i]);
    const std::string verdict = JsonField(answer, "viewer");
    const bool upsideDown = JsonField(answer, "viewerReasons").find("upside down") != std::string::npos;
    if (!pixels) {
      EXPECT_EQ(verdict, "does not show it");
      continue;
    }
    ASSERT_EQ(width * height * bytesPerPixel, 2);
    EXPECT_NE(verdict, "does not show it");
    EXPECT_EQ(upsideDown, !Upright(pixels.get(), topFirst));
  }
}

}  // namespace
