/*
 * Decides from a TGA file's header, size and footer whether its pixels can be decoded and where
 * they lie, without touching the pixels. Two sets of rules stand side by side: a strict one that
 * yields only dimensions and bytes per pixel, and a general one that fills a GeneralTgaFile whose
 * status says whether the rest counts. On the general path the footer's length is needed first, as
 * it both shapes the verdict and bounds the pixel data. SetAlphaKind comes last, since it reads
 * the channel counts and attribute bits stored by AcceptGeneralHeader.
 */
#include "image/tga_header.h"

#include <algorithm>

namespace morvane::detail {

std::uint64_t ColourMapBytes(const TgaHeader& header) {
  if (header.colourMapType == 0) return 0;
  // Entry bits round up to whole bytes: 256 entries of 15 bits take 256 * 2 = 512 bytes.
  return std::uint64_t(header.colourMapLength) * ((header.colourMapEntrySize + 7u) / 8u);
}

std::uint64_t PixelDataOffset(const TgaHeader& header) {
  // A map counts here even when the image type does not use it, or the pixels would be read from
  // inside the map.
  return TGA_HEADER_SIZE + header.idLength + ColourMapBytes(header);
}

bool AcceptStrictHeader(const TgaHeader& header, std::uint16_t& width, std::uint16_t& height,
                        std::int8_t& bytesPerPixel) {
  // A refused type leaves the outputs untouched, while a refused depth has already written them,
  // so only the return value tells whether they hold.
  if (!StrictAcceptsType(header.imageType)) return false;
  width = header.width;
  height = header.height;
  bytesPerPixel = static_cast<std::int8_t>(StrictBytesPerPixel(header.pixelDepth));
  return StrictAcceptsDepth(header.pixelDepth);
}

std::size_t FindTgaFooter(std::span<const std::uint8_t> tail) {
  const auto endsWith = [&](std::size_t footerSize, bool withZero) {
    return tail.size() >= footerSize && EndsInTgaSignature(tail.data(), tail.size(), withZero);
  };
  // Some writers leave out the signature's zero; their footer is one byte shorter.
  if (endsWith(TGA_FOOTER_SIZE, true)) return TGA_FOOTER_SIZE;
  return endsWith(TGA_FOOTER_SIZE - 1, false) ? TGA_FOOTER_SIZE - 1 : 0;
}

namespace {

// The first of the header rules that the file fails, or Ok.
TgaStatus CheckKind(const TgaHeader& header, bool hasFooter) {
  // The footer settles what a refusal means: with one the file is a TGA of a kind not decoded,
  // without one it is taken for something else.
  const TgaStatus notDecoded = hasFooter ? TgaStatus::Unsupported : TgaStatus::NotTga;
  const std::uint8_t type = header.imageType;
  if (type == 32 || type == 33) return TgaStatus::Unsupported;
  if (!IsColourMappedType(type) && !IsTrueColourType(type) && !IsGreyType(type)) return notDecoded;
  if (header.colourMapType > 1) return notDecoded;
  const std::uint8_t depth = header.pixelDepth;
  if (IsColourMappedType(type)) {
    const bool indices = IsIndexOrGreyDepth(depth);
    const bool map = header.colourMapType == 1 && IsTrueColourDepth(header.colourMapEntrySize) && header.colourMapLength > 0;
    if (!indices || !map) return notDecoded;
  } else if (IsTrueColourType(type)) {
    if (!IsTrueColourDepth(depth)) return notDecoded;
  } else if (!IsIndexOrGreyDepth(depth)) {
    return notDecoded;
  }
  return TgaStatus::Ok;
}

// Channels of the decoded image of an accepted kind: true colour of 15 or 16 bits and maps of such entries
// give RGB.
std::uint8_t DecodedChannels(const TgaHeader& header) {
  if (IsGreyType(header.imageType)) return header.pixelDepth == 8 ? 1 : 2;
  // Indices say nothing about channels: 8-bit indices into a 32-bit map give 4, into a 16-bit map
  // 3.
  const std::uint8_t depth = IsColourMappedType(header.imageType) ? header.colourMapEntrySize : header.pixelDepth;
  return depth == 32 ? 4 : 3;
}

}  // namespace

GeneralTgaFile AcceptGeneralHeader(const std::uint8_t* headerBytes, std::uint64_t fileSize, std::size_t footerSize,
                                   const TgaOptions& options) {
  GeneralTgaFile file;
  if (headerBytes == nullptr || fileSize < TGA_HEADER_SIZE) return file;
  const TgaHeader header = ParseTgaHeader(std::span<const std::uint8_t, TGA_HEADER_SIZE>(headerBytes, TGA_HEADER_SIZE));
  file.header = header;
  TgaInfo& info = file.info;
  info.width = header.width;
  info.height = header.height;
  info.imageType = header.imageType;
  info.pixelDepth = header.pixelDepth;
  info.colourMapDepth = header.colourMapType == 1 ? header.colourMapEntrySize : 0;
  info.topFirst = (header.descriptor & TGA_TOP_FIRST) != 0;
  info.rightToLeft = (header.descriptor & TGA_RIGHT_TO_LEFT) != 0;
  info.hasFooter = footerSize != 0;
  info.attributeBits = header.descriptor & 0x0fu;

  info.status = CheckKind(header, info.hasFooter);
  if (info.status != TgaStatus::Ok) return file;
  // Without a footer, an empty image is more likely some other file than a TGA one.
  if ((header.width == 0 || header.height == 0) && !info.hasFooter) {
    info.status = TgaStatus::NotTga;
    return file;
  }
  if (options.channels > 4) {
    info.status = TgaStatus::Unsupported;
    return file;
  }
  info.fileChannels = DecodedChannels(header);
  info.channels = options.channels != 0 ? options.channels : info.fileChannels;
  // Multiplied in 64 bits, as 65535 x 65535 pixels times anything more would leave no room in 32;
  // a limit of 0 means none.
  if (options.maxPixels != 0 && std::uint64_t(header.width) * header.height > options.maxPixels) {
    info.status = TgaStatus::TooLarge;
    return file;
  }
  file.storedBytes = (header.pixelDepth + 7) / 8;
  file.colourMapOffset = TGA_HEADER_SIZE + header.idLength;
  if (IsColourMappedType(header.imageType)) file.colourMapBytes = ColourMapBytes(header);
  file.pixelDataOffset = PixelDataOffset(header);
  // A file cut short inside its map would end before its pixels start; the maximum makes that
  // range empty instead of negative.
  file.pixelDataEnd = std::max(file.pixelDataOffset, fileSize - footerSize);
  return file;
}

void SetAlphaKind(GeneralTgaFile& file, std::optional<std::uint8_t> attributeType) {
  TgaInfo& info = file.info;
  file.fileAlpha = TgaAlpha::None;
  if (info.fileChannels == 2 || info.fileChannels == 4) {
    // The extension area's word stands over the attribute bits; types 0 to 2 say the value is no alpha.
    if (attributeType == 3) {
      file.fileAlpha = TgaAlpha::Straight;
    } else if (attributeType == 4) {
      file.fileAlpha = TgaAlpha::Premultiplied;
    } else if (attributeType.has_value() && *attributeType <= 2) {
      file.fileAlpha = TgaAlpha::Undeclared;
    } else {
      // Reached without an attribute type or with one above 4.
      file.fileAlpha = info.attributeBits != 0 ? TgaAlpha::Straight : TgaAlpha::Undeclared;
    }
  }
  // Tested first, so alpha dropped from the output reports None while fileAlpha still keeps what
  // the file holds.
  if (info.channels == 1 || info.channels == 3 || info.fileChannels == 0) {
    info.alpha = TgaAlpha::None;
  } else if (file.fileAlpha == TgaAlpha::None) {
    info.alpha = TgaAlpha::Straight;  // added by the conversion, 255 everywhere
  } else {
    info.alpha = file.fileAlpha;
  }
}

}  // namespace morvane::detail
