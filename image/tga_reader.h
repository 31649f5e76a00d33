#pragma once

// TGA 2.0 reader. What it accepts:
// - files that end in the TGA 2.0 footer ("TRUEVISION-XFILE." and a zero byte); older TGA files are refused;
// - image types 1 to 3 as raw pixels, 4 and above as run-length packets; type 0 is refused;
// - pixel depths 8 to 15, 24 to 31 and 32 to 39 bits, read as 1, 3 and 4 bytes per pixel; others are refused;
// - origin bits are ignored: raw images keep their stored row order, run-length images come back with
//   their rows reversed; colour maps are skipped, so colour-mapped files give their indices;
// - 3- and 4-byte pixels come back red, green, blue (then alpha); pixels the file does not supply are 0.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pixel_buffer.h"

// Returns the image in `path`, or none when it cannot be opened or is refused. The out-parameters are
// zeroed first, then take the header's values as they are read, so a refusal leaves what was read by then.
MORVANE_API PixelBuffer ReadTgaImage(const char* path, std::uint16_t& width, std::uint16_t& height,
                                     std::int8_t& bytesPerPixel);

// Same as ReadTgaImage on a stream already open for binary reading (seekable); the stream stays open.
MORVANE_API PixelBuffer ReadTgaStream(std::FILE* file, std::uint16_t& width, std::uint16_t& height,
                                      std::int8_t& bytesPerPixel);

// Same as ReadTgaImage on the `size` bytes at `bytes`, which hold a whole TGA file (the caller's; only
// read, never past bytes + size). Null `bytes` or a size too small for the footer: refused.
MORVANE_API PixelBuffer ReadTgaMemory(const std::uint8_t* bytes, std::size_t size, std::uint16_t& width,
                                      std::uint16_t& height, std::int8_t& bytesPerPixel);

// What ReadTgaImage would report for the file at `path` without reading its pixel data: true when the
// footer, the image type and the depth are accepted; the out-parameters as ReadTgaImage leaves them
// (zeroed first, then the header's values as read), accepted or not.
MORVANE_API bool ReadTgaInfo(const char* path, std::uint16_t& width, std::uint16_t& height,
                             std::int8_t& bytesPerPixel);

// The same for a whole TGA file in memory.
MORVANE_API bool ReadTgaMemoryInfo(const std::uint8_t* bytes, std::size_t size, std::uint16_t& width,
                                   std::uint16_t& height, std::int8_t& bytesPerPixel);

// Reverses the order of the rows of `pixels` in place; a height below 2 or a width of 0 leaves it as it is.
// Precondition: bytesPerPixel > 0 and `pixels` holds width * height * bytesPerPixel bytes.
MORVANE_API void ReverseImageRows(std::uint8_t* pixels, std::uint16_t width, std::uint16_t height,
                                  std::int8_t bytesPerPixel);
