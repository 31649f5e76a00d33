// Feeds arbitrary bytes to the general reader through every entry (ReadTga, ReadTgaHeader and ReadTgaInto,
// from memory in a block of exactly their size and by path, both row orders) and holds every answer against
// the reference decoder of its rules: status, every TgaInfo field, every pixel, and the bytes between rows.
// Where the viewer's reader accepts the file and the rules agree on it (no colour map, 8, 24 or 32 bits,
// every pixel supplied), the pixels must be ReadTgaImage's up to row order.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/fuzz_input_file.h"
#include "image/tga.h"
#include "image/tga_reader.h"
#include "tests/support/tga_general_checks.h"
#include "tests/support/tga_general_reference.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "general reader disagrees: %s\n", what.c_str());
  std::abort();
}

// The viewer's reader gives raw files in stored order and run-length ones with their rows reversed; where
// both readers take the file, the general reader's bottom-first rows, alpha as stored, are those of a
// bottom-first file.
void CheckAgainstStrictReader(std::span<const std::uint8_t> file, const GeneralReference& ref) {
  const morvane::TgaInfo& info = ref.info;
  if (info.status != morvane::TgaStatus::Ok || info.colourMapDepth != 0 || info.topFirst || info.rightToLeft ||
      !(info.pixelDepth == 8 || info.pixelDepth == 24 || info.pixelDepth == 32) || info.imageType == 1 ||
      info.imageType == 9) {
    return;
  }
  std::uint16_t width = 0, height = 0;
  std::int8_t bytesPerPixel = 0;
  const PixelBuffer strict = ReadTgaMemory(file.data(), file.size(), width, height, bytesPerPixel);
  if (!strict || ref.ImageBytes() > (std::uint64_t(4) << 20)) return;
  morvane::TgaOptions asStored;
  asStored.rowOrder = morvane::TgaRowOrder::BottomFirst;
  asStored.undeclaredAlpha = morvane::TgaUndeclaredAlpha::AsStored;
  const morvane::TgaImage general = morvane::ReadTga(file.data(), file.size(), asStored);
  if (!general.pixels) return;
  const std::uint64_t rowBytes = ref.RowBytes();
  const bool reversed = info.imageType >= 9;
  for (std::uint64_t row = 0; row < info.height; ++row) {
    const std::uint64_t strictRow = reversed ? info.height - 1 - row : row;
    if (std::memcmp(general.pixels.get() + row * rowBytes, strict.get() + strictRow * rowBytes, rowBytes) != 0) {
      Fail("pixels differ from ReadTgaImage's in row " + std::to_string(row));
    }
  }
}

}  // namespace

// Blocks over 64 MiB are refused, so OutOfMemory is fuzzed too and lying headers map no shadow memory.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=64"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const char* path = WriteFuzzInput(file);
  // A limit in the first bytes' reach now and then, so TooLarge is fuzzed as well.
  const std::uint64_t maxPixels = size > 0 && data[size - 1] == 0x5a ? 64 : 0;
  // The load options from the header's x origin, which no rule reads: a channel count (5 and above refused)
  // and what becomes of undeclared alpha.
  morvane::TgaOptions options;
  options.maxPixels = maxPixels;
  if (size >= 18) {
    options.channels = static_cast<std::uint8_t>(data[8] % 6);
    options.undeclaredAlpha = static_cast<morvane::TgaUndeclaredAlpha>(data[9] % 3);
  }
  if (std::string mismatch = general_checks::CheckEveryEntry(file, path, options, {1 << 20, 256 << 10});
      !mismatch.empty()) {
    Fail(mismatch);
  }
  CheckAgainstStrictReader(file, DecodeGeneralReference(file, maxPixels));
  return 0;
}
