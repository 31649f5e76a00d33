#pragma once

// What the reader gives for a file, copied out, and the row flip the expectations need.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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
  Bytes pixels;        // the buffer's width * height * bytesPerPixel bytes, copied out
  PixelBuffer buffer;  // the buffer as returned, where it is kept instead (lying headers claim gigabytes)
};

enum class Pixels { COPY, KEEP_BUFFER };

// Fills `result` from what the reader returned into its out-parameters.
inline void TakeBuffer(ReadResult& result, PixelBuffer buffer, Pixels pixels) {
  result.accepted = buffer != nullptr;
  if (buffer && pixels == Pixels::COPY) {
    const std::uint64_t size = PixelBufferSize(result.width, result.height, result.bytesPerPixel);
    result.pixels.assign(buffer.get(), buffer.get() + size);
  } else {
    result.buffer = std::move(buffer);
  }
}

// Reads the file at `file` by its name.
inline ReadResult ReadWholeImage(const std::filesystem::path& file, Pixels pixels = Pixels::COPY) {
  ReadResult result;
  PixelBuffer buffer = ReadTgaImage(file.c_str(), result.width, result.height, result.bytesPerPixel);
  TakeBuffer(result, std::move(buffer), pixels);
  return result;
}

// What reads an open stream: ReadTgaStream, or an entry of the same shape.
using StreamReader = PixelBuffer (*)(std::FILE*, std::uint16_t&, std::uint16_t&, std::int8_t&);

// Reads `bytes` as an open stream.
inline ReadResult ReadFromMemory(Bytes bytes, Pixels pixels = Pixels::COPY, StreamReader reader = ReadTgaStream) {
  ReadResult result;
  bytes.reserve(1);  // fmemopen wants a buffer even for an empty file
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "fmemopen failed";
    return result;
  }
  PixelBuffer buffer = reader(file, result.width, result.height, result.bytesPerPixel);
  std::fclose(file);
  TakeBuffer(result, std::move(buffer), pixels);
  return result;
}

inline Bytes RowsReversed(const Bytes& pixels, std::size_t rowBytes) {
  Bytes reversed;
  for (std::size_t row = pixels.size() / rowBytes; row-- > 0;) {
    reversed.insert(reversed.end(), pixels.begin() + row * rowBytes, pixels.begin() + (row + 1) * rowBytes);
  }
  return reversed;
}
