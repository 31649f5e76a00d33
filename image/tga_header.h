#pragma once

// Internal to the image code: the TGA header and footer, and what each reader accepts of them (the viewer's
// reader and the general one). Not installed, not exported from the library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/tga.h"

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

// The general reader's footer: two area offsets and the signature, with or without its zero.
inline constexpr std::size_t TGA_FOOTER_SIZE = 8 + TGA_SIGNATURE_SIZE;

// The size of the footer that ends a file whose last bytes (up to TGA_FOOTER_SIZE of them) are `tail`:
// TGA_FOOTER_SIZE, one less for a signature without its zero, or 0 when the file has no footer.
std::size_t FindTgaFooter(std::span<const std::uint8_t> tail);

// The extension area that the footer's first four bytes (its offset, little-endian; 0 for none) point to:
// its first two bytes give its size, and the attribute type, which says what a pixel's alpha value is, is
// its byte ATTRIBUTE_TYPE_OFFSET. An area too small to hold it says nothing of alpha.
inline constexpr std::size_t EXTENSION_SIZE_BYTES = 2;
inline constexpr std::size_t ATTRIBUTE_TYPE_OFFSET = 494;
inline constexpr std::size_t EXTENSION_BYTES_WITH_ATTRIBUTE_TYPE = ATTRIBUTE_TYPE_OFFSET + 1;

// Reads up to `count` bytes of a file from `offset` into `out`; returns how many it read.
struct FileBytesReader {
  std::size_t (*read)(void* context, std::uint64_t offset, std::uint8_t* out, std::size_t count) = nullptr;
  void* context = nullptr;
};

// The extension area's attribute type of a file whose footer (of `footerSize` bytes, 0 for none) starts at
// `footerStart` with `footer`: none unless the footer gives an extension area whose size is at least
// EXTENSION_BYTES_WITH_ATTRIBUTE_TYPE and which lies wholly before the footer.
std::optional<std::uint8_t> ReadAttributeType(std::span<const std::uint8_t> footer, std::uint64_t footerStart,
                                              const FileBytesReader& file);

// What the general reader makes of a file: its report and where its parts lie.
struct GeneralTgaFile {
  TgaInfo info;
  TgaHeader header;
  std::uint64_t colourMapOffset = 0;
  std::uint64_t colourMapBytes = 0;   // of a colour-mapped file; 0 for any other (its map is only skipped)
  std::uint64_t pixelDataOffset = 0;
  std::uint64_t pixelDataEnd = 0;     // the footer's start, or the end of the file; never below the offset
  int storedBytes = 0;                // bytes per stored pixel or colour-map index
  TgaAlpha fileAlpha = TgaAlpha::None;  // what the file says of the decoded image's alpha, before any conversion

  bool Accepted() const { return info.status == TgaStatus::Ok; }
  bool RunLength() const { return header.imageType >= 9; }
  std::uint64_t Pixels() const { return std::uint64_t(info.width) * info.height; }
  std::uint64_t PixelDataHeld() const { return pixelDataEnd - pixelDataOffset; }
  // The alpha kind depends on the extension area's attribute type (SetAlphaKind).
  bool NeedsAttributeType() const {
    return info.hasFooter && (info.fileChannels == 2 || info.fileChannels == 4);
  }
  // Alpha the file does not declare reaches the delivered image, so TgaOptions::undeclaredAlpha applies to it.
  bool UndeclaredAlphaDelivered() const {
    return fileAlpha == TgaAlpha::Undeclared && (info.channels == 2 || info.channels == 4);
  }
};

// Applies the general reader's header rules to a file of `fileSize` bytes whose first bytes are `headerBytes`
// (none when the file is shorter than a header) and whose footer is `footerSize` bytes. info.status is Ok
// when the file is to be decoded (Truncated is left to the decode), otherwise the refusal.
GeneralTgaFile AcceptGeneralHeader(const std::uint8_t* headerBytes, std::uint64_t fileSize, std::size_t footerSize,
                                   const TgaOptions& options);

// Sets the alpha kinds of `file` (as AcceptGeneralHeader left it) from its attribute bits and its extension
// area's `attributeType` (none when absent): fileAlpha for the decoded image, info.alpha for the delivered one.
void SetAlphaKind(GeneralTgaFile& file, std::optional<std::uint8_t> attributeType);

}  // namespace morvane::detail
