#pragma once

// Internal to the image code: the TGA header and footer, and what the viewer's reader accepts of them. Not
// installed, not exported from the library.

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane::detail {

inline constexpr std::size_t TGA_HEADER_SIZE = 18;
// "TRUEVISION-XFILE.": the signature that ends a TGA 2.0 file, followed there by a zero byte.
inline constexpr char TGA_SIGNATURE[] = "TRUEVISION-XFILE.";
// The signature and its zero: the last 18 bytes of every file the viewer's reader accepts.
inline constexpr std::size_t TGA_SIGNATURE_SIZE = sizeof(TGA_SIGNATURE);
static_assert(TGA_SIGNATURE_SIZE == 18);

// The 18-byte header, field by field.
struct TgaHeader {
  std::uint8_t idLength = 0;
  std::uint8_t colourMapType = 0;
  std::uint8_t imageType = 0;
  std::uint16_t colourMapFirst = 0;
  std::uint16_t colourMapLength = 0;
  std::uint8_t colourMapEntrySize = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t pixelDepth = 0;
  std::uint8_t descriptor = 0;
};

TgaHeader ParseTgaHeader(std::span<const std::uint8_t, TGA_HEADER_SIZE> bytes);

// Bytes of the colour map, as stored (entries rounded up to whole bytes), when the header says one follows
// the image ID (any non-zero colour-map type).
std::uint64_t ColourMapBytes(const TgaHeader& header);

// Where the pixel data starts: after the header, the image ID and the colour map.
std::uint64_t PixelDataOffset(const TgaHeader& header);

// The viewer's reader: bytes per pixel as it computes them (the depth as a signed value over 8, truncated).
int StrictBytesPerPixel(const TgaHeader& header);

// Takes the header's sizes into the out-parameters as far as the viewer's reader gets with them; true when
// the image type and the depth are accepted.
bool AcceptStrictHeader(const TgaHeader& header, std::uint16_t& width, std::uint16_t& height,
                        std::int8_t& bytesPerPixel);

}  // namespace morvane::detail
