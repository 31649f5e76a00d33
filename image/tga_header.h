#pragma once

// Internal to the image code: what each reader accepts of a file's header and footer (the viewer's reader
// and the general one), a named rule each, which the readers and the tool ask alike. Not installed, not
// exported from the library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/tga_layout.h"
#include "image/tga_types.h"

namespace morvane::detail {

// Bytes of the colour map, as stored (entries rounded up to whole bytes), when the header says one follows
// the image ID (any non-zero colour-map type).
std::uint64_t ColourMapBytes(const TgaHeader& header);

// Where the pixel data starts: after the header, the image ID and the colour map.
std::uint64_t PixelDataOffset(const TgaHeader& header);

// The viewer's reader's rules. It takes files that end in the signature with its zero; image type 0 is
// refused, types 1 to 3 are raw pixels, any other run-length packets.
inline bool StrictFooter(std::span<const std::uint8_t> last) { return EndsInTgaSignature(last.data(), last.size()); }
constexpr bool StrictAcceptsType(std::uint8_t imageType) { return imageType != 0; }
constexpr bool StrictRunLength(std::uint8_t imageType) { return imageType > TGA_GREY; }
// Bytes per pixel as it computes them: the depth as a signed value over 8, truncated.
constexpr int StrictBytesPerPixel(std::uint8_t pixelDepth) { return static_cast<std::int8_t>(pixelDepth) / 8; }
// It decodes pixels of 1, 3 or 4 bytes: depths of 8 to 15, 24 to 31 and 32 to 39 bits.
constexpr bool StrictAcceptsDepth(std::uint8_t pixelDepth) {
  const int bytes = StrictBytesPerPixel(pixelDepth);
  return bytes == 1 || bytes == 3 || bytes == 4;
}

// Takes the header's sizes into the out-parameters as far as the viewer's reader gets with them; true when
// the image type and the depth are accepted.
bool AcceptStrictHeader(const TgaHeader& header, std::uint16_t& width, std::uint16_t& height,
                        std::int8_t& bytesPerPixel);

// The general reader's rules. Of image types it decodes colour-mapped, true-colour and grey pixels, raw
// (1, 2, 3) or run-length (9, 10, 11); true colour and colour-map entries of 15, 16, 24 or 32 bits,
// colour-map indices of 8 or 16, grey of 8 or 16 (grey and alpha).
constexpr bool IsColourMappedType(std::uint8_t imageType) {
  return imageType == TGA_COLOUR_MAPPED || imageType == TGA_COLOUR_MAPPED + TGA_RUN_LENGTH;
}
constexpr bool IsTrueColourType(std::uint8_t imageType) {
  return imageType == TGA_TRUE_COLOUR || imageType == TGA_TRUE_COLOUR + TGA_RUN_LENGTH;
}
constexpr bool IsGreyType(std::uint8_t imageType) {
  return imageType == TGA_GREY || imageType == TGA_GREY + TGA_RUN_LENGTH;
}
// Of the image types it decodes, the run-length ones.
constexpr bool GeneralRunLength(std::uint8_t imageType) { return imageType > TGA_RUN_LENGTH; }
constexpr bool IsTrueColourDepth(std::uint8_t depth) {
  return depth == 15 || depth == 16 || depth == 24 || depth == 32;
}
constexpr bool IsIndexOrGreyDepth(std::uint8_t depth) { return depth == 8 || depth == 16; }

// The general reader takes the footer with or without the signature's zero: the size of the footer that
// ends a file whose last bytes (up to TGA_FOOTER_SIZE of them) are `tail`, TGA_FOOTER_SIZE, one less for a
// signature without its zero, or 0 when the file has no footer.
std::size_t FindTgaFooter(std::span<const std::uint8_t> tail);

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
  bool RunLength() const { return GeneralRunLength(header.imageType); }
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
