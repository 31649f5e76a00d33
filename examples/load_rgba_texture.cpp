// Loads a texture the way OpenGL takes it: four channels whatever the file holds, bottom row first, ready
// for glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels).
#include <morvane/image/tga.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_rgba_texture FILE.tga\n");
    return 2;
  }
  // The three lines: ask for RGBA in OpenGL's row order, read, and check that pixels came.
  const morvane::TgaOptions rgba{morvane::TgaRowOrder::BottomFirst, 0, 4};
  const morvane::TgaImage image = morvane::ReadTga(argv[1], rgba);
  if (!image.pixels) {
    std::fprintf(stderr, "%s: %s\n", argv[1], morvane::TgaStatusText(image.info.status));
    return 1;
  }

  // Alpha a grey or RGB file lacks is 255; what a file's own alpha means, it says (straight alpha unless
  // the file says premultiplied; undeclared alpha that is 0 throughout was made 255).
  const char* const kinds[] = {"none", "straight", "premultiplied", "undeclared"};
  const std::uint8_t* const first = image.pixels.get();  // the bottom-left pixel
  std::printf("%s: %u x %u RGBA from %u channel%s, alpha %s; bottom-left pixel %u %u %u %u\n", argv[1],
              unsigned(image.info.width), unsigned(image.info.height), unsigned(image.info.fileChannels),
              image.info.fileChannels == 1 ? "" : "s", kinds[int(image.info.alpha)], unsigned(first[0]),
              unsigned(first[1]), unsigned(first[2]), unsigned(first[3]));
  // A file that ends early still gives its picture, black (and transparent) where the file has no pixels.
  if (image.info.status == morvane::TgaStatus::Truncated) {
    std::printf("%s: %s\n", argv[1], morvane::TgaStatusText(image.info.status));
  }
  return 0;
}
