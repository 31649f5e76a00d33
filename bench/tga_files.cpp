#include "bench/tga_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t TGA_HEADER_SIZE = 18;
// Extension and developer area offsets (both 0: none), then the signature and its zero byte.
constexpr char TGA_SIGNATURE[] = "TRUEVISION-XFILE.";
constexpr std::uint8_t TOP_LEFT_ORIGIN = 0x20;
constexpr std::size_t MAX_PACKET_PIXELS = 128;

// splitmix64: cheap, deterministic, good enough for picture noise.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

StoredPicture MakeEmptyPicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel) {
  StoredPicture picture{width, height, bytesPerPixel, {}};
  picture.pixels.resize(std::size_t(width) * height * std::size_t(bytesPerPixel));
  return picture;
}

std::uint8_t ClampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

std::uint8_t ImageType(int bytesPerPixel, TgaEncoding encoding) {
  const std::uint8_t raw = bytesPerPixel == 1 ? 3 : 2;  // grey or true colour
  return encoding == TgaEncoding::RAW ? raw : static_cast<std::uint8_t>(raw + 8);
}

void AppendHeader(std::vector<std::uint8_t>& file, std::uint16_t width, std::uint16_t height, int bytesPerPixel,
                  TgaEncoding encoding) {
  std::array<std::uint8_t, TGA_HEADER_SIZE> header{};
  header[2] = ImageType(bytesPerPixel, encoding);
  header[12] = static_cast<std::uint8_t>(width);
  header[13] = static_cast<std::uint8_t>(width >> 8);
  header[14] = static_cast<std::uint8_t>(height);
  header[15] = static_cast<std::uint8_t>(height >> 8);
  header[16] = static_cast<std::uint8_t>(bytesPerPixel * 8);
  header[17] = static_cast<std::uint8_t>(TOP_LEFT_ORIGIN | (bytesPerPixel == 4 ? 8 : 0));
  file.insert(file.end(), header.begin(), header.end());
}

void AppendFooter(std::vector<std::uint8_t>& file) {
  file.insert(file.end(), 8, 0);
  file.insert(file.end(), TGA_SIGNATURE, TGA_SIGNATURE + sizeof(TGA_SIGNATURE));
}

// Run packets for two or more equal pixels, raw packets for the rest; packets end at the row's end.
void AppendRunLengthRow(std::vector<std::uint8_t>& file, const std::uint8_t* row, std::size_t width,
                        std::size_t bytesPerPixel) {
  const auto same = [&](std::size_t a, std::size_t b) {
    return std::memcmp(row + a * bytesPerPixel, row + b * bytesPerPixel, bytesPerPixel) == 0;
  };
  for (std::size_t start = 0; start < width;) {
    std::size_t run = 1;
    while (start + run < width && run < MAX_PACKET_PIXELS && same(start, start + run)) ++run;
    if (run >= 2) {
      file.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      file.insert(file.end(), row + start * bytesPerPixel, row + (start + 1) * bytesPerPixel);
      start += run;
      continue;
    }
    std::size_t count = 1;
    while (start + count < width && count < MAX_PACKET_PIXELS &&
           !(start + count + 1 < width && same(start + count, start + count + 1))) {
      ++count;
    }
    file.push_back(static_cast<std::uint8_t>(count - 1));
    file.insert(file.end(), row + start * bytesPerPixel, row + (start + count) * bytesPerPixel);
    start += count;
  }
}

}  // namespace

// How a photograph breaks into stretches: flat ones become runs, noisy ones raw packets. A grey picture
// is smoother than a colour one. With these shapes a 4096-pixel-square colour photo encodes to about 3.6 M
// packets of 4.7 pixels on average, 40 % of its pixels raw; a grey one to 3.3 M packets of 5.1 pixels,
// 25 % raw.
struct PhotoShape {
  std::uint64_t flatPercent;
  std::uint64_t flatLengths;   // 2 to 1 + flatLengths pixels
  std::uint64_t noisyLengths;  // 1 to noisyLengths pixels
};
constexpr PhotoShape COLOUR_PHOTO{40, 6, 3};
constexpr PhotoShape GREY_PHOTO{50, 9, 4};

