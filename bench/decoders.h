#pragma once

// The two decoders the benchmarks compare, ReadTgaImage and stb_image, and a check that both give a
// benchmark picture's pixels, so that what is timed is a real decode.

#include <stb/stb_image.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/tga_files.h"
#include "image/pixel_buffer.h"
#include "image/tga_reader.h"

struct StbFree {
  void operator()(stbi_uc* pixels) const noexcept { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

// req_comp 0: stb returns the stored depth, so both decoders deliver the same bytes.
inline StbPixels LoadWithStb(const std::string& path, int& width, int& height, int& channels) {
  return StbPixels(stbi_load(path.c_str(), &width, &height, &channels, 0));
}

// Reads `path`, written from `picture` with `encoding`, with both decoders; returns the name of the first
// that does not give the picture's size and pixels, or null when both do.
inline const char* DecoderGivingOtherPixels(const std::string& path, const TgaPicture& picture,
                                            TgaEncoding encoding) {
  const std::vector<std::uint8_t> expected = ExpectedReaderPixels(picture, encoding);
  std::uint16_t width = 0, height = 0;
  std::int8_t depth = 0;
  const PixelBuffer ours = ReadTgaImage(path.c_str(), width, height, depth);
  if (!ours || width != picture.width || height != picture.height || depth != picture.bytesPerPixel ||
      std::memcmp(ours.get(), expected.data(), expected.size()) != 0) {
    return "ReadTgaImage";
  }
  // stb keeps the stored row order (top-left origin), which the reader reverses for run-length files.
  int stbWidth = 0, stbHeight = 0, stbChannels = 0;
  const StbPixels theirs = LoadWithStb(path, stbWidth, stbHeight, stbChannels);
  if (!theirs || stbWidth != picture.width || stbHeight != picture.height || stbChannels != picture.bytesPerPixel ||
      std::memcmp(theirs.get(), picture.pixels.data(), picture.pixels.size()) != 0) {
    return "stbi_load";
  }
  return nullptr;
}
