#pragma once

// Shared by the GL tests: the pictures they write, and where they write them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/scratch_folder.h"
#include "tests/support/tga_writer.h"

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
