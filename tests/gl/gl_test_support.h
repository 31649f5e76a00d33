#pragma once

// Shared by the GL tests: a private folder for the files a test writes, and the pictures it writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "tools/tga_writer.h"

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
struct ScratchFolder {
  std::filesystem::path path;

  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-gl-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// A picture whose every byte differs from its neighbours (so a skewed or mis-strided upload shows),
// with alpha never 255 (so a dropped alpha channel shows).
inline TgaPicture MakeVariedPicture(std::uint16_t width, std::uint16_t height, std::int8_t bytesPerPixel) {
  TgaPicture picture{width, height, bytesPerPixel, {}};
  const std::size_t size = std::size_t(width) * height * static_cast<std::size_t>(bytesPerPixel);
  for (std::size_t i = 0; i < size; ++i) {
    auto byte = static_cast<std::uint8_t>((i * 37 + 11) % 251);
    if (bytesPerPixel == 4 && i % 4 == 3) byte = static_cast<std::uint8_t>(byte % 200);
    picture.pixels.push_back(byte);
  }
  return picture;
}

// Writes `picture` as a raw TGA file in `folder` and returns its path.
inline std::string WriteTgaInto(const ScratchFolder& folder, const std::string& name, const TgaPicture& picture,
                                bool runLength = false) {
  const std::string path = (folder.path / name).string();
  EXPECT_TRUE(WriteBytesToFile(path, EncodeTga(picture, runLength))) << path;
  return path;
}
