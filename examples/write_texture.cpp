// Draws a small picture and writes it as a TGA file (run-length, the default) and, raw, into memory; then
// reads both back with the general reader and compares them with the picture.
#include <morvane/image/tga.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_texture FILE.tga\n");
    return 2;
  }
  // 16 x 8 RGBA pixels, top row first: a checkerboard of 4-pixel squares, which run-length packets suit.
  const std::uint16_t width = 16, height = 8;
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t shade = (x / 4 + y / 4) % 2 ? 255 : 40;
      rgba.insert(rgba.end(), {shade, shade, 255, 255});
    }
  }
  const morvane::TgaPixels pixels{rgba.data(), width, height, 4, width * 4u, morvane::TgaRowOrder::TopFirst};

  const morvane::TgaWriteStatus status = morvane::WriteTga(argv[1], pixels);
  if (status != morvane::TgaWriteStatus::Ok) {
    // Where the file could not be written, errno says why; EEXIST: something that is not a regular file
    // (a device, a pipe) is there, and is left as it is.
    const int error = errno;
    std::fprintf(stderr, "%s: %s\n", argv[1],
                 status != morvane::TgaWriteStatus::CannotWrite ? morvane::TgaWriteStatusText(status)
                 : error == EEXIST                               ? "not a regular file, so not replaced"
                                                                 : std::strerror(error));
    return 1;
  }
  std::vector<std::uint8_t> file;
  if (morvane::WriteTga(file, pixels, {/*runLength=*/false}) != morvane::TgaWriteStatus::Ok) return 1;

  const auto same = [&](const morvane::TgaImage& image) {
    return image.info.status == morvane::TgaStatus::Ok && image.info.width == width && image.info.height == height &&
           image.info.channels == 4 && std::equal(rgba.begin(), rgba.end(), image.pixels.get());
  };
  const bool fileSame = same(morvane::ReadTga(argv[1]));
  const bool memorySame = same(morvane::ReadTga(file.data(), file.size()));
  std::printf("%s: %s\nraw in memory: %zu bytes, %s\n", argv[1], fileSame ? "reads back the same" : "differs",
              file.size(), memorySame ? "reads back the same" : "differs");
  return fileSame && memorySame ? 0 : 1;
}
