// Decodes a texture held in memory, as one from an archive, a pack or the network would be: here the whole
// file, read at once. Both readers take the same bytes; the viewer's takes only what the viewer shows.
#include <morvane/image/tga.h>
#include <morvane/image/tga_reader.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

// Files are read whole, so they are read only up to a size: 64 MiB, more than a 4096 x 4096 RGBA texture.
constexpr std::uintmax_t MAX_FILE_BYTES = std::uintmax_t(64) << 20;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_from_memory FILE.tga\n");
    return 2;
  }
  // A folder, a pipe or a device such as /dev/zero has no size to read up to.
  std::error_code error;
  const bool regular = std::filesystem::is_regular_file(argv[1], error);
  const std::uintmax_t size = regular ? std::filesystem::file_size(argv[1], error) : 0;
  if (error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  if (!regular) {
    std::fprintf(stderr, "%s: not a regular file\n", argv[1]);
    return 1;
  }
  if (size > MAX_FILE_BYTES) {
    std::fprintf(stderr, "%s: more than the %ju MiB this program reads\n", argv[1], MAX_FILE_BYTES >> 20);
    return 1;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Fewer bytes than the file had, or more after them: it changed while it was read.
  if (!file || file.gcount() != static_cast<std::streamsize>(bytes.size()) ||
      file.peek() != std::ifstream::traits_type::eof()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], file.is_open() ? "changed while it was read" : "cannot be opened");
    return 1;
  }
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
