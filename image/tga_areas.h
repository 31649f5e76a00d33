#pragma once

// Internal to the image code: the areas a file's footer points to (the extension area with its postage
// stamp, and the developer area), laid out once for the readers and the writer. Not installed, not exported
// from the library.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/tga.h"

namespace morvane::detail {

// The footer's two area offsets, before its signature.
inline constexpr std::size_t FOOTER_EXTENSION_OFFSET = 0;
inline constexpr std::size_t FOOTER_DEVELOPER_OFFSET = 4;

// The extension area, field by field: where each starts within it. Texts take their field less one byte
// at most, the rest of the field zeros.
inline constexpr std::size_t EXTENSION_AREA_BYTES = 495;
inline constexpr std::size_t EXTENSION_SIZE = 0;  // u16: the area's size, 495 for every area of this layout
inline constexpr std::size_t EXTENSION_AUTHOR = 2;
inline constexpr std::size_t EXTENSION_TEXT_BYTES = 41;  // author, job name, software
inline constexpr std::size_t EXTENSION_COMMENTS = 43;
inline constexpr std::size_t EXTENSION_COMMENT_BYTES = 81;  // each of four lines
inline constexpr std::size_t EXTENSION_SAVED = 367;         // six u16: month, day, year, hour, minute, second
inline constexpr std::size_t EXTENSION_JOB_NAME = 379;
inline constexpr std::size_t EXTENSION_JOB_TIME = 420;  // three u16: hours, minutes, seconds
inline constexpr std::size_t EXTENSION_SOFTWARE = 426;
inline constexpr std::size_t EXTENSION_SOFTWARE_VERSION = 467;  // u16
inline constexpr std::size_t EXTENSION_SOFTWARE_LETTER = 469;
inline constexpr std::size_t EXTENSION_KEY_COLOUR = 470;  // B, G, R, A
inline constexpr std::size_t EXTENSION_ASPECT = 474;      // two u16: numerator, denominator
inline constexpr std::size_t EXTENSION_GAMMA = 478;       // two u16: numerator, denominator
inline constexpr std::size_t EXTENSION_COLOUR_CORRECTION = 482;  // u32 offsets from the start of the file
inline constexpr std::size_t EXTENSION_POSTAGE_STAMP = 486;
inline constexpr std::size_t EXTENSION_SCAN_LINE = 490;
inline constexpr std::size_t EXTENSION_ATTRIBUTE_TYPE = 494;
static_assert(EXTENSION_ATTRIBUTE_TYPE + 1 == EXTENSION_AREA_BYTES);

// The postage stamp: its width and height, a byte each, then its pixels raw.
inline constexpr std::size_t POSTAGE_STAMP_SIZE_BYTES = 2;
// The largest stamp the writer makes, in each direction.
inline constexpr std::size_t POSTAGE_STAMP_MAX_SIDE = 64;

// The developer area: a u16 count, then entries of a u16 tag, a u32 offset and a u32 size.
inline constexpr std::size_t DEVELOPER_COUNT_BYTES = 2;
inline constexpr std::size_t DEVELOPER_ENTRY_BYTES = 10;

inline std::uint16_t LoadUint16LE(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline std::uint32_t LoadUint32LE(const std::uint8_t* bytes) {
  return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
         std::uint32_t(bytes[3]) << 24;
}
inline void StoreUint16LE(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void StoreUint32LE(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// What a footer points to, and where it starts.
struct TgaFooterPlaces {
  std::uint64_t footerStart = 0;  // the file's size when it has no footer
  std::uint32_t extensionOffset = 0;  // 0 also when the file has no footer
  std::uint32_t developerOffset = 0;
};

// The places of a file of `fileSize` bytes whose last bytes are `tail` (at least the footer's) and whose
// footer is `footerSize` bytes (0: none).
TgaFooterPlaces FooterPlaces(std::span<const std::uint8_t> tail, std::uint64_t fileSize, std::size_t footerSize);

// A file's bytes [offset, offset + count) into `out`, as far as the file holds them; returns how many.
template <typename F>
concept TgaByteReader = requires(F read, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  { read(offset, out, count) } -> std::convertible_to<std::size_t>;
};

// Whether the file has an extension area, and its bytes into `area` when it has: the footer points to one
// (an offset not 0), its bytes lie wholly before the footer, and its size field is at least its size. The
// one presence rule for everything that reads the area.
template <TgaByteReader Read>
bool ReadExtensionArea(const TgaFooterPlaces& places, Read&& read, std::span<std::uint8_t, EXTENSION_AREA_BYTES> area) {
  const std::uint64_t offset = places.extensionOffset;
  if (offset == 0 || offset + EXTENSION_AREA_BYTES > places.footerStart) return false;
  if (read(offset, area.data(), area.size()) != area.size()) return false;
  return LoadUint16LE(area.data() + EXTENSION_SIZE) >= EXTENSION_AREA_BYTES;
}

// The extension area's attribute type (what the image's alpha values are), when the file has the area.
template <TgaByteReader Read>
std::optional<std::uint8_t> ReadExtensionAttributeType(const TgaFooterPlaces& places, Read&& read) {
  std::uint8_t area[EXTENSION_AREA_BYTES];
  if (!ReadExtensionArea(places, read, area)) return std::nullopt;
  return area[EXTENSION_ATTRIBUTE_TYPE];
}

// The fields of an extension area's bytes into `metadata` (all but hasExtensionArea and the stamp).
void ParseExtensionArea(std::span<const std::uint8_t, EXTENSION_AREA_BYTES> area, TgaMetadata& metadata);

// An extension area with the fields of `metadata`, `attributeType`, and the postage stamp at `stampOffset`
// (0: none); no colour-correction table or scan-line table.
void LayOutExtensionArea(const TgaMetadata& metadata, std::uint8_t attributeType, std::uint32_t stampOffset,
                         std::span<std::uint8_t, EXTENSION_AREA_BYTES> area);

// Where a file's postage stamp lies: present when the file has an extension area, the area points to a
// stamp, and the stamp's size bytes lie before the footer and give at least 1 x 1.
struct PostageStampPlace {
  std::uint64_t offset = 0;  // of its pixels
  std::uint8_t width = 0;
  std::uint8_t height = 0;
};
template <TgaByteReader Read>
std::optional<PostageStampPlace> FindPostageStamp(std::span<const std::uint8_t, EXTENSION_AREA_BYTES> area,
                                                  const TgaFooterPlaces& places, Read&& read) {
  const std::uint64_t offset = LoadUint32LE(area.data() + EXTENSION_POSTAGE_STAMP);
  if (offset == 0 || offset + POSTAGE_STAMP_SIZE_BYTES > places.footerStart) return std::nullopt;
  std::uint8_t size[POSTAGE_STAMP_SIZE_BYTES];
  if (read(offset, size, sizeof size) != sizeof size || size[0] == 0 || size[1] == 0) return std::nullopt;
  return PostageStampPlace{offset + POSTAGE_STAMP_SIZE_BYTES, size[0], size[1]};
}

// The postage stamp's size for a picture of `width` x `height`: reduced by the smallest whole factor that
// brings both sides to at most 64, each side rounded up. The factor goes to `step`.
struct PostageStampSize {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t step = 1;
};
PostageStampSize PostageStampSizeFor(std::size_t width, std::size_t height);

}  // namespace morvane::detail
