#pragma once

// A second, deliberately plain TGA decoder that the fuzz targets and the truncation tests hold the reader
// against. It works on the whole file in memory, one byte and one pixel at a time, and says what the reader
// must return for any bytes at all:
// - no footer ("TRUEVISION-XFILE." and a zero byte as the last 18 bytes), or image type 0: none, sizes 0;
// - otherwise width, height and depth / 8 as the header holds them; a depth other than 1, 3 or 4 bytes: none;
// - pixel data starts after the image ID and the colour map (length entries of ceil(entry bits / 8) bytes)
//   and runs on into whatever follows it, the footer included;
// - a pixel value cut short by the end of the file keeps the bytes it got, 0 in the rest; a run packet
//   repeats that value; once the file is exhausted nothing more is decoded and the rest stays 0;
// - run-length images come back with their rows reversed, raw ones in stored order; bytes 0 and 2 of every
//   3- and 4-byte pixel are swapped.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "image/pixel_buffer.h"
#include "tests/support/tga_format.h"

// What the reader must give for one file. The buffer is zero outside [regionOffset, regionOffset +
// region.size()), which covers every row that the file's pixel data reaches.
struct ReferenceImage {
  bool returned = false;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::int8_t bytesPerPixel = 0;
  std::uint64_t size = 0;
  bool runLength = false;
  std::uint64_t regionOffset = 0;
  std::vector<std::uint8_t> region;
  // Pixels, in stored order from the first, whose value and packet header lie wholly in the first
  // `trustedBytes` bytes of the file (see DecodeTgaReference).
  std::uint64_t trustedPixels = 0;
};

// Index in the returned buffer of the pixel decoded as number `storedIndex` (rows reversed for run-length).
inline std::uint64_t LocateReturnedPixel(const ReferenceImage& image, std::uint64_t storedIndex) {
  if (!image.runLength) return storedIndex;
  const std::uint64_t row = storedIndex / image.width;
  return (image.height - 1 - row) * std::uint64_t(image.width) + storedIndex % image.width;
}

// Decodes `file` by the rules above. `trustedBytes` only sets ReferenceImage::trustedPixels.
inline ReferenceImage DecodeTgaReference(std::span<const std::uint8_t> file,
                                         std::uint64_t trustedBytes = std::numeric_limits<std::uint64_t>::max()) {
  ReferenceImage image;
  const std::size_t fileSize = file.size();
  if (fileSize < TGA_SIGNATURE_SIZE ||
      std::memcmp(file.data() + fileSize - TGA_SIGNATURE_SIZE, TGA_SIGNATURE, TGA_SIGNATURE_SIZE) != 0) {
    return image;
  }
  const auto at = [&](std::size_t offset) { return file[offset]; };
  if (at(2) == 0) return image;
  image.width = std::uint16_t(at(12) | at(13) << 8);
  image.height = std::uint16_t(at(14) | at(15) << 8);
  image.bytesPerPixel = std::int8_t(std::int8_t(at(16)) / 8);
  const int bpp = image.bytesPerPixel;
  if (bpp != 1 && bpp != 3 && bpp != 4) return image;

  image.returned = true;
  image.runLength = at(2) >= 4;
  image.size = std::uint64_t(image.width) * image.height * std::uint64_t(bpp);
  const std::uint64_t colourMapBytes = at(1) == 0 ? 0 : std::uint64_t(at(5) | at(6) << 8) * ((at(7) + 7) / 8);
  std::uint64_t position = 18 + std::uint64_t(at(0)) + colourMapBytes;

  // Pixels in stored order, as far as the file reaches; values cut short are padded with 0.
  const std::uint64_t total = std::uint64_t(image.width) * image.height;
  std::vector<std::uint8_t> stored;
  std::uint64_t decoded = 0;
  bool trusted = true;
  bool exhausted = false;
  // Reads one pixel value; false once not a single byte of it is left.
  const auto readValue = [&](std::array<std::uint8_t, 4>& value) {
    value = {};
    for (std::size_t b = 0; b < std::size_t(bpp) && b < value.size(); ++b) {
      if (position >= fileSize) {
        exhausted = true;
        return b > 0;
      }
      value[b] = at(position++);
    }
    return true;
  };
  const auto store = [&](const std::array<std::uint8_t, 4>& value, std::uint64_t count) {
    const std::size_t end = stored.size();
    stored.resize(end + count * bpp);
    for (std::uint64_t i = 0; i < count; ++i) std::copy_n(value.begin(), bpp, stored.begin() + end + i * bpp);
    if (trusted && position <= trustedBytes) image.trustedPixels += count;
    else trusted = false;
    decoded += count;
  };
  std::array<std::uint8_t, 4> value;
  if (!image.runLength) {
    while (decoded < total && !exhausted && readValue(value)) store(value, 1);
  } else {
    while (decoded < total && !exhausted && position < fileSize) {
      const std::uint8_t header = at(position++);
      const std::uint64_t count = std::min<std::uint64_t>((header & 0x7F) + 1, total - decoded);
      if (header & 0x80) {
        if (readValue(value)) store(value, count);
      } else {
        for (std::uint64_t i = 0; i < count && readValue(value); ++i) store(value, 1);
      }
    }
  }

  // The rows the data reaches, zero-padded to whole rows, in the order the reader returns them.
  const std::uint64_t rowBytes = std::uint64_t(image.width) * bpp;
  const std::uint64_t rows = image.width == 0 ? 0 : (decoded + image.width - 1) / image.width;
  stored.resize(rows * rowBytes, 0);
  if (image.runLength) {
    image.regionOffset = (image.height - rows) * rowBytes;
    for (std::uint64_t row = rows; row-- > 0;) {
      image.region.insert(image.region.end(), stored.begin() + row * rowBytes, stored.begin() + (row + 1) * rowBytes);
    }
  } else {
    image.region = std::move(stored);
  }
  for (std::size_t i = 0; bpp > 2 && i < image.region.size(); i += bpp) std::swap(image.region[i], image.region[i + 2]);
  return image;
}

