#pragma once

// A second, deliberately plain decoder of the general reader's rules, that the general reader's tests and
// fuzz target hold it against. It shares no code with the library: it works on the whole file in memory,
// one byte and one pixel at a time, and says what ReadTga, ReadTgaHeader and ReadTgaInto must answer for
// any bytes at all. Only the interface's types come from image/tga.h.
//
// The pixels the file supplies are always the first ones in stored order (a cut value or a missing packet
// ends the data), so the reference keeps those, converted to the output layout, and every other pixel is 0.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "image/tga.h"
#include "tests/support/tga_format.h"

struct GeneralReference {
  morvane::TgaInfo info;                                         // what ReadTga reports
  morvane::TgaStatus headerStatus = morvane::TgaStatus::NotTga;  // what ReadTgaHeader reports
  std::uint64_t suppliedPixels = 0;                              // stored pixels the data supplies in full
  std::vector<std::uint8_t> supplied;  // their output values, in stored order, info.channels bytes each

  bool Returned() const {
    return info.status == morvane::TgaStatus::Ok || info.status == morvane::TgaStatus::Truncated;
  }
  std::uint64_t RowBytes() const { return std::uint64_t(info.width) * info.channels; }
  std::uint64_t ImageBytes() const { return RowBytes() * info.height; }

  // The stored index of the pixel at output row `row` (in `order`) and column `column`.
  std::uint64_t StoredIndex(std::uint64_t row, std::uint64_t column, morvane::TgaRowOrder order) const {
    const std::uint64_t pictureRow = order == morvane::TgaRowOrder::TopFirst ? row : info.height - 1 - row;
    const std::uint64_t storedRow = info.topFirst ? pictureRow : info.height - 1 - pictureRow;
    const std::uint64_t storedColumn = info.rightToLeft ? info.width - 1 - column : column;
    return storedRow * info.width + storedColumn;
  }

  // Byte `channel` of the output pixel at `row`, `column`.
  std::uint8_t At(std::uint64_t row, std::uint64_t column, unsigned channel, morvane::TgaRowOrder order) const {
    const std::uint64_t stored = StoredIndex(row, column, order);
    return stored < suppliedPixels ? supplied[stored * info.channels + channel] : 0;
  }

  // The whole image in `order`, rows without gaps.
  std::vector<std::uint8_t> Image(morvane::TgaRowOrder order) const {
    std::vector<std::uint8_t> out(ImageBytes());
    std::size_t i = 0;
    for (std::uint64_t row = 0; row < info.height; ++row) {
      for (std::uint64_t column = 0; column < info.width; ++column) {
        for (unsigned c = 0; c < info.channels; ++c) out[i++] = At(row, column, c, order);
      }
    }
    return out;
  }
};

namespace general_reference_detail {

inline bool EndsWith(std::span<const std::uint8_t> file, const char* text, std::size_t length) {
  return file.size() >= length && std::memcmp(file.data() + file.size() - length, text, length) == 0;
}

// A 5-bit channel widened to 8 bits.
inline std::uint8_t Widen5(unsigned value) { return static_cast<std::uint8_t>((value & 31) * 255 / 31); }

// Appends the output value of one true-colour value of `bits` bits stored in `value`.
inline void AppendTrueColour(std::vector<std::uint8_t>& out, const std::uint8_t* value, unsigned bits) {
  if (bits == 15 || bits == 16) {
    const unsigned v = value[0] | value[1] << 8;
    out.push_back(Widen5(v >> 10));
    out.push_back(Widen5(v >> 5));
    out.push_back(Widen5(v));
  } else {
    out.push_back(value[2]);
    out.push_back(value[1]);
    out.push_back(value[0]);
    if (bits == 32) out.push_back(value[3]);
  }
}

}  // namespace general_reference_detail

