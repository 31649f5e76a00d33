#pragma once

// A small TGA 2.0 writer for the sample picture and the viewer tests; it shares no code with the
// reader, so what the tests feed the viewer does not depend on what they check.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// Pixels in red, green, blue (then alpha) order, rows in the order they are stored in the file.
struct TgaPicture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::int8_t bytesPerPixel = 3;
  std::vector<std::uint8_t> pixels;
};

namespace tga_writer_detail {

inline void AppendUint16LE(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Appends one pixel in the file's order: blue, green, red (then alpha); grey stays as it is.
inline void AppendFilePixel(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> pixel) {
  if (pixel.size() == 1) {
    out.push_back(pixel[0]);
    return;
  }
  out.push_back(pixel[2]);
  out.push_back(pixel[1]);
  out.push_back(pixel[0]);
  if (pixel.size() == 4) out.push_back(pixel[3]);
}

}  // namespace tga_writer_detail

// Returns the bytes of a TGA 2.0 file holding `picture`: true-colour or grey, raw or run-length
// packets (runs of equal pixels as run packets, the rest as raw packets), with the 26-byte footer.
inline std::vector<std::uint8_t> EncodeTga(const TgaPicture& picture, bool runLength) {
  using namespace tga_writer_detail;
  const std::size_t bpp = static_cast<std::size_t>(picture.bytesPerPixel);
  const bool grey = bpp == 1;
  std::vector<std::uint8_t> out;
  out.push_back(0);                                                      // image ID length
  out.push_back(0);                                                      // no colour map
  out.push_back(static_cast<std::uint8_t>((grey ? 3 : 2) + (runLength ? 8 : 0)));
  out.insert(out.end(), 5, 0);                                           // colour map fields
  AppendUint16LE(out, 0);                                                // x origin
  AppendUint16LE(out, 0);                                                // y origin
  AppendUint16LE(out, picture.width);
  AppendUint16LE(out, picture.height);
  out.push_back(static_cast<std::uint8_t>(bpp * 8));
  out.push_back(bpp == 4 ? 8 : 0);                                       // alpha bits, bottom-left origin

  const std::size_t count = std::size_t(picture.width) * picture.height;
  const std::span<const std::uint8_t> pixels(picture.pixels);
  auto pixel = [&](std::size_t i) { return pixels.subspan(i * bpp, bpp); };
  auto equal = [&](std::size_t a, std::size_t b) {
    return std::equal(pixel(a).begin(), pixel(a).end(), pixel(b).begin());
  };
  if (!runLength) {
    for (std::size_t i = 0; i < count; ++i) AppendFilePixel(out, pixel(i));
  } else {
    for (std::size_t i = 0; i < count;) {
      std::size_t run = 1;
      while (i + run < count && run < 128 && equal(i, i + run)) ++run;
      if (run > 1) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
        AppendFilePixel(out, pixel(i));
        i += run;
        continue;
      }
      std::size_t raw = 1;
      while (i + raw < count && raw < 128 && !(i + raw + 1 < count && equal(i + raw, i + raw + 1))) ++raw;
      out.push_back(static_cast<std::uint8_t>(raw - 1));
      for (std::size_t k = 0; k < raw; ++k) AppendFilePixel(out, pixel(i + k));
      i += raw;
    }
  }

  out.insert(out.end(), 8, 0);  // no extension area, no developer directory
  const std::string signature = "TRUEVISION-XFILE.";
  out.insert(out.end(), signature.begin(), signature.end());
  out.push_back(0);
  return out;
}

// Writes `bytes` to `path`; returns whether every byte was written.
inline bool WriteBytesToFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}
