#pragma once

// The one TGA writer of the tests, benchmarks, fuzz seeds and tools: well-formed files from a picture, and
// files with any header fields, body bytes and footer for the hostile cases. It shares no code with the
// reader, so what the tests feed the reader does not depend on what they check.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/tga_format.h"

// Pixels in red, green, blue (then alpha) order, rows in the order they are stored in the file; `pixels`
// holds width * height * bytesPerPixel bytes.
struct TgaPicture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::int8_t bytesPerPixel = 3;
  std::vector<std::uint8_t> pixels;
};

// Every field of the 18-byte header, the ones cases set most first (designated initializers keep this
// order). The defaults are a raw true-colour image without an image ID or a colour map, bottom row first.
struct TgaFields {
  std::uint8_t imageType = 2;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t depth = 24;
  std::uint8_t idLength = 0;
  std::uint8_t colourMapType = 0;
  std::uint16_t colourMapLength = 0;
  std::uint8_t colourMapEntryBits = 0;
  std::uint16_t colourMapFirst = 0;
  std::uint16_t xOrigin = 0;
  std::uint16_t yOrigin = 0;
  std::uint8_t descriptor = 0;  // alpha bits and origin
};

// What follows the body: nothing, the 18-byte signature "TRUEVISION-XFILE." with its zero byte, the whole
// 26-byte footer (no extension area, no developer directory, then the signature), or that footer without the
// signature's zero byte, as some writers leave it.
enum class TgaFooter { NONE, SIGNATURE, FULL, FULL_WITHOUT_ZERO };

// One run-length packet of 1 to 128 pixels: one value repeated, or as many values as pixels.
struct TgaPacket {
  bool run = false;
  std::uint8_t count = 1;
};

