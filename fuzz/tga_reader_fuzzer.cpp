// Feeds arbitrary bytes to the reader as a file by its name and from memory as they are (libFuzzer's copy,
// a block of exactly their size, so AddressSanitizer reports any read past them), each through the kernels
// this processor takes and through the portable ones, and holds every answer against the reference decoder:
// sizes, none or a buffer, every byte the file reaches, zeros elsewhere, and a buffer of exactly
// width * height * bytesPerPixel bytes. The memory reads must give what the file reads give, and both info
// functions what the reads report.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/fuzz_input_file.h"
#include "image/portable_kernels.h"
#include "image/tga_reader.h"
#include "tests/support/tga_reference.h"

namespace {

// Buffers up to this size are compared byte for byte; larger ones where the file reaches and around it.
constexpr std::uint64_t FULL_CHECK_BYTES = std::uint64_t(64) << 10;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "reader disagrees: %s\n", what.c_str());
  std::abort();
}

// One answer of the reader; garbage in the out-parameters shows a path that forgets to zero them.
struct Answer {
  PixelBuffer pixels;
  std::uint16_t width = 0xBEEF;
  std::uint16_t height = 0xBEEF;
  std::int8_t bytesPerPixel = 0x5A;
};

// Holds one answer against the reference decoder and returns it.
Answer Check(Answer answer, const ReferenceImage& expected, const char* decoder) {
  if (std::string mismatch = FindReaderMismatchOrNoMemory(expected, answer.pixels.get(), answer.width, answer.height,
                                                          answer.bytesPerPixel, FULL_CHECK_BYTES);
      !mismatch.empty()) {
    Fail(std::string(decoder) + " against the reference decoder: " + mismatch);
  }
  if (answer.pixels) {
    // The allocator hands out exactly the image's bytes (one for an empty image).
    const std::size_t length = std::max<std::uint64_t>(expected.size, 1);
    if (__sanitizer_get_allocated_size(answer.pixels.get()) != length) {
      Fail(std::string(decoder) + ": the buffer is not exactly " + std::to_string(length) + " bytes long");
    }
  }
  return answer;
}

// The memory read against the file read: the same sizes, none or a buffer, and bytes (the first
// FULL_CHECK_BYTES of them; the reference has checked the rest of both).
void CheckSame(const Answer& memory, const Answer& file, const char* decoder) {
  if (memory.width != file.width || memory.height != file.height || memory.bytesPerPixel != file.bytesPerPixel ||
      (memory.pixels == nullptr) != (file.pixels == nullptr)) {
    Fail(std::string(decoder) + ": from memory the sizes or the verdict differ from the file's");
  }
  const std::uint64_t size = PixelBufferSize(file.width, file.height, file.bytesPerPixel);
  if (file.pixels && std::memcmp(memory.pixels.get(), file.pixels.get(), std::min(size, FULL_CHECK_BYTES)) != 0) {
    Fail(std::string(decoder) + ": from memory the pixels differ from the file's");
  }
}

void CheckInfo(bool accepted, std::uint16_t width, std::uint16_t height, std::int8_t bytesPerPixel,
               const ReferenceImage& expected, const Answer& read, const char* function) {
  // A read may also be refused for want of memory; the info functions never allocate the image.
  if (accepted != expected.returned || width != read.width || height != read.height ||
      bytesPerPixel != read.bytesPerPixel) {
    Fail(std::string(function) + " differs from what ReadTgaImage reports");
  }
}

}  // namespace

// Blocks over 64 MiB are refused, so the reader's answer to a failed allocation is fuzzed too, and
// AddressSanitizer never maps shadow memory for the gigabytes a lying header asks for.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ReferenceImage expected = DecodeTgaReference(std::span<const std::uint8_t>(data, size));
  const char* path = WriteFuzzInput({data, size});

  Answer file;
  file.pixels = ReadTgaImage(path, file.width, file.height, file.bytesPerPixel);
  file = Check(std::move(file), expected, "ReadTgaImage");
  Answer portableFile;
  if (std::FILE* stream = std::fopen(path, "rb")) {
    const morvane::detail::PortableKernels portable;
    portableFile.pixels = ReadTgaStream(stream, portableFile.width, portableFile.height, portableFile.bytesPerPixel);
    std::fclose(stream);
  }
  portableFile = Check(std::move(portableFile), expected, "portable decoder");

  Answer memory;
  memory.pixels = ReadTgaMemory(data, size, memory.width, memory.height, memory.bytesPerPixel);
  CheckSame(Check(std::move(memory), expected, "ReadTgaMemory"), file, "ReadTgaMemory");
  Answer portableMemory;
  {
    const morvane::detail::PortableKernels portable;
    portableMemory.pixels =
        ReadTgaMemory(data, size, portableMemory.width, portableMemory.height, portableMemory.bytesPerPixel);
  }
  CheckSame(Check(std::move(portableMemory), expected, "portable decoder from memory"), portableFile,
            "portable decoder");

  std::uint16_t width = 0xBEEF, height = 0xBEEF;
  std::int8_t bytesPerPixel = 0x5A;
  const bool byName = ReadTgaInfo(path, width, height, bytesPerPixel);
  CheckInfo(byName, width, height, bytesPerPixel, expected, file, "ReadTgaInfo");
  width = height = 0xBEEF;
  bytesPerPixel = 0x5A;
  const bool inMemory = ReadTgaMemoryInfo(data, size, width, height, bytesPerPixel);
  CheckInfo(inMemory, width, height, bytesPerPixel, expected, file, "ReadTgaMemoryInfo");
  return 0;
}
