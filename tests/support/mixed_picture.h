#pragma once

// The picture the cut-file, recycled-memory and every-byte checks read.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/tga_writer.h"

// Runs of a few equal pixels and single ones in no predictable order, so a run-length file of it holds every
// kind of packet. No pixel byte is 0, so a zero where a pixel belongs shows, and none is 0xA5, the dirt the
// allocation checks leave in freed blocks.
inline TgaPicture MixedPicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel) {
  TgaPicture picture{width, height, std::int8_t(bytesPerPixel),
                     std::vector<std::uint8_t>(std::size_t(width) * height * bytesPerPixel)};
  std::uint32_t state = width * 7u + height + unsigned(bytesPerPixel);
  for (std::size_t at = 0; at < picture.pixels.size(); at += std::size_t(bytesPerPixel)) {
    state = state * 1664525u + 1013904223u;
    const bool repeat = at > 0 && (state >> 31) != 0;
    for (std::size_t b = 0; b < std::size_t(bytesPerPixel); ++b) {
      state = state * 1664525u + 1013904223u;
      const auto value = std::uint8_t((state >> 24) % 0xA4 + 1);
      picture.pixels[at + b] = repeat ? picture.pixels[at + b - bytesPerPixel] : value;
    }
  }
  return picture;
}
