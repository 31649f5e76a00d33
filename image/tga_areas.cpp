#include "image/tga_areas.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "image/tga_layout.h"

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
  places.footer = ParseTgaFooter(footer);
  return places;
}

namespace {

// Calls `number(offset, member)` for each numeric field of `metadata` (a TgaMetadata, const or not) and
// `text(offset, fieldBytes, member)` for each text, with the field's offset in the extension area: the one
// statement of where each field lies, for reading and writing alike.
template <typename Metadata, typename Number, typename Text>
void ForEachExtensionField(Metadata& metadata, Number number, Text text) {
  text(TGA_EXTENSION_AUTHOR_AT, TGA_EXTENSION_TEXT_BYTES, metadata.author);
  for (std::size_t line = 0; line < metadata.comments.size(); ++line) {
    text(TGA_EXTENSION_COMMENTS_AT + line * TGA_EXTENSION_COMMENT_BYTES, TGA_EXTENSION_COMMENT_BYTES,
         metadata.comments[line]);
  }
  number(TGA_EXTENSION_SAVED_AT, metadata.saved.month);
  number(TGA_EXTENSION_SAVED_AT + 2, metadata.saved.day);
  number(TGA_EXTENSION_SAVED_AT + 4, metadata.saved.year);
  number(TGA_EXTENSION_SAVED_AT + 6, metadata.saved.hour);
  number(TGA_EXTENSION_SAVED_AT + 8, metadata.saved.minute);
  number(TGA_EXTENSION_SAVED_AT + 10, metadata.saved.second);
  text(TGA_EXTENSION_JOB_NAME_AT, TGA_EXTENSION_TEXT_BYTES, metadata.jobName);
  number(TGA_EXTENSION_JOB_TIME_AT, metadata.jobHours);
  number(TGA_EXTENSION_JOB_TIME_AT + 2, metadata.jobMinutes);
  number(TGA_EXTENSION_JOB_TIME_AT + 4, metadata.jobSeconds);
  text(TGA_EXTENSION_SOFTWARE_AT, TGA_EXTENSION_TEXT_BYTES, metadata.software);
  number(TGA_EXTENSION_SOFTWARE_VERSION_AT, metadata.softwareVersion);
  number(TGA_EXTENSION_SOFTWARE_LETTER_AT, metadata.softwareLetter);
  // Stored blue, green, red, alpha, as the pixels are.
  number(TGA_EXTENSION_KEY_COLOUR_AT, metadata.keyColour[2]);
  number(TGA_EXTENSION_KEY_COLOUR_AT + 1, metadata.keyColour[1]);
  number(TGA_EXTENSION_KEY_COLOUR_AT + 2, metadata.keyColour[0]);
  number(TGA_EXTENSION_KEY_COLOUR_AT + 3, metadata.keyColour[3]);
  number(TGA_EXTENSION_ASPECT_AT, metadata.aspectNumerator);
  number(TGA_EXTENSION_ASPECT_AT + 2, metadata.aspectDenominator);
  number(TGA_EXTENSION_GAMMA_AT, metadata.gammaNumerator);
  number(TGA_EXTENSION_GAMMA_AT + 2, metadata.gammaDenominator);
  number(TGA_EXTENSION_ATTRIBUTE_TYPE_AT, metadata.attributeType);
}

// The software's letter, a byte read or put as a character (the layout's ReadField and PutField take the
// rest).
void ReadField(const std::uint8_t* at, char& value) { value = static_cast<char>(at[0]); }
void PutField(std::uint8_t* at, char value) { at[0] = static_cast<std::uint8_t>(value); }

}  // namespace

void ParseExtensionArea(std::span<const std::uint8_t, TGA_EXTENSION_SIZE> area, TgaMetadata& metadata) {
  const std::uint8_t* at = area.data();
  ForEachExtensionField(
      metadata, [&](std::size_t offset, auto& value) { ReadField(at + offset, value); },
      [&](std::size_t offset, std::size_t bytes, std::string& text) { text = LoadText(at + offset, bytes); });
}

void LayOutExtensionArea(const TgaMetadata& metadata, std::uint8_t attributeType, std::uint32_t stampOffset,
                         std::span<std::uint8_t, TGA_EXTENSION_SIZE> area) {
  std::uint8_t* at = area.data();
  std::memset(at, 0, area.size());
  PutUint16LE(at + TGA_EXTENSION_SIZE_AT, TGA_EXTENSION_SIZE);
  ForEachExtensionField(
      metadata, [&](std::size_t offset, const auto& value) { PutField(at + offset, value); },
      [&](std::size_t offset, std::size_t bytes, const std::string& text) { StoreText(at + offset, bytes, text); });
  PutUint32LE(at + TGA_EXTENSION_POSTAGE_STAMP_AT, stampOffset);
  at[TGA_EXTENSION_ATTRIBUTE_TYPE_AT] = attributeType;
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
