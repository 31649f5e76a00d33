#pragma once

// Operations that build a new pixel buffer with another number of channels from an existing one. Both read
// bytesPerPixel on entry and overwrite it only once the new buffer is filled. A luminance byte is the low 8 bits
// of the sum of three terms; each term is pixel byte k times weightk, formed in double, truncated toward zero
// and cut to its low 8 bits, or 0 where that product is not finite or lies outside the signed 64-bit range.

#include <cstdint>

#include "pixel_buffer.h"

// Returns each pixel without byte `channel` and consumes `pixels` (freed, bytesPerPixel lowered by one); refuses with none, touching nothing, a channel outside the pixel, a null input holding pixels, or no memory.
// Precondition: `pixels` holds width * height * bytesPerPixel bytes.
MORVANE_API PixelBuffer RemovePixelChannel(PixelBuffer& pixels, std::uint16_t width, std::uint16_t height,
                                           std::int8_t& bytesPerPixel, std::int8_t channel);

// Returns luminance pixels from 3-byte ones (1 byte out) or luminance-alpha from 4-byte ones (2 out, alpha copied) and sets bytesPerPixel, leaving `pixels` the caller's; refuses with none, touching nothing, other depths, a null input holding pixels, or no memory.
// Precondition: `pixels` holds width * height * bytesPerPixel bytes.
MORVANE_API PixelBuffer ConvertToLuminance(const std::uint8_t* pixels, std::uint16_t width, std::uint16_t height,
                                           std::int8_t& bytesPerPixel, float weight0, float weight1, float weight2);
