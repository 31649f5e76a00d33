#pragma once

// Internal to the image code: the areas a file's footer points to (the extension area with its postage
// stamp, and the developer area), read and written in the layout tga_layout.h gives them. Not installed,
// not exported from the library.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "image/tga_header.h"
#include "image/tga_layout.h"
#include "image/tga_types.h"

namespace morvane::detail {

// The largest stamp the writer makes, in each direction.
inline constexpr std::size_t POSTAGE_STAMP_MAX_SIDE = 64;

// What a footer points to (both offsets 0 when the file has no footer), and where it starts.
struct TgaFooterPlaces {
  std::uint64_t footerStart = 0;  // the file's size when it has no footer
  TgaFooter footer;
};

// The places of a file of `fileSize` bytes whose last bytes are `tail` (at least the footer's) and whose
// footer is `footerSize` bytes (0: none).
TgaFooterPlaces FooterPlaces(std::span<const std::uint8_t> tail, std::uint64_t fileSize, std::size_t footerSize);

// A file's bytes [offset, offset + count) into `out`, as far as the file holds them; returns how many.
template <typename F>
concept TgaByteReader = requires(F read, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  { read(offset, out, count) } -> std::convertible_to<std::size_t>;
};

// A file's bytes from memory, never read past its end.
struct MemoryBytes {
  const std::uint8_t* bytes;
  std::size_t size;

  std::size_t operator()(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    if (offset >= size) return 0;
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
    std::memcpy(out, bytes + offset, got);
    return got;
  }
};

// Whether the file has an extension area, and its bytes into `area` when it has: the footer points to one
// (an offset not 0), its bytes lie wholly before the footer, and its size field is at least its size. The
// one presence rule for everything that reads the area.
template <TgaByteReader Read>
bool ReadExtensionArea(const TgaFooterPlaces& places, Read&& read, std::span<std::uint8_t, TGA_EXTENSION_SIZE> area) {
  const std::uint64_t offset = places.footer.extensionOffset;
  if (offset == 0 || offset + TGA_EXTENSION_SIZE > places.footerStart) return false;
  if (read(offset, area.data(), area.size()) != area.size()) return false;
  return ReadUint16LE(area.data() + TGA_EXTENSION_SIZE_AT) >= TGA_EXTENSION_SIZE;
}

// The extension area's attribute type (what the image's alpha values are), when the file has the area.
template <TgaByteReader Read>
std::optional<std::uint8_t> ReadExtensionAttributeType(const TgaFooterPlaces& places, Read&& read) {
  std::uint8_t area[TGA_EXTENSION_SIZE];
  if (!ReadExtensionArea(places, read, area)) return std::nullopt;
  return area[TGA_EXTENSION_ATTRIBUTE_TYPE_AT];
}

// The alpha kinds of `file` (as AcceptGeneralHeader left it) from its attribute bits and its extension area's
// attribute type, which is read only where the kind depends on it.
template <TgaByteReader Read>
void FindAlphaKind(GeneralTgaFile& file, const TgaFooterPlaces& places, Read&& read) {
  std::optional<std::uint8_t> attributeType;
  if (file.NeedsAttributeType()) attributeType = ReadExtensionAttributeType(places, read);
  SetAlphaKind(file, attributeType);
}

// The fields of an extension area's bytes into `metadata` (all but hasExtensionArea and the stamp).
void ParseExtensionArea(std::span<const std::uint8_t, TGA_EXTENSION_SIZE> area, TgaMetadata& metadata);

// An extension area with the fields of `metadata`, `attributeType`, and the postage stamp at `stampOffset`
// (0: none); no colour-correction table or scan-line table.
void LayOutExtensionArea(const TgaMetadata& metadata, std::uint8_t attributeType, std::uint32_t stampOffset,
                         std::span<std::uint8_t, TGA_EXTENSION_SIZE> area);

// Where a file's postage stamp lies: present when the file has an extension area, the area points to a
// stamp, and the stamp's size bytes lie before the footer and give at least 1 x 1.
struct PostageStampPlace {
  std::uint64_t offset = 0;  // of its pixels
  std::uint8_t width = 0;
  std::uint8_t height = 0;
};
template <TgaByteReader Read>
std::optional<PostageStampPlace> FindPostageStamp(std::span<const std::uint8_t, TGA_EXTENSION_SIZE> area,
                                                  const TgaFooterPlaces& places, Read&& read) {
  const std::uint64_t offset = ReadUint32LE(area.data() + TGA_EXTENSION_POSTAGE_STAMP_AT);
  if (offset == 0 || offset + TGA_POSTAGE_STAMP_SIZE_BYTES > places.footerStart) return std::nullopt;
  std::uint8_t size[TGA_POSTAGE_STAMP_SIZE_BYTES];
  if (read(offset, size, sizeof size) != sizeof size || size[0] == 0 || size[1] == 0) return std::nullopt;
  return PostageStampPlace{offset + TGA_POSTAGE_STAMP_SIZE_BYTES, size[0], size[1]};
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
