#pragma once

// What ReadTgaImage gives for a file, copied out, and the row flip the expectations need.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "image/tga_reader.h"

using Bytes = std::vector<std::uint8_t>;

struct ReadResult {
  bool accepted = false;
  // Not what any header holds, so a field the reader forgot to write shows.
  std::uint16_t width = 0xAAAA;
  std::uint16_t height = 0xAAAA;
  std::int8_t bytesPerPixel = 0x55;
  Bytes pixels;
};

inline ReadResult ReadWholeImage(const std::filesystem::path& file) {
  ReadResult result;
  const PixelBuffer buffer = ReadTgaImage(file.c_str(), result.width, result.height, result.bytesPerPixel);
  result.accepted = buffer != nullptr;
  if (buffer) {
    const std::uint64_t size = PixelBufferSize(result.width, result.height, result.bytesPerPixel);
    result.pixels.assign(buffer.get(), buffer.get() + size);
  }
  return result;
}

inline Bytes RowsReversed(const Bytes& pixels, std::size_t rowBytes) {
  Bytes reversed;
  for (std::size_t row = pixels.size() / rowBytes; row-- > 0;) {
    reversed.insert(reversed.end(), pixels.begin() + row * rowBytes, pixels.begin() + (row + 1) * rowBytes);
  }
  return reversed;
}
