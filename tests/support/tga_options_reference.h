#pragma once

// The reference decoder's answer for any TgaOptions: the alpha kind the file declares, the undeclared-alpha
// rule and the channel conversion, applied pixel by pixel to what DecodeGeneralReference gives. Like it, it
// shares no code with the library.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tests/support/tga_general_reference.h"
#include "image/tga.h"

namespace options_reference_detail {

// The extension area's attribute type, where the footer gives an extension area that holds one wholly
// before the footer.
inline std::optional<std::uint8_t> AttributeType(std::span<const std::uint8_t> file, bool hasFooter) {
  if (!hasFooter) return std::nullopt;
  const std::uint64_t size = file.size();
  const std::uint64_t footerBytes = file[size - 1] == 0 && size >= 26 &&
                                            std::memcmp(file.data() + size - 18, "TRUEVISION-XFILE.", 17) == 0
                                        ? 26
                                        : 25;
  const std::uint64_t footerStart = size - footerBytes;
  const std::uint64_t offset = std::uint64_t(file[footerStart]) | std::uint64_t(file[footerStart + 1]) << 8 |
                               std::uint64_t(file[footerStart + 2]) << 16 | std::uint64_t(file[footerStart + 3]) << 24;
  if (offset == 0 || offset + 495 > footerStart) return std::nullopt;
  if ((file[offset] | file[offset + 1] << 8) < 495) return std::nullopt;
  return file[offset + 494];
}

// One pixel of `in` channels as `out` channels.
inline void Convert(const std::uint8_t* p, unsigned in, unsigned out, std::vector<std::uint8_t>& to) {
  if (in == out) {
    to.insert(to.end(), p, p + in);
    return;
  }
  const bool grey = in <= 2;
  const std::uint8_t a = in == 2 ? p[1] : in == 4 ? p[3] : 255;
  const std::uint8_t y = grey ? p[0] : std::uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
  if (out == 1) to.push_back(y);
  if (out == 2) to.insert(to.end(), {y, a});
  if (out == 3) to.insert(to.end(), {grey ? y : p[0], grey ? y : p[1], grey ? y : p[2]});
  if (out == 4) to.insert(to.end(), {grey ? y : p[0], grey ? y : p[1], grey ? y : p[2], a});
}

}  // namespace options_reference_detail

// Decodes `file` by the general reader's rules with `options` (the row order aside, which GeneralReference
// applies when it lays the pixels out).
inline GeneralReference DecodeWithOptions(std::span<const std::uint8_t> file, const morvane::TgaOptions& options) {
  using morvane::TgaAlpha;
  using morvane::TgaStatus;
  GeneralReference ref = DecodeGeneralReference(file, options.maxPixels);
  morvane::TgaInfo& info = ref.info;
  info.attributeBits = file.size() >= 18 ? file[17] & 15 : 0;
  info.fileChannels = info.channels;
  if (info.fileChannels == 0) return ref;
  if (options.channels > 4) {
    info.status = ref.headerStatus = TgaStatus::Unsupported;
    info.channels = info.fileChannels = 0;
    ref.supplied.clear();
    ref.suppliedPixels = 0;
    return ref;
  }
  const unsigned in = info.fileChannels;
  const unsigned out = options.channels != 0 ? options.channels : in;
  info.channels = static_cast<std::uint8_t>(out);
  TgaAlpha fileAlpha = TgaAlpha::None;
  if (in == 2 || in == 4) {
    const std::optional<std::uint8_t> type = options_reference_detail::AttributeType(file, info.hasFooter);
    if (type == 3) fileAlpha = TgaAlpha::Straight;
    else if (type == 4) fileAlpha = TgaAlpha::Premultiplied;
    else if (type && *type <= 2) fileAlpha = TgaAlpha::Undeclared;
    else fileAlpha = info.attributeBits != 0 ? TgaAlpha::Straight : TgaAlpha::Undeclared;
  }
  const bool alphaOut = out == 2 || out == 4;
  info.alpha = !alphaOut ? TgaAlpha::None : fileAlpha == TgaAlpha::None ? TgaAlpha::Straight : fileAlpha;

  // Undeclared alpha, on the supplied pixels as the file decodes them.
  if (fileAlpha == TgaAlpha::Undeclared && alphaOut) {
    bool allZero = ref.suppliedPixels > 0;
    for (std::uint64_t i = 0; i < ref.suppliedPixels; ++i) allZero = allZero && ref.supplied[i * in + in - 1] == 0;
    const bool opaque = options.undeclaredAlpha == morvane::TgaUndeclaredAlpha::Opaque ||
                        (options.undeclaredAlpha == morvane::TgaUndeclaredAlpha::OpaqueIfAllZero && allZero);
    for (std::uint64_t i = 0; opaque && i < ref.suppliedPixels; ++i) ref.supplied[i * in + in - 1] = 255;
  }
  std::vector<std::uint8_t> converted;
  converted.reserve(ref.suppliedPixels * out);
  for (std::uint64_t i = 0; i < ref.suppliedPixels; ++i) {
    options_reference_detail::Convert(ref.supplied.data() + i * in, in, out, converted);
  }
  ref.supplied = std::move(converted);
  return ref;
}
