// Reads a TGA file it writes itself, by name and from memory, with both readers, asks for its sizes alone,
// then converts it, checking every byte; exits non-zero on a mismatch. The headers are named as installed
// consumers name them; built against the installed package (MORVANE_INSTALLED_CONSUMER), the tree's bare
// image/ folder must not be on the include path, where it would meet the consumer's own.
#include <morvane/image/pixel_ops.h>
#include <morvane/image/tga.h>
#include <morvane/image/tga_reader.h>
#include <morvane/image/version.h>

#if defined(MORVANE_INSTALLED_CONSUMER) && __has_include("image/tga_reader.h")
#error "the installed package puts a bare image/ folder on the include path"
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A raw true-colour 2 x 1 image of 32-bit pixels stored blue, green, red, alpha, then the TGA 2.0 footer.
const Bytes TGA_FILE = {
    0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8,                         // header
    30, 20, 10, 40, 3, 2, 1, 4,                                                     // pixels
    0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-',  // footer
    'X', 'F', 'I', 'L', 'E', '.', 0,
};

bool Check(const char* what, const PixelBuffer& pixels, std::int8_t bytesPerPixel, std::int8_t expectedDepth,
           const Bytes& expected) {
  const bool same = pixels && bytesPerPixel == expectedDepth && Bytes(pixels.get(), pixels.get() + expected.size()) == expected;
  if (!same) std::fprintf(stderr, "%s: wrong result\n", what);
  return same;
}

}  // namespace

int main() {
  const char* const PATH = "consumer.tga";
  std::ofstream(PATH, std::ios::binary).write(reinterpret_cast<const char*>(TGA_FILE.data()), TGA_FILE.size());

  std::uint16_t width = 0, height = 0;
  std::int8_t bytesPerPixel = 0;
  PixelBuffer image = ReadTgaImage(PATH, width, height, bytesPerPixel);
  bool ok = width == 2 && height == 1 && Check("ReadTgaImage", image, bytesPerPixel, 4, {10, 20, 30, 40, 1, 2, 3, 4});

  std::uint16_t memoryWidth = 0, memoryHeight = 0;
  std::int8_t memoryDepth = 0;
  const PixelBuffer memory = ReadTgaMemory(TGA_FILE.data(), TGA_FILE.size(), memoryWidth, memoryHeight, memoryDepth);
  ok = memoryWidth == 2 && memoryHeight == 1 &&
       Check("ReadTgaMemory", memory, memoryDepth, 4, {10, 20, 30, 40, 1, 2, 3, 4}) && ok;

  std::uint16_t infoWidth = 0, infoHeight = 0;
  std::int8_t infoDepth = 0;
  const auto sized = [&](const char* what, bool accepted) {
    const bool same = accepted && infoWidth == 2 && infoHeight == 1 && infoDepth == 4;
    if (!same) std::fprintf(stderr, "%s: wrong sizes\n", what);
    return same;
  };
  ok = sized("ReadTgaInfo", ReadTgaInfo(PATH, infoWidth, infoHeight, infoDepth)) && ok;
  ok = sized("ReadTgaMemoryInfo",
             ReadTgaMemoryInfo(TGA_FILE.data(), TGA_FILE.size(), infoWidth, infoHeight, infoDepth)) && ok;

  // The general reader: the same pixels, and into a caller's row.
  const morvane::TgaImage general = morvane::ReadTga(PATH);
  ok = general.info.status == morvane::TgaStatus::Ok && general.info.channels == 4 &&
       Check("ReadTga", general.pixels, std::int8_t(general.info.channels), 4, {10, 20, 30, 40, 1, 2, 3, 4}) && ok;
  std::uint8_t row[8] = {};
  const bool into = morvane::ReadTgaInto(TGA_FILE.data(), TGA_FILE.size(),
                                         morvane::ReadTgaHeader(TGA_FILE.data(), TGA_FILE.size()), row, sizeof row) == morvane::TgaStatus::Ok &&
                    Bytes(row, row + 8) == Bytes{10, 20, 30, 40, 1, 2, 3, 4};
  if (!into) std::fprintf(stderr, "ReadTgaInto: wrong result\n");
  ok = into && morvane::ReadTgaHeader(PATH).width == 2 && ok;

  // 1 * red + 2 * green + 0.5 * blue, truncated: 10 + 40 + 15 and 1 + 4 + 1; alpha follows.
  std::int8_t luminanceDepth = bytesPerPixel;
  const PixelBuffer luminance = ConvertToLuminance(image.get(), width, height, luminanceDepth, 1.0f, 2.0f, 0.5f);
  ok = Check("ConvertToLuminance", luminance, luminanceDepth, 2, {65, 40, 6, 4}) && ok;

  const PixelBuffer rgb = RemovePixelChannel(image, width, height, bytesPerPixel, 3);
  ok = Check("RemovePixelChannel", rgb, bytesPerPixel, 3, {10, 20, 30, 1, 2, 3}) && image == nullptr && ok;

  // The shared library this runs against is the one these headers describe.
  if (std::strcmp(morvane::LibraryVersion(), MORVANE_VERSION_STRING) != 0) {
    std::fprintf(stderr, "LibraryVersion: %s, headers %s\n", morvane::LibraryVersion(), MORVANE_VERSION_STRING);
    ok = false;
  }
  return ok ? 0 : 1;
}
