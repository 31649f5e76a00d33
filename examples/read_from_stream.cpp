// Reads a texture from a stream of the program's own, as from a member of an archive: the reader's
// callback hands over the bytes as they come (here from a std::ifstream), and ReadTga gives what it gives
// for the same bytes in a file. A stdio stream, such as a pipe's, goes to ReadTga(FILE*) as it is.
#include <morvane/image/tga.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

// A stream is read only up to a size: 64 MiB, more than a 4096 x 4096 RGBA texture.
constexpr std::size_t MAX_STREAM_BYTES = std::size_t(64) << 20;

struct Source {
  std::ifstream in;
  std::size_t delivered = 0;
  bool tooLong = false;
};

// Fills up to `size` bytes at `into` from the Source at `context`; 0 at its end, or past the size read up to.
std::size_t ReadFromSource(void* context, std::uint8_t* into, std::size_t size) {
  Source& source = *static_cast<Source*>(context);
  if (source.delivered + size > MAX_STREAM_BYTES) size = MAX_STREAM_BYTES - source.delivered;
  source.in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(size));
  const auto got = static_cast<std::size_t>(source.in.gcount());
  source.delivered += got;
  source.tooLong = source.delivered == MAX_STREAM_BYTES && source.in.peek() != std::ifstream::traits_type::eof();
  return source.tooLong ? 0 : got;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_from_stream FILE.tga\n");
    return 2;
  }
  // Opening a pipe without a writer would wait for one; a folder or a device is no texture.
  std::error_code error;
  if (!std::filesystem::is_regular_file(argv[1], error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error ? error.message().c_str() : "not a regular file");
    return 1;
  }
  Source source;
  source.in.open(argv[1], std::ios::binary);
  if (!source.in) {
    std::fprintf(stderr, "%s: cannot be opened\n", argv[1]);
    return 1;
  }
  const morvane::TgaImage image = morvane::ReadTga(morvane::TgaReader{&source, ReadFromSource});
  if (source.tooLong) {
    std::fprintf(stderr, "%s: more than the %zu MiB this program reads\n", argv[1], MAX_STREAM_BYTES >> 20);
    return 1;
  }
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