// Decodes `file` by the general reader's rules with `maxPixels` as TgaOptions::maxPixels.
inline GeneralReference DecodeGeneralReference(std::span<const std::uint8_t> file, std::uint64_t maxPixels = 0) {
  using morvane::TgaStatus;
  using namespace general_reference_detail;
  GeneralReference ref;
  morvane::TgaInfo& info = ref.info;
  const std::uint64_t size = file.size();
  if (size < 18) {
    ref.headerStatus = info.status = TgaStatus::NotTga;
    return ref;
  }
  // The footer: the signature with its zero in the last 26 bytes, or without it in the last 25.
  std::uint64_t footerBytes = 0;
  const std::size_t letters = TGA_SIGNATURE_SIZE - 1;
  if (size >= TGA_FOOTER_SIZE && file[size - 1] == 0 && EndsWith(file.first(size - 1), TGA_SIGNATURE, letters)) {
    footerBytes = TGA_FOOTER_SIZE;
  } else if (size >= TGA_FOOTER_SIZE - 1 && EndsWith(file, TGA_SIGNATURE, letters)) {
    footerBytes = TGA_FOOTER_SIZE - 1;
  }
  info.hasFooter = footerBytes != 0;

  const auto u16 = [&](std::size_t at) { return unsigned(file[at] | file[at + 1] << 8); };
  const unsigned idLength = file[0], mapType = file[1], type = file[2];
  const unsigned mapFirst = u16(3), mapLength = u16(5), mapBits = file[7];
  const unsigned depth = file[16], descriptor = file[17];
  info.imageType = static_cast<std::uint8_t>(type);
  info.width = static_cast<std::uint16_t>(u16(12));
  info.height = static_cast<std::uint16_t>(u16(14));
  info.pixelDepth = static_cast<std::uint8_t>(depth);
  info.colourMapDepth = static_cast<std::uint8_t>(mapType == 1 ? mapBits : 0);
  info.topFirst = (descriptor & 0x20) != 0;
  info.rightToLeft = (descriptor & 0x10) != 0;

  const TgaStatus badHeader = info.hasFooter ? TgaStatus::Unsupported : TgaStatus::NotTga;
  const auto refuse = [&](TgaStatus status) {
    ref.headerStatus = info.status = status;
    return ref;
  };
  const unsigned kind = type & 7;  // 1 colour-mapped, 2 true colour, 3 grey
  const bool runLength = type >= 9;
  if (type == 32 || type == 33) return refuse(TgaStatus::Unsupported);
  if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return refuse(badHeader);
  if (mapType > 1) return refuse(badHeader);
  bool kindOk = false;
  if (kind == 1) {
    kindOk = mapType == 1 && (mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32) && mapLength >= 1 &&
             (depth == 8 || depth == 16);
  } else if (kind == 2) {
    kindOk = depth == 15 || depth == 16 || depth == 24 || depth == 32;
  } else {
    kindOk = depth == 8 || depth == 16;
  }
  if (!kindOk) return refuse(badHeader);
  const unsigned valueBits = kind == 1 ? mapBits : depth;
  const std::uint8_t channels = static_cast<std::uint8_t>(kind == 3 ? depth / 8 : valueBits == 32 ? 4 : 3);
  if (info.width == 0 || info.height == 0) {
    if (!info.hasFooter) return refuse(TgaStatus::NotTga);
    info.channels = channels;
    return refuse(TgaStatus::Ok);
  }
  const std::uint64_t pixels = std::uint64_t(info.width) * info.height;
  if (maxPixels != 0 && pixels > maxPixels) {
    info.channels = channels;
    return refuse(TgaStatus::TooLarge);
  }
  info.channels = channels;

  // The colour map, converted to the output layout; entries the file does not hold are 0.
  const std::uint64_t entryBytes = (mapBits + 7) / 8;
  const std::uint64_t mapStart = 18 + std::uint64_t(idLength);
  const std::uint64_t mapBytes = mapType == 1 ? mapLength * entryBytes : 0;
  std::vector<std::uint8_t> palette;
  if (kind == 1) {
    for (std::uint64_t e = 0; e < mapLength; ++e) {
      std::uint8_t value[4] = {};
      for (std::uint64_t b = 0; b < entryBytes; ++b) {
        const std::uint64_t at = mapStart + e * entryBytes + b;
        value[b] = at < size ? file[at] : 0;
      }
      AppendTrueColour(palette, value, mapBits);
    }
  }

  // The pixel data: from after the map to the footer, or to the end of the file.
  const std::uint64_t dataEnd = size - footerBytes;
  std::uint64_t position = mapStart + mapBytes;
  const unsigned storedBytes = (depth + 7) / 8;
  ref.headerStatus = !runLength && (position > dataEnd || dataEnd - position < pixels * storedBytes)
                         ? TgaStatus::Truncated
                         : TgaStatus::Ok;

  // One stored value converted to the output layout; false when the data cannot supply it whole.
  std::vector<std::uint8_t> value;
  const auto readValue = [&]() {
    if (position > dataEnd || dataEnd - position < storedBytes) {
      position = dataEnd;
      return false;
    }
    const std::uint8_t* stored = file.data() + position;
    position += storedBytes;
    value.clear();
    if (kind == 3) {
      value.assign(stored, stored + storedBytes);
    } else if (kind == 2) {
      AppendTrueColour(value, stored, depth);
    } else {
      const unsigned index = depth == 8 ? stored[0] : unsigned(stored[0] | stored[1] << 8);
      if (index < mapFirst || index - mapFirst >= mapLength) value.assign(channels, 0);
      else value.assign(palette.begin() + (index - mapFirst) * channels, palette.begin() + (index - mapFirst + 1) * channels);
    }
    return true;
  };
  const auto keep = [&](std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) ref.supplied.insert(ref.supplied.end(), value.begin(), value.end());
    ref.suppliedPixels += count;
  };
  if (!runLength) {
    while (ref.suppliedPixels < pixels && readValue()) keep(1);
  } else {
    while (ref.suppliedPixels < pixels && position < dataEnd) {
      const unsigned header = file[position++];
      const std::uint64_t count = std::min<std::uint64_t>((header & 127) + 1, pixels - ref.suppliedPixels);
      if (header & 128) {
        if (!readValue()) break;
        keep(count);
      } else {
        std::uint64_t i = 0;
        while (i < count && readValue()) {
          keep(1);
          ++i;
        }
        if (i < count) break;
      }
    }
  }
  info.status = ref.suppliedPixels == pixels ? TgaStatus::Ok : TgaStatus::Truncated;
  return ref;
}

