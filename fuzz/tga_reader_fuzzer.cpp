// Feeds arbitrary bytes to the reader as an open file, through the decoder this processor takes and through
// the portable one, and holds every answer against the reference decoder:
// sizes, none or a buffer, every byte the file reaches, zeros elsewhere, and a buffer of exactly
// width * height * bytesPerPixel bytes.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/tga_reference.h"
#include "image/tga_reader.h"
#include "image/tga_rle.h"

namespace {

// Buffers up to this size are compared byte for byte; larger ones where the file reaches and around it.
constexpr std::uint64_t FULL_CHECK_BYTES = std::uint64_t(64) << 10;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "reader disagrees with the reference decoder: %s\n", what.c_str());
  std::abort();
}

// One read of `bytes` as an open file by `read`; garbage in the out-parameters shows a path that forgets to
// zero them.
template <typename Read>
void CheckRead(Read read, std::vector<std::uint8_t> bytes, const ReferenceImage& expected, const char* decoder) {
  // fmemopen wants a writable buffer, and one even for an empty input.
  std::uint8_t none = 0;
  std::FILE* file = fmemopen(bytes.empty() ? &none : bytes.data(), bytes.size(), "rb");
  if (file == nullptr) return;
  std::uint16_t width = 0xBEEF;
  std::uint16_t height = 0xBEEF;
  std::int8_t bytesPerPixel = 0x5A;
  const PixelBuffer pixels = read(file, width, height, bytesPerPixel);
  std::fclose(file);

  if (std::string mismatch =
          FindReaderMismatchOrNoMemory(expected, pixels.get(), width, height, bytesPerPixel, FULL_CHECK_BYTES);
      !mismatch.empty()) {
    Fail(std::string(decoder) + ": " + mismatch);
  }
  if (pixels) {
    // The allocator hands out exactly the image's bytes (one for an empty image).
    const std::size_t length = std::max<std::uint64_t>(expected.size, 1);
    if (__sanitizer_get_allocated_size(pixels.get()) != length) {
      Fail(std::string(decoder) + ": the buffer is not exactly " + std::to_string(length) + " bytes long");
    }
  }
}

}  // namespace

// Blocks over 64 MiB are refused, so the reader's answer to a failed allocation is fuzzed too, and
// AddressSanitizer never maps shadow memory for the gigabytes a lying header asks for.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

// Each input is read by the decoder this processor takes and by the portable one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const ReferenceImage expected = DecodeTgaReference(std::span<const std::uint8_t>(bytes));
  CheckRead(ReadTgaStream, bytes, expected, "ReadTgaStream");
  CheckRead(morvane::detail::ReadTgaStreamPortable, bytes, expected, "portable decoder");
  return 0;
}
