#include "image/tga_header.h"

namespace morvane::detail {

namespace {

std::uint16_t ReadUint16LE(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

TgaHeader ParseTgaHeader(std::span<const std::uint8_t, TGA_HEADER_SIZE> bytes) {
  TgaHeader header;
  header.idLength = bytes[0];
  header.colourMapType = bytes[1];
  header.imageType = bytes[2];
  header.colourMapFirst = ReadUint16LE(&bytes[3]);
  header.colourMapLength = ReadUint16LE(&bytes[5]);
  header.colourMapEntrySize = bytes[7];
  header.width = ReadUint16LE(&bytes[12]);
  header.height = ReadUint16LE(&bytes[14]);
  header.pixelDepth = bytes[16];
  header.descriptor = bytes[17];
  return header;
}

std::uint64_t ColourMapBytes(const TgaHeader& header) {
  if (header.colourMapType == 0) return 0;
  return std::uint64_t(header.colourMapLength) * ((header.colourMapEntrySize + 7u) / 8u);
}

std::uint64_t PixelDataOffset(const TgaHeader& header) {
  return TGA_HEADER_SIZE + header.idLength + ColourMapBytes(header);
}

int StrictBytesPerPixel(const TgaHeader& header) { return static_cast<std::int8_t>(header.pixelDepth) / 8; }

bool AcceptStrictHeader(const TgaHeader& header, std::uint16_t& width, std::uint16_t& height,
                        std::int8_t& bytesPerPixel) {
  if (header.imageType == 0) return false;
  width = header.width;
  height = header.height;
  bytesPerPixel = static_cast<std::int8_t>(StrictBytesPerPixel(header));
  return bytesPerPixel == 1 || bytesPerPixel == 3 || bytesPerPixel == 4;
}

}  // namespace morvane::detail
