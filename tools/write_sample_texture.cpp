// Writes the sample texture.tga that `make run` shows: four coloured quadrants (blue top left, yellow
// top right, red bottom left, green bottom right) under a white "F", so a picture shown upside down,
// mirrored or with red and blue swapped is plain to see. Usage: write_sample_texture OUTPUT.tga

#include <cstdio>

#include "tests/support/tga_writer.h"

namespace {

constexpr std::uint16_t SAMPLE_SIZE = 128;

struct Colour {
  std::uint8_t r, g, b;
};

constexpr Colour BLUE{40, 80, 220};
constexpr Colour YELLOW{240, 200, 30};
constexpr Colour RED{210, 40, 40};
constexpr Colour GREEN{40, 170, 70};
constexpr Colour WHITE{255, 255, 255};

// The colour at column x, row y counted from the top of the picture as it should appear.
Colour SampleColour(int x, int y) {
  const bool stem = x >= 36 && x < 54 && y >= 20 && y < 108;
  const bool topBar = x >= 36 && x < 96 && y >= 20 && y < 38;
  const bool middleBar = x >= 36 && x < 82 && y >= 56 && y < 72;
  if (stem || topBar || middleBar) return WHITE;
  const bool top = y < SAMPLE_SIZE / 2;
  const bool left = x < SAMPLE_SIZE / 2;
  if (top) return left ? BLUE : YELLOW;
  return left ? RED : GREEN;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.tga\n", argc > 0 ? argv[0] : "write_sample_texture");
    return 2;
  }
  TgaPicture picture{SAMPLE_SIZE, SAMPLE_SIZE, 3, {}};
  // Stored bottom row first: the viewer draws the first row along the bottom edge.
  for (int row = 0; row < SAMPLE_SIZE; ++row) {
    for (int x = 0; x < SAMPLE_SIZE; ++x) {
      const Colour c = SampleColour(x, SAMPLE_SIZE - 1 - row);
      picture.pixels.insert(picture.pixels.end(), {c.r, c.g, c.b});
    }
  }
  if (!WriteBytesToFile(argv[1], EncodeTga(picture, false))) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
