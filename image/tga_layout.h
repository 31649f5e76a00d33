#pragma once

// Internal to the image code: how a TGA file lays out its header and its footer, byte by byte, written
// once for the readers, which parse them, and the writer, which puts them. Not installed, not exported
// from the library.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace morvane::detail {

// Little-endian fields, whatever the processor's own order.
constexpr std::uint16_t ReadUint16LE(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
constexpr std::uint32_t ReadUint32LE(const std::uint8_t* bytes) {
  return ReadUint16LE(bytes) | std::uint32_t(ReadUint16LE(bytes + 2)) << 16;
}
constexpr void PutUint16LE(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFFu);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}
constexpr void PutUint32LE(std::uint8_t* bytes, std::uint32_t value) {
  PutUint16LE(bytes, static_cast<std::uint16_t>(value & 0xFFFFu));
  PutUint16LE(bytes + 2, static_cast<std::uint16_t>(value >> 16));
}

inline constexpr std::size_t TGA_HEADER_SIZE = 18;

// Image descriptor bits: the stored rows start with the picture's top row; each runs right to left; the
// low four count the attribute (alpha) bits of a pixel.
inline constexpr std::uint8_t TGA_TOP_FIRST = 0x20;
inline constexpr std::uint8_t TGA_RIGHT_TO_LEFT = 0x10;

// Image types of the kinds this code reads and writes; a run-length kind is its raw one plus 8.
inline constexpr std::uint8_t TGA_COLOUR_MAPPED = 1;
inline constexpr std::uint8_t TGA_TRUE_COLOUR = 2;
inline constexpr std::uint8_t TGA_GREY = 3;
inline constexpr std::uint8_t TGA_RUN_LENGTH = 8;

// The 18-byte header, field by field.
struct TgaHeader {
  std::uint8_t idLength = 0;
  std::uint8_t colourMapType = 0;
  std::uint8_t imageType = 0;
  std::uint16_t colourMapFirst = 0;
  std::uint16_t colourMapLength = 0;
  std::uint8_t colourMapEntrySize = 0;
  std::uint16_t xOrigin = 0;
  std::uint16_t yOrigin = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t pixelDepth = 0;
  std::uint8_t descriptor = 0;
};

// Calls `field(offset, member)` for each field of `header` (a TgaHeader, const or not) with its offset in
// the 18 bytes: the one statement of where each field lies.
template <typename Header, typename Field>
constexpr void ForEachHeaderField(Header& header, Field field) {
  field(0, header.idLength);
  field(1, header.colourMapType);
  field(2, header.imageType);
  field(3, header.colourMapFirst);
  field(5, header.colourMapLength);
  field(7, header.colourMapEntrySize);
  field(8, header.xOrigin);
  field(10, header.yOrigin);
  field(12, header.width);
  field(14, header.height);
  field(16, header.pixelDepth);
  field(17, header.descriptor);
}

// A field of one or two bytes, read from or put at `at`.
constexpr void ReadField(const std::uint8_t* at, std::uint8_t& value) { value = at[0]; }
constexpr void ReadField(const std::uint8_t* at, std::uint16_t& value) { value = ReadUint16LE(at); }
constexpr void PutField(std::uint8_t* at, std::uint8_t value) { at[0] = value; }
constexpr void PutField(std::uint8_t* at, std::uint16_t value) { PutUint16LE(at, value); }

constexpr TgaHeader ParseTgaHeader(std::span<const std::uint8_t, TGA_HEADER_SIZE> bytes) {
  TgaHeader header;
  ForEachHeaderField(header, [&](std::size_t offset, auto& value) { ReadField(bytes.data() + offset, value); });
  return header;
}

constexpr void PutTgaHeader(const TgaHeader& header, std::span<std::uint8_t, TGA_HEADER_SIZE> bytes) {
  ForEachHeaderField(header, [&](std::size_t offset, const auto& value) { PutField(bytes.data() + offset, value); });
}

// "TRUEVISION-XFILE.": the signature that ends a TGA 2.0 file, followed there by a zero byte.
inline constexpr char TGA_SIGNATURE[] = "TRUEVISION-XFILE.";
// The signature and its zero: the last 18 bytes of every file the viewer's reader accepts.
inline constexpr std::size_t TGA_SIGNATURE_SIZE = sizeof(TGA_SIGNATURE);
static_assert(TGA_SIGNATURE_SIZE == 18);

// The footer: where the extension area and the developer area start (0: the file has none), then the
// signature and its zero.
inline constexpr std::size_t TGA_EXTENSION_OFFSET_AT = 0;
inline constexpr std::size_t TGA_DEVELOPER_OFFSET_AT = 4;
inline constexpr std::size_t TGA_SIGNATURE_AT = 8;
inline constexpr std::size_t TGA_FOOTER_SIZE = TGA_SIGNATURE_AT + TGA_SIGNATURE_SIZE;

