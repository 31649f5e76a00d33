#include "image/tga_areas.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace morvane::detail {

namespace {

// A text field's bytes up to its first zero, at most the field's size less one.
std::string LoadText(const std::uint8_t* field, std::size_t fieldBytes) {
  const std::uint8_t* end = std::find(field, field + fieldBytes - 1, 0);
  return std::string(reinterpret_cast<const char*>(field), static_cast<std::size_t>(end - field));
}

// The text into its field, zero-padded; the caller has checked that it fits.
void StoreText(std::uint8_t* field, std::size_t fieldBytes, const std::string& text) {
  std::memset(field, 0, fieldBytes);
  std::memcpy(field, text.data(), std::min(text.size(), fieldBytes - 1));
}

}  // namespace

TgaFooterPlaces FooterPlaces(std::span<const std::uint8_t> tail, std::uint64_t fileSize, std::size_t footerSize) {
  TgaFooterPlaces places;
  places.footerStart = fileSize - footerSize;
  if (footerSize == 0) return places;
  const std::uint8_t* footer = tail.data() + tail.size() - footerSize;
  places.extensionOffset = LoadUint32LE(footer + FOOTER_EXTENSION_OFFSET);
  places.developerOffset = LoadUint32LE(footer + FOOTER_DEVELOPER_OFFSET);
  return places;
}

void ParseExtensionArea(std::span<const std::uint8_t, EXTENSION_AREA_BYTES> area, TgaMetadata& metadata) {
  const std::uint8_t* at = area.data();
  metadata.author = LoadText(at + EXTENSION_AUTHOR, EXTENSION_TEXT_BYTES);
  for (std::size_t line = 0; line < metadata.comments.size(); ++line) {
    metadata.comments[line] = LoadText(at + EXTENSION_COMMENTS + line * EXTENSION_COMMENT_BYTES, EXTENSION_COMMENT_BYTES);
  }
  const std::uint8_t* saved = at + EXTENSION_SAVED;
  metadata.saved.month = LoadUint16LE(saved);
  metadata.saved.day = LoadUint16LE(saved + 2);
  metadata.saved.year = LoadUint16LE(saved + 4);
  metadata.saved.hour = LoadUint16LE(saved + 6);
  metadata.saved.minute = LoadUint16LE(saved + 8);
  metadata.saved.second = LoadUint16LE(saved + 10);
  metadata.jobName = LoadText(at + EXTENSION_JOB_NAME, EXTENSION_TEXT_BYTES);
  metadata.jobHours = LoadUint16LE(at + EXTENSION_JOB_TIME);
  metadata.jobMinutes = LoadUint16LE(at + EXTENSION_JOB_TIME + 2);
  metadata.jobSeconds = LoadUint16LE(at + EXTENSION_JOB_TIME + 4);
  metadata.software = LoadText(at + EXTENSION_SOFTWARE, EXTENSION_TEXT_BYTES);
  metadata.softwareVersion = LoadUint16LE(at + EXTENSION_SOFTWARE_VERSION);
  metadata.softwareLetter = static_cast<char>(at[EXTENSION_SOFTWARE_LETTER]);
  // Stored blue, green, red, alpha, as the pixels are.
  const std::uint8_t* key = at + EXTENSION_KEY_COLOUR;
  metadata.keyColour = {key[2], key[1], key[0], key[3]};
  metadata.aspectNumerator = LoadUint16LE(at + EXTENSION_ASPECT);
  metadata.aspectDenominator = LoadUint16LE(at + EXTENSION_ASPECT + 2);
  metadata.gammaNumerator = LoadUint16LE(at + EXTENSION_GAMMA);
  metadata.gammaDenominator = LoadUint16LE(at + EXTENSION_GAMMA + 2);
  metadata.attributeType = at[EXTENSION_ATTRIBUTE_TYPE];
}

void LayOutExtensionArea(const TgaMetadata& metadata, std::uint8_t attributeType, std::uint32_t stampOffset,
                         std::span<std::uint8_t, EXTENSION_AREA_BYTES> area) {
  std::uint8_t* at = area.data();
  std::memset(at, 0, area.size());
  StoreUint16LE(at + EXTENSION_SIZE, EXTENSION_AREA_BYTES);
  StoreText(at + EXTENSION_AUTHOR, EXTENSION_TEXT_BYTES, metadata.author);
  for (std::size_t line = 0; line < metadata.comments.size(); ++line) {
    StoreText(at + EXTENSION_COMMENTS + line * EXTENSION_COMMENT_BYTES, EXTENSION_COMMENT_BYTES, metadata.comments[line]);
  }
  std::uint8_t* saved = at + EXTENSION_SAVED;
  StoreUint16LE(saved, metadata.saved.month);
  StoreUint16LE(saved + 2, metadata.saved.day);
  StoreUint16LE(saved + 4, metadata.saved.year);
  StoreUint16LE(saved + 6, metadata.saved.hour);
  StoreUint16LE(saved + 8, metadata.saved.minute);
  StoreUint16LE(saved + 10, metadata.saved.second);
  StoreText(at + EXTENSION_JOB_NAME, EXTENSION_TEXT_BYTES, metadata.jobName);
  StoreUint16LE(at + EXTENSION_JOB_TIME, metadata.jobHours);
  StoreUint16LE(at + EXTENSION_JOB_TIME + 2, metadata.jobMinutes);
  StoreUint16LE(at + EXTENSION_JOB_TIME + 4, metadata.jobSeconds);
  StoreText(at + EXTENSION_SOFTWARE, EXTENSION_TEXT_BYTES, metadata.software);
  StoreUint16LE(at + EXTENSION_SOFTWARE_VERSION, metadata.softwareVersion);
  at[EXTENSION_SOFTWARE_LETTER] = static_cast<std::uint8_t>(metadata.softwareLetter);
  std::uint8_t* key = at + EXTENSION_KEY_COLOUR;
  key[0] = metadata.keyColour[2];
  key[1] = metadata.keyColour[1];
  key[2] = metadata.keyColour[0];
  key[3] = metadata.keyColour[3];
  StoreUint16LE(at + EXTENSION_ASPECT, metadata.aspectNumerator);
  StoreUint16LE(at + EXTENSION_ASPECT + 2, metadata.aspectDenominator);
  StoreUint16LE(at + EXTENSION_GAMMA, metadata.gammaNumerator);
  StoreUint16LE(at + EXTENSION_GAMMA + 2, metadata.gammaDenominator);
  StoreUint32LE(at + EXTENSION_POSTAGE_STAMP, stampOffset);
  at[EXTENSION_ATTRIBUTE_TYPE] = attributeType;
}

PostageStampSize PostageStampSizeFor(std::size_t width, std::size_t height) {
  PostageStampSize size;
  // ceil(side / step) <= 64 exactly when step >= ceil(side / 64).
  size.step = std::max<std::size_t>({1, (width + POSTAGE_STAMP_MAX_SIDE - 1) / POSTAGE_STAMP_MAX_SIDE,
                                     (height + POSTAGE_STAMP_MAX_SIDE - 1) / POSTAGE_STAMP_MAX_SIDE});
  size.width = (width + size.step - 1) / size.step;
  size.height = (height + size.step - 1) / size.step;
  return size;
}

}  // namespace morvane::detail
