// Writes this project's small fixtures (tests/fixtures/*.tga), which the truncation sweep cuts and the fuzz
// runs start from; tests/fixtures/README.md says what each holds. Usage: write_test_fixtures FOLDER

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/tga_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes `first` to `last`, one after the other.
Bytes Counting(std::uint8_t first, std::uint8_t last) {
  Bytes bytes;
  for (int b = first; b <= last; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

struct Fixture {
  const char* name;
  Bytes file;
};

// Each ends in the signature alone, so the footer a cut leaves is read as pixel data soon after.
std::vector<Fixture> Fixtures() {
  const TgaFooter footer = TgaFooter::SIGNATURE;
  return {
      // A run of 7, a raw packet of 3 crossing rows, then a run of 128 that over-fills the image.
      {"rle24-cross-rows.tga",
       MakeTgaFile({.imageType = 10, .width = 5, .height = 3}, {0x86, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                                0xFF, 13, 14, 15},
                   footer)},
      {"raw32-3x2.tga",
       MakeTgaFile({.width = 3, .height = 2, .depth = 32, .descriptor = 0x28}, Counting(0, 23), footer)},
      // Image ID "seed", four 24-bit map entries, then a run of 4, a raw packet of 4 and a run of 8 indices.
      {"cmap8-rle-id.tga",
       MakeTgaFile({.imageType = 9, .width = 4, .height = 4, .depth = 8, .idLength = 4, .colourMapType = 1,
                    .colourMapLength = 4, .colourMapEntryBits = 24},
                   [] {
                     Bytes body = {'s', 'e', 'e', 'd'};
                     body.insert(body.end(), 12, 0);
                     body.insert(body.end(), {0x83, 1, 0x03, 0, 1, 2, 3, 0x87, 2});
                     return body;
                   }(),
                   footer)},
      {"grey8-7x3.tga", MakeTgaFile({.imageType = 3, .width = 7, .height = 3, .depth = 8}, Counting(1, 21), footer)},
      // One run of a single pixel: the signature is then read as packets.
      {"rle32-short.tga",
       MakeTgaFile({.imageType = 10, .width = 2, .height = 2, .depth = 32}, {0x80, 1, 2, 3, 4}, footer)},
      {"raw15-cmap15.tga",
       MakeTgaFile({.imageType = 1, .width = 3, .height = 1, .depth = 15, .colourMapType = 1, .colourMapLength = 2,
                    .colourMapEntryBits = 15},
                   {1, 0, 2, 0, 7, 8, 9}, footer)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argc > 0 ? argv[0] : "write_test_fixtures");
    return 2;
  }
  for (const Fixture& fixture : Fixtures()) {
    const std::string path = std::string(argv[1]) + "/" + fixture.name;
    if (!WriteBytesToFile(path, fixture.file)) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
