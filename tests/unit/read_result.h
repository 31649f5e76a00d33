#pragma once

// What the reader gives for a file, copied out, and the ways of reading the bytes of one.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "image/tga_reader.h"
#include "tests/support/address_sanitizer.h"

using Bytes = std::vector<std::uint8_t>;

struct ReadResult {
  bool accepted = false;
  // Not what any header holds, so a field the reader forgot to write shows.
  std::uint16_t width = 0xAAAA;
  std::uint16_t height = 0xAAAA;
  std::int8_t bytesPerPixel = 0x55;
  Bytes pixels;        // the buffer's width * height * bytesPerPixel bytes, copied out
  PixelBuffer buffer;  // the buffer as returned, where it is kept instead (lying headers claim gigabytes)
};

enum class Pixels { COPY, KEEP_BUFFER };

// Fills `result` from what the reader returned into its out-parameters.
inline void TakeBuffer(ReadResult& result, PixelBuffer buffer, Pixels pixels) {
  result.accepted = buffer != nullptr;
  if (buffer && pixels == Pixels::COPY) {
    const std::uint64_t size = PixelBufferSize(result.width, result.height, result.bytesPerPixel);
    result.pixels.assign(buffer.get(), buffer.get() + size);
  } else {
    result.buffer = std::move(buffer);
  }
}

// Reads the file at `file` by its name.
inline ReadResult ReadWholeImage(const std::filesystem::path& file, Pixels pixels = Pixels::COPY) {
  ReadResult result;
  PixelBuffer buffer = ReadTgaImage(file.c_str(), result.width, result.height, result.bytesPerPixel);
  TakeBuffer(result, std::move(buffer), pixels);
  return result;
}

// What reads an open stream: ReadTgaStream, or an entry of the same shape.
using StreamReader = PixelBuffer (*)(std::FILE*, std::uint16_t&, std::uint16_t&, std::int8_t&);

// Reads `bytes` as an open stream.
inline ReadResult ReadAsStream(Bytes bytes, Pixels pixels = Pixels::COPY, StreamReader reader = ReadTgaStream) {
  ReadResult result;
  bytes.reserve(1);  // fmemopen wants a buffer even for an empty file
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "fmemopen failed";
    return result;
  }
  PixelBuffer buffer = reader(file, result.width, result.height, result.bytesPerPixel);
  std::fclose(file);
  TakeBuffer(result, std::move(buffer), pixels);
  return result;
}

// A copy of some bytes that ends where any read past it is caught: under AddressSanitizer a heap block of
// exactly their size; otherwise the end of a mapping whose next page cannot be read, so such a read faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(const Bytes& bytes) : size_(bytes.size()) {
#if defined(MORVANE_ASAN)
    block_ = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
    data_ = block_.get();
#else
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (size_ + page - 1) / page * page;
    mappingBytes_ = pages + page;
    void* mapping = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED || mprotect(static_cast<std::uint8_t*>(mapping) + pages, page, PROT_NONE) != 0) {
      ADD_FAILURE() << "no guarded mapping";
      std::abort();
    }
    mapping_ = static_cast<std::uint8_t*>(mapping);
    data_ = mapping_ + pages - size_;
#endif
    std::copy(bytes.begin(), bytes.end(), data_);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() {
#if !defined(MORVANE_ASAN)
    munmap(mapping_, mappingBytes_);
#endif
  }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::uint8_t* data_ = nullptr;
#if defined(MORVANE_ASAN)
  std::unique_ptr<std::uint8_t[]> block_;
#else
  std::uint8_t* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
#endif
};

// What reads a whole file in memory: ReadTgaMemory, or an entry of the same shape.
using MemoryReader = PixelBuffer (*)(const std::uint8_t*, std::size_t, std::uint16_t&, std::uint16_t&, std::int8_t&);

// Reads `bytes` from memory that ends where they do.
inline ReadResult ReadInMemory(const Bytes& bytes, Pixels pixels = Pixels::COPY, MemoryReader reader = ReadTgaMemory) {
  ReadResult result;
  const GuardedBytes held(bytes);
  PixelBuffer buffer = reader(held.data(), held.size(), result.width, result.height, result.bytesPerPixel);
  TakeBuffer(result, std::move(buffer), pixels);
  return result;
}

// What ReadTgaInfo reports for the file at `file` and ReadTgaMemoryInfo for `bytes`, as results without
// pixels.
inline ReadResult ReadFileInfo(const std::filesystem::path& file) {
  ReadResult result;
  result.accepted = ReadTgaInfo(file.c_str(), result.width, result.height, result.bytesPerPixel);
  return result;
}
inline ReadResult ReadMemoryInfo(const Bytes& bytes) {
  ReadResult result;
  const GuardedBytes held(bytes);
  result.accepted = ReadTgaMemoryInfo(held.data(), held.size(), result.width, result.height, result.bytesPerPixel);
  return result;
}

// One way of reading the bytes of a file: as an open stream or from memory, through the kernels this
// processor takes or, in the internal tests, the portable ones.
struct Reader {
  const char* name;  // added to a failure message
  ReadResult (*read)(const Bytes& bytes, Pixels pixels);
};

// The library's own entries for bytes: a stream and memory.
inline constexpr Reader PUBLIC_READERS[] = {
    {"", [](const Bytes& bytes, Pixels pixels) { return ReadAsStream(bytes, pixels); }},
    {", from memory", [](const Bytes& bytes, Pixels pixels) { return ReadInMemory(bytes, pixels); }},
};
