#include "bench/tga_files.h"

#include <algorithm>
#include <cstring>

#include "tests/support/rows_reversed.h"

namespace {

// Other decoders keep the stored row order of a file with this origin bit.
constexpr std::uint8_t TOP_LEFT_ORIGIN = 0x20;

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

TgaPicture MakeEmptyPicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel) {
  TgaPicture picture{width, height, static_cast<std::int8_t>(bytesPerPixel), {}};
  picture.pixels.resize(std::size_t(width) * height * std::size_t(bytesPerPixel));
  return picture;
}

std::uint8_t ClampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// The header of a benchmark file, top-left origin bit set.
TgaFields BenchFields(const TgaPicture& picture, TgaEncoding encoding) {
  TgaFields fields = TgaFieldsOf(picture, encoding == TgaEncoding::RUN_LENGTH);
  fields.descriptor |= TOP_LEFT_ORIGIN;
  return fields;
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

TgaPicture MakePhotoPicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel, std::uint64_t seed) {
  TgaPicture picture = MakeEmptyPicture(width, height, bytesPerPixel);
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

TgaPicture MakeNoisePicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel, std::uint64_t seed) {
  TgaPicture picture = MakeEmptyPicture(width, height, bytesPerPixel);
  Random random{seed};
  for (std::size_t i = 0; i < picture.pixels.size(); i += 8) {
    const std::uint64_t word = random.Next();
    std::memcpy(picture.pixels.data() + i, &word, std::min<std::size_t>(8, picture.pixels.size() - i));
  }
  return picture;
}

TgaPicture MakeFlatPicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel) {
  TgaPicture picture = MakeEmptyPicture(width, height, bytesPerPixel);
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

std::vector<std::uint8_t> EncodeTgaFile(const TgaPicture& picture, TgaEncoding encoding) {
  if (encoding == TgaEncoding::RAW) return MakeTgaFile(BenchFields(picture, encoding), RawTgaPixels(picture));
  return MakeTgaFile(BenchFields(picture, encoding), RunLengthTgaPixels(picture, PlanTgaPackets(picture, picture.width)));
}

std::vector<std::uint8_t> EncodeShortTgaFile(std::uint16_t width, std::uint16_t height, int bytesPerPixel,
                                             TgaEncoding encoding, std::span<const std::uint8_t> payload) {
  const TgaPicture claimed{width, height, static_cast<std::int8_t>(bytesPerPixel), {}};
  return MakeTgaFile(BenchFields(claimed, encoding), std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

std::vector<std::uint8_t> ExpectedReaderPixels(const TgaPicture& picture, TgaEncoding encoding) {
  if (encoding == TgaEncoding::RAW) return picture.pixels;
  return RowsReversed(picture.pixels, std::size_t(picture.width) * static_cast<std::size_t>(picture.bytesPerPixel));
}