StoredPicture MakePhotoPicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel, std::uint64_t seed) {
  StoredPicture picture = MakeEmptyPicture(width, height, bytesPerPixel);
  Random random{seed};
  const std::size_t depth = static_cast<std::size_t>(bytesPerPixel);
  const PhotoShape shape = depth == 1 ? GREY_PHOTO : COLOUR_PHOTO;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = picture.pixels.data() + y * width * depth;
    for (std::size_t x = 0; x < width;) {
      const std::uint64_t draw = random.Next();
      const bool flat = (draw >> 8) % 100 < shape.flatPercent;
      const std::size_t drawn = flat ? 2 + (draw & 0xFF) % shape.flatLengths : 1 + (draw & 0xFF) % shape.noisyLengths;
      const std::size_t length = std::min<std::size_t>(drawn, width - x);
      for (std::size_t i = 0; i < length; ++i) {
        const std::size_t at = flat ? x : x + i;
        // Flat stretches take one offset for all their pixels, so neighbouring stretches rarely merge.
        const std::uint64_t noise = flat ? draw >> 16 : random.Next();
        for (std::size_t c = 0; c < depth; ++c) {
          // A different slow gradient per channel; each pixel or stretch wanders a few levels around it.
          const int base = int((at * (c + 1) / 24 + y * (3 - c % 3) / 20) % 256);
          const int jitter = int((noise >> (8 * c)) % 13) - 6;
          row[(x + i) * depth + c] = ClampByte(base + jitter);
        }
      }
      x += length;
    }
  }
  return picture;
}

StoredPicture MakeNoisePicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel, std::uint64_t seed) {
  StoredPicture picture = MakeEmptyPicture(width, height, bytesPerPixel);
  Random random{seed};
  for (std::size_t i = 0; i < picture.pixels.size(); i += 8) {
    const std::uint64_t word = random.Next();
    std::memcpy(picture.pixels.data() + i, &word, std::min<std::size_t>(8, picture.pixels.size() - i));
  }
  return picture;
}

StoredPicture MakeFlatPicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel) {
  StoredPicture picture = MakeEmptyPicture(width, height, bytesPerPixel);
  const std::size_t depth = static_cast<std::size_t>(bytesPerPixel);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < depth; ++c) {
        picture.pixels[(y * width + x) * depth + c] = static_cast<std::uint8_t>((x / 128) * 37 + (y / 64) * 11 + c * 80);
      }
    }
  }
  return picture;
}

std::vector<std::uint8_t> EncodeTgaFile(const StoredPicture& picture, TgaEncoding encoding) {
  std::vector<std::uint8_t> file;
  file.reserve(TGA_HEADER_SIZE + picture.pixels.size() + picture.pixels.size() / 64 + 64);
  AppendHeader(file, picture.width, picture.height, picture.bytesPerPixel, encoding);
  if (encoding == TgaEncoding::RAW) {
    file.insert(file.end(), picture.pixels.begin(), picture.pixels.end());
  } else {
    const std::size_t rowBytes = std::size_t(picture.width) * std::size_t(picture.bytesPerPixel);
    for (std::size_t y = 0; y < picture.height; ++y) {
      AppendRunLengthRow(file, picture.pixels.data() + y * rowBytes, picture.width,
                         static_cast<std::size_t>(picture.bytesPerPixel));
    }
  }
  AppendFooter(file);
  return file;
}

std::vector<std::uint8_t> EncodeShortTgaFile(std::uint16_t width, std::uint16_t height, int bytesPerPixel,
                                             TgaEncoding encoding, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> file;
  AppendHeader(file, width, height, bytesPerPixel, encoding);
  file.insert(file.end(), payload.begin(), payload.end());
  AppendFooter(file);
  return file;
}

bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  struct Closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
  return std::fclose(file.release()) == 0;
}

std::vector<std::uint8_t> ExpectedReaderPixels(const StoredPicture& picture, TgaEncoding encoding) {
  std::vector<std::uint8_t> pixels = picture.pixels;
  const std::size_t depth = static_cast<std::size_t>(picture.bytesPerPixel);
  if (depth >= 3) {
    for (std::size_t i = 0; i + depth <= pixels.size(); i += depth) std::swap(pixels[i], pixels[i + 2]);
  }
  if (encoding == TgaEncoding::RUN_LENGTH) {
    const std::size_t rowBytes = std::size_t(picture.width) * depth;
    for (std::size_t top = 0, bottom = picture.height; top + 1 < bottom; ++top, --bottom) {
      std::swap_ranges(pixels.begin() + std::ptrdiff_t(top * rowBytes), pixels.begin() + std::ptrdiff_t((top + 1) * rowBytes),
                       pixels.begin() + std::ptrdiff_t((bottom - 1) * rowBytes));
    }
  }
  return pixels;
}