namespace tga_writer_detail {

inline void AppendUint16LE(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Appends pixels `first` to `first + count` of `picture` in the file's order: blue, green, red (then
// alpha); grey stays as it is.
inline void AppendFilePixels(std::vector<std::uint8_t>& out, const TgaPicture& picture, std::size_t first,
                             std::size_t count) {
  const std::size_t bpp = static_cast<std::size_t>(picture.bytesPerPixel);
  const std::uint8_t* pixels = picture.pixels.data() + first * bpp;
  const std::size_t start = out.size();
  out.insert(out.end(), pixels, pixels + count * bpp);
  for (std::size_t i = start; bpp >= 3 && i < out.size(); i += bpp) std::swap(out[i], out[i + 2]);
}

}  // namespace tga_writer_detail

// Returns the header, `body` (image ID, colour map and pixel data, exactly as given) and `footer`.
inline std::vector<std::uint8_t> MakeTgaFile(const TgaFields& fields, const std::vector<std::uint8_t>& body,
                                             TgaFooter footer = TgaFooter::FULL) {
  using tga_writer_detail::AppendUint16LE;
  std::vector<std::uint8_t> out;
  out.reserve(TGA_HEADER_SIZE + body.size() + TGA_FOOTER_SIZE);
  out.push_back(fields.idLength);
  out.push_back(fields.colourMapType);
  out.push_back(fields.imageType);
  AppendUint16LE(out, fields.colourMapFirst);
  AppendUint16LE(out, fields.colourMapLength);
  out.push_back(fields.colourMapEntryBits);
  AppendUint16LE(out, fields.xOrigin);
  AppendUint16LE(out, fields.yOrigin);
  AppendUint16LE(out, fields.width);
  AppendUint16LE(out, fields.height);
  out.push_back(fields.depth);
  out.push_back(fields.descriptor);
  out.insert(out.end(), body.begin(), body.end());
  if (footer == TgaFooter::FULL || footer == TgaFooter::FULL_WITHOUT_ZERO) out.insert(out.end(), 8, 0);
  if (footer != TgaFooter::NONE) {
    const std::size_t kept = TGA_SIGNATURE_SIZE - (footer == TgaFooter::FULL_WITHOUT_ZERO ? 1 : 0);
    out.insert(out.end(), TGA_SIGNATURE, TGA_SIGNATURE + kept);
  }
  return out;
}

// The header fields of `picture`: true-colour or grey, raw or run-length, 8 alpha bits for 4-byte pixels.
inline TgaFields TgaFieldsOf(const TgaPicture& picture, bool runLength) {
  TgaFields fields;
  fields.imageType = static_cast<std::uint8_t>((picture.bytesPerPixel == 1 ? 3 : 2) + (runLength ? 8 : 0));
  fields.width = picture.width;
  fields.height = picture.height;
  fields.depth = static_cast<std::uint8_t>(picture.bytesPerPixel * 8);
  fields.descriptor = picture.bytesPerPixel == 4 ? 8 : 0;
  return fields;
}

// The pixels of `picture` as raw pixel data.
inline std::vector<std::uint8_t> RawTgaPixels(const TgaPicture& picture) {
  std::vector<std::uint8_t> out;
  out.reserve(picture.pixels.size());
  tga_writer_detail::AppendFilePixels(out, picture, 0, std::size_t(picture.width) * picture.height);
  return out;
}

// Packets for the pixels of `picture`: runs of two or more equal pixels as run packets, the rest as raw
// packets, each as long as it can be; with a `rowWidth`, no packet crosses the end of a row of that width.
inline std::vector<TgaPacket> PlanTgaPackets(const TgaPicture& picture, std::size_t rowWidth = 0) {
  const std::size_t bpp = static_cast<std::size_t>(picture.bytesPerPixel);
  const std::size_t count = std::size_t(picture.width) * picture.height;
  const std::uint8_t* pixels = picture.pixels.data();
  auto equal = [&](std::size_t a, std::size_t b) {
    return std::equal(pixels + a * bpp, pixels + (a + 1) * bpp, pixels + b * bpp);
  };
  std::vector<TgaPacket> packets;
  for (std::size_t i = 0; i < count;) {
    const std::size_t end = rowWidth == 0 ? count : std::min(count, (i / rowWidth + 1) * rowWidth);
    const std::size_t longest = std::min<std::size_t>(end - i, 128);
    std::size_t run = 1;
    while (run < longest && equal(i, i + run)) ++run;
    std::size_t raw = 1;
    while (run == 1 && raw < longest && !(i + raw + 1 < end && equal(i + raw, i + raw + 1))) ++raw;
    packets.push_back({run > 1, static_cast<std::uint8_t>(run > 1 ? run : raw)});
    i += run > 1 ? run : raw;
  }
  return packets;
}

// The pixels of `picture` as the run-length packets of `plan`, which must cover them; a run packet takes the
// value of its first pixel.
inline std::vector<std::uint8_t> RunLengthTgaPixels(const TgaPicture& picture, std::span<const TgaPacket> plan) {
  std::vector<std::uint8_t> out;
  out.reserve(picture.pixels.size() + plan.size());
  std::size_t i = 0;
  for (const TgaPacket& packet : plan) {
    out.push_back(static_cast<std::uint8_t>((packet.run ? 0x80 : 0) | (packet.count - 1)));
    tga_writer_detail::AppendFilePixels(out, picture, i, packet.run ? 1 : packet.count);
    i += packet.count;
  }
  return out;
}

// As above, with the packets PlanTgaPackets gives, crossing rows.
inline std::vector<std::uint8_t> RunLengthTgaPixels(const TgaPicture& picture) {
  return RunLengthTgaPixels(picture, PlanTgaPackets(picture));
}

// Returns the bytes of a TGA 2.0 file holding `picture`: true-colour or grey, raw or run-length packets
// (runs of equal pixels as run packets, the rest as raw packets), with the 26-byte footer.
inline std::vector<std::uint8_t> EncodeTga(const TgaPicture& picture, bool runLength) {
  return MakeTgaFile(TgaFieldsOf(picture, runLength), runLength ? RunLengthTgaPixels(picture) : RawTgaPixels(picture));
}
