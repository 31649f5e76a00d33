// What the viewer would load: its own reader takes only TGA 2.0 files (footer required) of one, three or
// four bytes a pixel. ReadTgaInfo answers from the footer and the header alone; ReadTgaImage decodes.
#include <morvane/image/tga_reader.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: viewer_reader FILE.tga\n");
    return 2;
  }
  std::uint16_t width = 0, height = 0;
  std::int8_t bytesPerPixel = 0;
  if (!ReadTgaInfo(argv[1], width, height, bytesPerPixel)) {
    // Refused: the out-parameters hold what the header gave before the reader stopped.
    std::fprintf(stderr, "%s: the viewer does not load it (header read: %u x %u, %d bytes per pixel)\n", argv[1],
                 unsigned(width), unsigned(height), int(bytesPerPixel));
    return 1;
  }
  const PixelBuffer pixels = ReadTgaImage(argv[1], width, height, bytesPerPixel);
  if (!pixels) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 1;
  }
  // The first pixel as the viewer uploads it: R, G, B (then alpha), or one byte; the first row is the stored
  // first row of a raw file and the stored last row of a run-length one.
  std::printf("%s: %u x %u, %d byte%s per pixel, first pixel", argv[1], unsigned(width), unsigned(height),
              int(bytesPerPixel), bytesPerPixel == 1 ? "" : "s");
  for (int byte = 0; byte < bytesPerPixel && width > 0 && height > 0; ++byte) {
    std::printf(" %u", unsigned(pixels[byte]));
  }
  std::printf("\n");
  return 0;
}
