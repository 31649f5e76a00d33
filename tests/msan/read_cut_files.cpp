// Built under MemorySanitizer by the test of this folder: reads cut TGA files, raw and run-length, from
// memory and by path, with both readers, takes a large zero-filled block, and looks at every byte that
// comes back, so MemorySanitizer reports any the image code hands back without having written it or told it
// that it is zero. Kept to the readers' C-like entries and the C library: the C++ library that
// MemorySanitizer does not see into would otherwise be a source of false reports. Exits 0 when every byte
// is right.
//
// Usage: read_cut_files FOLDER (where it writes its files)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/tga.h"
#include "image/tga_reader.h"

namespace {

constexpr std::uint16_t WIDTH = 1024;
constexpr std::uint16_t HEIGHT = 1024;  // 4 MiB of RGBA: the unfilled part spans whole pages
constexpr char SIGNATURE[] = "TRUEVISION-XFILE.";

int Failures = 0;

// A file of WIDTH x HEIGHT 32-bit pixels whose data stops after `pixels` of them, then the footer: raw, or
// run-length packets of one pixel each. Pixel i is (i, i >> 8, 7, 255), stored blue first. Returns its size.
std::size_t MakeCutFile(std::uint8_t* file, bool runLength, std::size_t pixels) {
  std::uint8_t* at = file;
  const std::uint8_t header[18] = {0, 0, std::uint8_t(runLength ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   WIDTH & 0xFF, WIDTH >> 8, HEIGHT & 0xFF, HEIGHT >> 8, 32, 8};
  std::memcpy(at, header, sizeof header);
  at += sizeof header;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (runLength) *at++ = 0;  // a raw packet of one pixel
    const std::uint8_t pixel[4] = {7, std::uint8_t(i >> 8), std::uint8_t(i), 255};
    std::memcpy(at, pixel, 4);
    at += 4;
  }
  std::memset(at, 0, 8);
  std::memcpy(at + 8, SIGNATURE, sizeof SIGNATURE);
  return std::size_t(at + 8 + sizeof SIGNATURE - file);
}

// Looks at every byte of `rows` (top row first when `topFirst`, else as stored, bottom first): the pixels
// the file holds, then zeros. Each byte decides a branch, which MemorySanitizer checks.
void Check(const char* what, const std::uint8_t* rows, std::size_t pixels, bool topFirst) {
  if (rows == nullptr) {
    std::fprintf(stderr, "%s: no image\n", what);
    ++Failures;
    return;
  }
  std::size_t wrong = 0;
  for (std::size_t row = 0; row < HEIGHT; ++row) {
    const std::size_t stored = topFirst ? HEIGHT - 1 - row : row;
    for (std::size_t x = 0; x < WIDTH; ++x) {
      const std::size_t i = stored * WIDTH + x;
      const std::uint8_t* pixel = rows + (row * WIDTH + x) * 4;
      const std::uint8_t want[4] = {std::uint8_t(i), std::uint8_t(i >> 8), 7, 255};
      for (int c = 0; c < 4; ++c) {
        if (pixel[c] != (i < pixels ? want[c] : 0)) ++wrong;
      }
    }
  }
  if (wrong != 0) {
    std::fprintf(stderr, "%s: %zu bytes wrong\n", what, wrong);
    ++Failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_cut_files FOLDER\n");
    return 2;
  }
  char path[4096];
  std::snprintf(path, sizeof path, "%s/cut.tga", argv[1]);
  auto* const file = static_cast<std::uint8_t*>(std::malloc(18 + std::size_t(WIDTH) * HEIGHT * 5 + 26));
  if (file == nullptr) return 1;
  for (const bool runLength : {false, true}) {
    // A tenth of the pixels, then none.
    for (const std::size_t pixels : {std::size_t(WIDTH) * HEIGHT / 10, std::size_t(0)}) {
      const std::size_t size = MakeCutFile(file, runLength, pixels);
      std::FILE* out = std::fopen(path, "wb");
      if (out == nullptr || std::fwrite(file, 1, size, out) != size || std::fclose(out) != 0) return 1;
      std::fprintf(stderr, "%s file, %zu pixels\n", runLength ? "run-length" : "raw", pixels);

      const morvane::TgaImage fromMemory = morvane::ReadTga(file, size);
      Check("ReadTga from memory", fromMemory.pixels.get(), pixels, true);
      const morvane::TgaImage byPath = morvane::ReadTga(path);
      Check("ReadTga by path", byPath.pixels.get(), pixels, true);

      // The viewer's reader takes the footer as pixel data too: its 26 bytes fill 7 pixels (the last cut
      // short, then swapped red for blue), the rest zero. Raw rows come as stored.
      std::uint16_t width = 0, height = 0;
      std::int8_t bytesPerPixel = 0;
      const PixelBuffer viewer = ReadTgaMemory(file, size, width, height, bytesPerPixel);
      if (!runLength && viewer) {
        std::memset(viewer.get() + pixels * 4, 0, 28);
        Check("ReadTgaMemory", viewer.get(), pixels, false);
      }
      const PixelBuffer viewerByPath = ReadTgaImage(path, width, height, bytesPerPixel);
      if (!runLength && viewerByPath) {
        std::memset(viewerByPath.get() + pixels * 4, 0, 28);
        Check("ReadTgaImage", viewerByPath.get(), pixels, false);
      }
    }
  }
  // The zero-filled blocks the library hands out: large ones have their pages given back, not written.
  const std::size_t blockBytes = std::size_t(8) << 20;
  const PixelBuffer zeros = AllocatePixelBuffer(blockBytes);
  std::size_t nonZero = zeros ? 0 : blockBytes;
  for (std::size_t i = 0; zeros && i < blockBytes; ++i) nonZero += zeros[i] != 0;
  if (nonZero != 0) {
    std::fprintf(stderr, "AllocatePixelBuffer: %zu bytes not zero\n", nonZero);
    ++Failures;
  }
  std::free(file);
  std::remove(path);
  return Failures == 0 ? 0 : 1;
}
