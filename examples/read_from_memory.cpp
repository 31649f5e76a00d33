// Decodes a texture held in memory, as one from an archive, a pack or the network would be: here the whole
// file, read at once. Both readers take the same bytes; the viewer's takes only what the viewer shows.
#include <morvane/image/tga.h>
#include <morvane/image/tga_reader.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_from_memory FILE.tga\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "%s: cannot be opened\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::printf("%s: %zu bytes\n", argv[1], bytes.size());

  const morvane::TgaImage image = morvane::ReadTga(bytes.data(), bytes.size());
  if (image.pixels) {
    std::printf("ReadTga: %u x %u, %u channel%s\n", unsigned(image.info.width), unsigned(image.info.height),
                unsigned(image.info.channels), image.info.channels == 1 ? "" : "s");
  } else {
    std::printf("ReadTga: %s\n", morvane::TgaStatusText(image.info.status));
  }

  std::uint16_t width = 0, height = 0;
  std::int8_t bytesPerPixel = 0;
  const PixelBuffer pixels = ReadTgaMemory(bytes.data(), bytes.size(), width, height, bytesPerPixel);
  if (pixels) {
    std::printf("ReadTgaMemory: %u x %u, %d byte%s per pixel\n", unsigned(width), unsigned(height),
                int(bytesPerPixel), bytesPerPixel == 1 ? "" : "s");
  } else {
    std::printf("ReadTgaMemory: refused\n");
  }
  return image.pixels || pixels ? 0 : 1;
}
