// Reads a texture with the general reader and prints its size and channels, or why it was refused.
#include <morvane/image/tga.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_texture FILE.tga\n");
    return 2;
  }
  const morvane::TgaImage image = morvane::ReadTga(argv[1]);
  if (!image.pixels) {
    std::fprintf(stderr, "%s: %s\n", argv[1], morvane::TgaStatusText(image.info.status));
    return 1;
  }
  // Whatever the file stored, the pixels come top row first, channels R, G, B, A (grey, then alpha).
  std::printf("%s: %u x %u, %u channel%s\n", argv[1], unsigned(image.info.width), unsigned(image.info.height),
              unsigned(image.info.channels), image.info.channels == 1 ? "" : "s");
  // A file that ends early still gives its picture, with black where the file has no pixels.
  if (image.info.status == morvane::TgaStatus::Truncated) {
    std::printf("%s: %s\n", argv[1], morvane::TgaStatusText(image.info.status));
  }
  return 0;
}