// Empty when `pixels` (rows `rowStride` bytes apart, in `order`) hold what `ref` says, otherwise the first
// difference. Images over `fullCheckBytes` are checked where the data reaches and in their first and last
// rows, so a lying header costs no more to check than to read.
inline std::string FindGeneralMismatch(const GeneralReference& ref, const std::uint8_t* pixels, std::size_t rowStride,
                                       morvane::TgaRowOrder order,
                                       std::uint64_t fullCheckBytes = std::uint64_t(16) << 20) {
  const std::uint64_t rowBytes = ref.RowBytes();
  const auto checkRow = [&](std::uint64_t row) -> std::string {
    const std::uint8_t* out = pixels + row * rowStride;
    for (std::uint64_t column = 0; column < ref.info.width; ++column) {
      for (unsigned c = 0; c < ref.info.channels; ++c) {
        const std::uint8_t want = ref.At(row, column, c, order);
        const std::uint8_t got = out[column * ref.info.channels + c];
        if (got != want) {
          return "row " + std::to_string(row) + " column " + std::to_string(column) + " channel " +
                 std::to_string(c) + " is " + std::to_string(got) + ", expected " + std::to_string(want);
        }
      }
    }
    return {};
  };
  const std::uint64_t rows = ref.info.height;
  if (ref.ImageBytes() <= fullCheckBytes) {
    for (std::uint64_t row = 0; row < rows; ++row) {
      if (std::string mismatch = checkRow(row); !mismatch.empty()) return mismatch;
    }
    return {};
  }
  // Every row holding a supplied pixel lies in the first or last rows of the stored order's span.
  const std::uint64_t reached = ref.info.width == 0 ? 0 : (ref.suppliedPixels + ref.info.width - 1) / ref.info.width;
  const std::uint64_t margin = std::max<std::uint64_t>(1, (std::uint64_t(64) << 10) / std::max<std::uint64_t>(rowBytes, 1));
  for (std::uint64_t k = 0; k < std::min(rows, reached + margin); ++k) {
    for (const std::uint64_t row : {k, rows - 1 - k}) {
      if (std::string mismatch = checkRow(row); !mismatch.empty()) return mismatch;
    }
  }
  return {};
}

// Empty when every field of `got` equals `want`, otherwise the fields that differ.
inline std::string FindInfoMismatch(const morvane::TgaInfo& got, const morvane::TgaInfo& want) {
  std::string out;
  const auto field = [&](const char* name, unsigned g, unsigned w) {
    if (g != w) out += std::string(name) + " " + std::to_string(g) + " (expected " + std::to_string(w) + ") ";
  };
  field("status", unsigned(got.status), unsigned(want.status));
  field("width", got.width, want.width);
  field("height", got.height, want.height);
  field("channels", got.channels, want.channels);
  field("imageType", got.imageType, want.imageType);
  field("pixelDepth", got.pixelDepth, want.pixelDepth);
  field("colourMapDepth", got.colourMapDepth, want.colourMapDepth);
  field("topFirst", got.topFirst, want.topFirst);
  field("rightToLeft", got.rightToLeft, want.rightToLeft);
  field("hasFooter", got.hasFooter, want.hasFooter);
  field("fileChannels", got.fileChannels, want.fileChannels);
  field("attributeBits", got.attributeBits, want.attributeBits);
  field("alpha", unsigned(got.alpha), unsigned(want.alpha));
  field("systemError", unsigned(got.systemError), unsigned(want.systemError));
  return out;
}