// Empty when what the reader returned matches `expected`, otherwise what differs. Outside the expected
// region the buffer is checked for zeros in full up to `fullCheckBytes`; beyond that, in the 4 KiB at
// each end of the buffer and on either side of the region, so a lying header costs no more to check than
// to read.
inline std::string FindReaderMismatch(const ReferenceImage& expected, const std::uint8_t* pixels, std::uint16_t width,
                                      std::uint16_t height, std::int8_t bytesPerPixel,
                                      std::uint64_t fullCheckBytes = std::uint64_t(64) << 20) {
  const auto sizes = [](std::uint16_t w, std::uint16_t h, int b) {
    return std::to_string(w) + " x " + std::to_string(h) + " x " + std::to_string(b);
  };
  if (width != expected.width || height != expected.height || bytesPerPixel != expected.bytesPerPixel) {
    return "sizes " + sizes(width, height, bytesPerPixel) + ", expected " +
           sizes(expected.width, expected.height, expected.bytesPerPixel);
  }
  if ((pixels != nullptr) != expected.returned) {
    return pixels != nullptr ? "a buffer where none was expected" : "none where a buffer was expected";
  }
  if (pixels == nullptr) return {};
  const std::uint64_t regionEnd = expected.regionOffset + expected.region.size();
  const auto describe = [&](std::uint64_t offset, int want) {
    return "byte " + std::to_string(offset) + " of " + std::to_string(expected.size) + " is " +
           std::to_string(pixels[offset]) + ", expected " + std::to_string(want);
  };
  // Zeros in [begin, end) outside the region, the region's bytes inside it.
  const auto checkRange = [&](std::uint64_t begin, std::uint64_t end) -> std::string {
    end = std::min(end, expected.size);
    if (begin >= end) return {};
    const std::uint64_t inBegin = std::clamp(expected.regionOffset, begin, end);
    const std::uint64_t inEnd = std::clamp(regionEnd, begin, end);
    for (const auto& [from, to] : {std::pair{begin, inBegin}, std::pair{inEnd, end}}) {
      const std::uint8_t* nonZero = std::find_if(pixels + from, pixels + to, [](std::uint8_t b) { return b != 0; });
      if (nonZero != pixels + to) return describe(std::uint64_t(nonZero - pixels), 0);
    }
    if (inBegin == inEnd) return {};
    const std::uint8_t* want = expected.region.data() + (inBegin - expected.regionOffset);
    const auto [got, _] = std::mismatch(pixels + inBegin, pixels + inEnd, want);
    if (got != pixels + inEnd) return describe(std::uint64_t(got - pixels), want[got - (pixels + inBegin)]);
    return {};
  };
  if (expected.size <= fullCheckBytes) return checkRange(0, expected.size);
  constexpr std::uint64_t MARGIN = 4096;
  const std::uint64_t before = expected.regionOffset > MARGIN ? expected.regionOffset - MARGIN : 0;
  for (const auto& [begin, end] : {std::pair{std::uint64_t(0), MARGIN}, std::pair{before, regionEnd + MARGIN},
                                   std::pair{expected.size > MARGIN ? expected.size - MARGIN : 0, expected.size}}) {
    if (std::string mismatch = checkRange(begin, end); !mismatch.empty()) return mismatch;
  }
  return {};
}

// As FindReaderMismatch, where none (with the header's sizes) is also right when the machine cannot give
// the buffer that the header asks for.
inline std::string FindReaderMismatchOrNoMemory(const ReferenceImage& expected, const std::uint8_t* pixels,
                                                std::uint16_t width, std::uint16_t height, std::int8_t bytesPerPixel,
                                                std::uint64_t fullCheckBytes = std::uint64_t(64) << 20) {
  if (expected.returned && pixels == nullptr && !AllocatePixelBuffer(expected.size)) {
    ReferenceImage refused = expected;
    refused.returned = false;
    return FindReaderMismatch(refused, nullptr, width, height, bytesPerPixel);
  }
  return FindReaderMismatch(expected, pixels, width, height, bytesPerPixel, fullCheckBytes);
}