struct TgaFooter {
  std::uint32_t extensionOffset = 0;
  std::uint32_t developerOffset = 0;
};

// Whether the `size` bytes at `bytes` end in the signature and its zero, or (`withZero` false) in the
// signature's 17 characters.
inline bool EndsInTgaSignature(const std::uint8_t* bytes, std::size_t size, bool withZero = true) {
  const std::size_t length = withZero ? TGA_SIGNATURE_SIZE : TGA_SIGNATURE_SIZE - 1;
  return size >= length && std::memcmp(bytes + size - length, TGA_SIGNATURE, length) == 0;
}

// The area offsets of a footer that starts at `bytes` (with or without the signature's zero).
constexpr TgaFooter ParseTgaFooter(const std::uint8_t* bytes) {
  return {ReadUint32LE(bytes + TGA_EXTENSION_OFFSET_AT), ReadUint32LE(bytes + TGA_DEVELOPER_OFFSET_AT)};
}

// The whole footer of TGA_FOOTER_SIZE bytes at `bytes`, the signature with its zero.
inline void PutTgaFooter(const TgaFooter& footer, std::span<std::uint8_t, TGA_FOOTER_SIZE> bytes) {
  PutUint32LE(bytes.data() + TGA_EXTENSION_OFFSET_AT, footer.extensionOffset);
  PutUint32LE(bytes.data() + TGA_DEVELOPER_OFFSET_AT, footer.developerOffset);
  std::memcpy(bytes.data() + TGA_SIGNATURE_AT, TGA_SIGNATURE, TGA_SIGNATURE_SIZE);
}

// The extension area the footer points to, field by field: where each starts within it. Texts take their
// field less one byte at most, the rest of the field zeros.
inline constexpr std::size_t TGA_EXTENSION_SIZE = 495;
inline constexpr std::size_t TGA_EXTENSION_SIZE_AT = 0;  // u16: the area's size, 495 for every area of this layout
inline constexpr std::size_t TGA_EXTENSION_AUTHOR_AT = 2;
inline constexpr std::size_t TGA_EXTENSION_TEXT_BYTES = 41;  // author, job name, software
inline constexpr std::size_t TGA_EXTENSION_COMMENTS_AT = 43;
inline constexpr std::size_t TGA_EXTENSION_COMMENT_BYTES = 81;  // each of four lines
inline constexpr std::size_t TGA_EXTENSION_SAVED_AT = 367;      // six u16: month, day, year, hour, minute, second
inline constexpr std::size_t TGA_EXTENSION_JOB_NAME_AT = 379;
inline constexpr std::size_t TGA_EXTENSION_JOB_TIME_AT = 420;  // three u16: hours, minutes, seconds
inline constexpr std::size_t TGA_EXTENSION_SOFTWARE_AT = 426;
inline constexpr std::size_t TGA_EXTENSION_SOFTWARE_VERSION_AT = 467;  // u16
inline constexpr std::size_t TGA_EXTENSION_SOFTWARE_LETTER_AT = 469;
inline constexpr std::size_t TGA_EXTENSION_KEY_COLOUR_AT = 470;  // B, G, R, A
inline constexpr std::size_t TGA_EXTENSION_ASPECT_AT = 474;      // two u16: numerator, denominator
inline constexpr std::size_t TGA_EXTENSION_GAMMA_AT = 478;       // two u16: numerator, denominator
inline constexpr std::size_t TGA_EXTENSION_COLOUR_CORRECTION_AT = 482;  // u32 offsets from the start of the file
inline constexpr std::size_t TGA_EXTENSION_POSTAGE_STAMP_AT = 486;
inline constexpr std::size_t TGA_EXTENSION_SCAN_LINE_AT = 490;
inline constexpr std::size_t TGA_EXTENSION_ATTRIBUTE_TYPE_AT = 494;
static_assert(TGA_EXTENSION_ATTRIBUTE_TYPE_AT + 1 == TGA_EXTENSION_SIZE);

// The postage stamp: its width and height, a byte each, then its pixels raw in the image's depth.
inline constexpr std::size_t TGA_POSTAGE_STAMP_SIZE_BYTES = 2;

// The developer area: a u16 count, then entries of a u16 tag, a u32 offset and a u32 size.
inline constexpr std::size_t TGA_DEVELOPER_COUNT_BYTES = 2;
inline constexpr std::size_t TGA_DEVELOPER_ENTRY_BYTES = 10;
inline constexpr std::size_t TGA_DEVELOPER_TAG_OFFSET_AT = 2;
inline constexpr std::size_t TGA_DEVELOPER_TAG_SIZE_AT = 6;

}  // namespace morvane::detail
