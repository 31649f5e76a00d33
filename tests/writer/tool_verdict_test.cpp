// `morvane-tga info` says what the viewer does with a file; here its verdict is held to what the viewer's
// reader, ReadTgaImage, actually returns: for every image type a header can name and both row origins, and
// for real files and small made ones of every kind, against the picture the general reader reads; and the
// command a wrong verdict ends with is run, and must give a file the viewer shows as that picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "image/tga.h"
#include "image/tga_reader.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_writer.h"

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
    // A file the general reader refuses gets no verdict: nothing converts it.
    const morvane::TgaImage general = morvane::ReadTga(files[i].c_str());
    if (!general.pixels) {
      EXPECT_EQ(answer.find("\"viewer\""), std::string::npos) << answer;
      continue;
    }
    if (!pixels) {
      EXPECT_EQ(verdict, "does not show it");
      continue;
    }
    ASSERT_EQ(width * height * bytesPerPixel, 2);
    EXPECT_NE(verdict, "does not show it");
    EXPECT_EQ(upsideDown, !Upright(pixels.get(), topFirst));
  }
}

// What the viewer puts on the screen: ReadTgaImage's rows, the first drawn at the bottom.
struct Shown {
  PixelBuffer pixels;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::int8_t bytesPerPixel = 0;
};

Shown ViewerReads(const std::string& path) {
  Shown shown;
  shown.pixels = ReadTgaImage(path.c_str(), shown.width, shown.height, shown.bytesPerPixel);
  return shown;
}

// The viewer's rows turned over (`flip`) and each reversed (`mirror`), as the picture of `image`'s layout
// would need them; empty where the sizes or the pixel layout differ.
std::vector<std::uint8_t> Undone(const Shown& shown, const morvane::TgaImage& image, bool flip, bool mirror) {
  if (!shown.pixels || shown.width != image.info.width || shown.height != image.info.height ||
      shown.bytesPerPixel != image.info.channels) {
    return {};
  }
  const std::size_t pixel = std::size_t(shown.bytesPerPixel);
  const std::size_t row = shown.width * pixel;
  std::vector<std::uint8_t> out(row * shown.height);
  for (std::size_t y = 0; y < shown.height; ++y) {
    for (std::size_t x = 0; x < shown.width; ++x) {
      const std::size_t from = (flip ? shown.height - 1 - y : y) * row + (mirror ? shown.width - 1 - x : x) * pixel;
      std::memcpy(out.data() + y * row + x * pixel, shown.pixels.get() + from, pixel);
    }
  }
  return out;
}

bool Holds(const std::vector<std::uint8_t>& bytes, const morvane::TgaImage& image) {
  const std::size_t size = std::size_t(image.info.width) * image.info.height * image.info.channels;
  return image.pixels && bytes.size() == size && std::memcmp(bytes.data(), image.pixels.get(), size) == 0;
}

// Whether the viewer's rows, as `Undone` gives them, put `image` on the screen: the viewer draws without
// blending, so of RGBA pixels only the colour shows.
bool Shows(const std::vector<std::uint8_t>& bytes, const morvane::TgaImage& image) {
  if (image.info.channels != 4) return Holds(bytes, image);
  const std::size_t size = std::size_t(image.info.width) * image.info.height * 4;
  if (!image.pixels || bytes.size() != size) return false;
  for (std::size_t i = 0; i < size; i += 4) {
    if (std::memcmp(bytes.data() + i, image.pixels.get() + i, 3) != 0) return false;
  }
  return true;
}

bool Has(const std::string& reasons, const char* reason) { return reasons.find(reason) != std::string::npos; }

