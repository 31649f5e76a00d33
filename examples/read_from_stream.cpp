// Reads a texture from a stream of the program's own, as from a member of an archive: the reader's
// callback hands over the bytes as they come (here from a std::ifstream), and ReadTga gives what it gives
// for the same bytes in a file. A stdio stream, such as a pipe's, goes to ReadTga(FILE*) as it is.
#include <morvane/image/tga.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>

// Fills up to `size` bytes at `into` from the std::istream at `context`; 0 at its end.
std::size_t ReadFromStream(void* context, std::uint8_t* into, std::size_t size) {
  std::istream& in = *static_cast<std::istream*>(context);
  in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(in.gcount());
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_from_stream FILE.tga\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be opened\n", argv[1]);
    return 1;
  }
  const morvane::TgaReader reader{&in, ReadFromStream};
  const morvane::TgaImage image = morvane::ReadTga(reader);
  if (!image.pixels) {
    std::fprintf(stderr, "%s: %s\n", argv[1], morvane::TgaStatusText(image.info.status));
    return 1;
  }
  std::printf("%s: %u x %u, %u channel%s%s\n", argv[1], unsigned(image.info.width), unsigned(image.info.height),
              unsigned(image.info.channels), image.info.channels == 1 ? "" : "s",
              image.info.hasFooter ? ", footer" : "");
  if (image.info.status == morvane::TgaStatus::Truncated) {
    std::printf("%s: %s\n", argv[1], morvane::TgaStatusText(image.info.status));
  }
  return 0;
}
