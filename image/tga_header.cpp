#include "image/tga_header.h"

#include <algorithm>
#include <cstring>

namespace morvane::detail {

namespace {

std::uint16_t ReadUint16LE(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t ReadUint32LE(const std::uint8_t* bytes) {
  return std::uint32_t(ReadUint16LE(bytes)) | std::uint32_t(ReadUint16LE(bytes + 2)) << 16;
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

std::size_t FindTgaFooter(std::span<const std::uint8_t> tail) {
  constexpr std::size_t SIGNATURE_CHARS = TGA_SIGNATURE_SIZE - 1;
  const auto endsWith = [&](std::size_t footerSize, std::size_t signatureBytes) {
    return tail.size() >= footerSize &&
           std::memcmp(tail.data() + tail.size() - signatureBytes, TGA_SIGNATURE, signatureBytes) == 0;
  };
  // Some writers leave out the signature's zero; their footer is one byte shorter.
  if (endsWith(TGA_FOOTER_SIZE, TGA_SIGNATURE_SIZE)) return TGA_FOOTER_SIZE;
  return endsWith(TGA_FOOTER_SIZE - 1, SIGNATURE_CHARS) ? TGA_FOOTER_SIZE - 1 : 0;
}

namespace {

bool IsColourMapped(std::uint8_t imageType) { return imageType == 1 || imageType == 9; }
bool IsTrueColour(std::uint8_t imageType) { return imageType == 2 || imageType == 10; }
bool IsGrey(std::uint8_t imageType) { return imageType == 3 || imageType == 11; }

bool IsKnownDepth(std::uint8_t depth) { return depth == 15 || depth == 16 || depth == 24 || depth == 32; }

// The first of the header rules that the file fails, or Ok.
TgaStatus CheckKind(const TgaHeader& header, bool hasFooter) {
  const TgaStatus notDecoded = hasFooter ? TgaStatus::Unsupported : TgaStatus::NotTga;
  const std::uint8_t type = header.imageType;
  if (type == 32 || type == 33) return TgaStatus::Unsupported;
  if (!IsColourMapped(type) && !IsTrueColour(type) && !IsGrey(type)) return notDecoded;
  if (header.colourMapType > 1) return notDecoded;
  const std::uint8_t depth = header.pixelDepth;
  if (IsColourMapped(type)) {
    const bool indices = depth == 8 || depth == 16;
    const bool map = header.colourMapType == 1 && IsKnownDepth(header.colourMapEntrySize) && header.colourMapLength > 0;
    if (!indices || !map) return notDecoded;
  } else if (IsTrueColour(type)) {
    if (!IsKnownDepth(depth)) return notDecoded;
  } else if (depth != 8 && depth != 16) {
    return notDecoded;
  }
  return TgaStatus::Ok;
}

// Channels of the decoded image of an accepted kind: true colour of 15 or 16 bits and maps of such entries
// give RGB.
std::uint8_t DecodedChannels(const TgaHeader& header) {
  if (IsGrey(header.imageType)) return header.pixelDepth == 8 ? 1 : 2;
  const std::uint8_t depth = IsColourMapped(header.imageType) ? header.colourMapEntrySize : header.pixelDepth;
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
  info.topFirst = (header.descriptor & 0x20u) != 0;
  info.rightToLeft = (header.descriptor & 0x10u) != 0;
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
  if (options.maxPixels != 0 && std::uint64_t(header.width) * header.height > options.maxPixels) {
    info.status = TgaStatus::TooLarge;
    return file;
  }
  file.storedBytes = (header.pixelDepth + 7) / 8;
  file.colourMapOffset = TGA_HEADER_SIZE + header.idLength;
  if (IsColourMapped(header.imageType)) file.colourMapBytes = ColourMapBytes(header);
  file.pixelDataOffset = PixelDataOffset(header);
  file.pixelDataEnd = std::max(file.pixelDataOffset, fileSize - footerSize);
  return file;
}

std::optional<std::uint8_t> ReadAttributeType(std::span<const std::uint8_t> footer, std::uint64_t footerStart,
                                              const FileBytesReader& file) {
  if (footer.size() < 4) return std::nullopt;
  const std::uint64_t offset = ReadUint32LE(footer.data());
  if (offset == 0 || offset > footerStart || footerStart - offset < EXTENSION_BYTES_WITH_ATTRIBUTE_TYPE) {
    return std::nullopt;
  }
  std::uint8_t size[EXTENSION_SIZE_BYTES] = {};
  std::uint8_t type = 0;
  if (file.read(file.context, offset, size, sizeof size) != sizeof size ||
      ReadUint16LE(size) < EXTENSION_BYTES_WITH_ATTRIBUTE_TYPE ||
      file.read(file.context, offset + ATTRIBUTE_TYPE_OFFSET, &type, 1) != 1) {
    return std::nullopt;
  }
  return type;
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
      file.fileAlpha = info.attributeBits != 0 ? TgaAlpha::Straight : TgaAlpha::Undeclared;
    }
  }
  if (info.channels == 1 || info.channels == 3 || info.fileChannels == 0) {
    info.alpha = TgaAlpha::None;
  } else if (file.fileAlpha == TgaAlpha::None) {
    info.alpha = TgaAlpha::Straight;  // added by the conversion, 255 everywhere
  } else {
    info.alpha = file.fileAlpha;
  }
}

}  // namespace morvane::detail