// The tool's answer for `path` held to what the viewer's reader gives, and the fix it names run.
void CheckVerdict(const std::string& path, const std::string& answer, const std::filesystem::path& work) {
  SCOPED_TRACE(answer);
  const morvane::TgaOptions bottomFirst{morvane::TgaRowOrder::BottomFirst};
  const morvane::TgaImage picture = morvane::ReadTga(path.c_str(), bottomFirst);
  const std::string verdict = JsonField(answer, "viewer");
  const std::string reasons = JsonField(answer, "viewerReasons");
  const std::string fix = JsonField(answer, "viewerFix");
  if (!picture.pixels) {
    EXPECT_EQ(answer.find("\"viewer\""), std::string::npos);
    return;
  }
  const Shown shown = ViewerReads(path);
  if (picture.info.width == 0 || picture.info.height == 0) {
    EXPECT_EQ(verdict, "does not show it");
    return;
  }
  if (!shown.pixels) {
    EXPECT_EQ(verdict, "does not show it");
  } else if (verdict == "shows it") {
    EXPECT_TRUE(Shows(Undone(shown, picture, false, false), picture));
    EXPECT_EQ(fix, "");
    return;
  } else {
    EXPECT_EQ(verdict, "shows it wrongly");
    const bool colourMap = Has(reasons, "colour map shown as indices");
    const bool singleBytes = Has(reasons, "shown as single bytes");
    const bool cut = Has(reasons, "pixel data cut short");
    EXPECT_EQ(colourMap, picture.info.imageType == 1 || picture.info.imageType == 9);
    EXPECT_EQ(singleBytes, shown.bytesPerPixel == 1 && !colourMap && picture.info.channels != 1);
    EXPECT_EQ(cut, picture.info.status == morvane::TgaStatus::Truncated);
    // Where the pixels are the picture's, the orientation reasons must be exactly what undoes the difference
    // (a picture the same upside down gives the same rows either way).
    if (!colourMap && !singleBytes && !cut) {
      const bool flip = Has(reasons, "upside down");
      const bool mirror = Has(reasons, "mirrored");
      EXPECT_TRUE(Shows(Undone(shown, picture, flip, mirror), picture)) << "flip " << flip << ", mirror " << mirror;
      EXPECT_EQ(Has(reasons, "run-length rows come back reversed"), flip && picture.info.imageType >= 9);
      EXPECT_EQ(Has(reasons, "origin ignored"), flip && picture.info.imageType < 9);
    }
  }
  // A picture larger than convert takes gets no command: none would make a file the viewer shows.
  if (std::uint64_t(picture.info.width) * picture.info.height > std::uint64_t(16384) * 16384) {
    EXPECT_EQ(fix, "");
    return;
  }
  // The fix, run as given (into a folder of the test's own): the viewer then shows the picture.
  EXPECT_EQ(fix.rfind("morvane-tga convert ", 0), 0u);
  EXPECT_NE(fix.find(" texture.tga"), std::string::npos);
  const std::filesystem::path converted = work / "texture.tga";
  const std::string command = "'" + std::string(MORVANE_TGA_TOOL) + "'" + fix.substr(std::strlen("morvane-tga")) +
                              " >/dev/null 2>&1";
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(work);
  const int status = std::system(command.c_str());
  std::filesystem::current_path(here);
  ASSERT_EQ(status, 0) << command;
  const Shown after = ViewerReads(converted.string());
  const morvane::TgaImage written = morvane::ReadTga(converted.c_str(), bottomFirst);
  EXPECT_TRUE(Shows(Undone(after, written, false, false), written));
  // The same picture: grey and alpha is written as RGBA of that grey.
  std::vector<std::uint8_t> expected(picture.pixels.get(), picture.pixels.get() + std::size_t(picture.info.width) *
                                                                                   picture.info.height *
                                                                                   picture.info.channels);
  if (picture.info.channels == 2) {
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < expected.size(); i += 2) rgba.insert(rgba.end(), {expected[i], expected[i], expected[i], expected[i + 1]});
    expected = rgba;
  }
  EXPECT_TRUE(Holds(expected, written));
  std::filesystem::remove(converted);
}

// Small files of every kind the general reader reads, each way up and across, whole and cut.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> MadeFiles() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  struct Kind {
    const char* name;
    TgaFields fields;
    std::size_t pixelBytes;
    std::vector<std::uint8_t> colourMap;
  };
  const std::vector<Kind> kinds = {
      {"grey8", {.imageType = 3, .depth = 8}, 1, {}},
      {"grey16", {.imageType = 3, .depth = 16}, 2, {}},
      {"rgb15", {.imageType = 2, .depth = 15}, 2, {}},
      {"rgb16", {.imageType = 2, .depth = 16}, 2, {}},
      {"rgb24", {.imageType = 2, .depth = 24}, 3, {}},
      {"rgba32", {.imageType = 2, .depth = 32, .descriptor = 8}, 4, {}},
      {"cmap8", {.imageType = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 4, .colourMapEntryBits = 24}, 1,
       {0, 0, 255, 0, 255, 0, 255, 0, 0, 9, 9, 9}},
  };
  for (const Kind& kind : kinds) {
    for (const bool runLength : {false, true}) {
      for (const std::uint8_t origin : {0x00, 0x20, 0x10, 0x30}) {
        TgaFields fields = kind.fields;
        fields.width = 3;
        fields.height = 2;
        fields.descriptor = std::uint8_t(fields.descriptor | origin);
        std::vector<std::uint8_t> body = kind.colourMap;
        for (std::size_t pixel = 0; pixel < 6; ++pixel) {
          if (runLength) body.push_back(0);  // a raw packet of one pixel
          for (std::size_t b = 0; b < kind.pixelBytes; ++b) {
            // Index pixels stay within the map.
            body.push_back(std::uint8_t(kind.colourMap.empty() ? 40 * pixel + 7 * b + 1 : pixel % 4));
          }
        }
        if (runLength) fields.imageType = std::uint8_t(fields.imageType + 8);
        const std::string name = std::string(kind.name) + (runLength ? "-rle" : "-raw") + "-" + std::to_string(origin);
        files.emplace_back(name + ".tga", MakeTgaFile(fields, body));
        files.emplace_back(name + "-nofooter.tga", MakeTgaFile(fields, body, TgaFooter::NONE));
        files.emplace_back(name + "-nozero.tga", MakeTgaFile(fields, body, TgaFooter::FULL_WITHOUT_ZERO));
        // Cut by one pixel of the last row's: still more than half of the picture.
        std::vector<std::uint8_t> cut(body.begin(), body.end() - std::ptrdiff_t(kind.pixelBytes + (runLength ? 1 : 0)));
        files.emplace_back(name + "-cut.tga", MakeTgaFile(fields, cut));
      }
    }
  }
  files.emplace_back("empty.tga", MakeTgaFile({.imageType = 2, .width = 0, .height = 5, .depth = 24}, {}));
  files.emplace_back("one-row.tga", MakeTgaFile({.imageType = 10, .width = 2, .height = 1, .depth = 24}, {1, 1, 2, 3, 4, 5, 6}));
  return files;
}

TEST(ToolVerdict, IsWhatTheViewersReaderGivesAndItsFixWorks) {
  const ScratchFolder folder;
  const ScratchFolder work;
  ASSERT_FALSE(folder.path.empty());
  ASSERT_FALSE(work.path.empty());
  std::vector<std::string> files;
  for (const auto& [name, bytes] : MadeFiles()) files.push_back(folder.Write(name, bytes).string());
  // Real files too, where the shared fixtures are.
  std::size_t shared = 0;
  for (const char* corpus : {"tga-corpus", "tga-suite"}) {
    const std::filesystem::path root = std::filesystem::path(MORVANE_SHARED_FIXTURES) / corpus;
    std::error_code missing;
    for (auto it = std::filesystem::recursive_directory_iterator(root, missing);
         !missing && it != std::filesystem::recursive_directory_iterator(); ++it) {
      const std::string extension = it->path().extension().string();
      if (it->is_regular_file() && (extension == ".tga" || extension == ".TGA")) {
        files.push_back(it->path().string());
        ++shared;
      }
    }
  }
  std::sort(files.begin() + std::ptrdiff_t(files.size() - shared), files.end());
  const std::map<std::string, std::string> answers = ToolAnswers(files);
  ASSERT_EQ(answers.size(), files.size());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    CheckVerdict(file, answers.at(file), work.path);
  }
  if (shared == 0) std::printf("no shared fixtures at %s: made files only\n", MORVANE_SHARED_FIXTURES);
}

}  // namespace
