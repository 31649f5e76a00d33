#pragma once

// Internal to the image code: how both readers open and read the file a path names. Not installed, not
// exported from the library.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "image/pixel_buffer.h"
#include "image/tga_source.h"

namespace morvane::detail {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens regular files only: a directory, a device or a pipe named like a texture is refused, and
// opening a pipe without a writer does not block.
FileHandle OpenRegularFile(const char* path);

// A regular file opened for reading by path, closed when this goes. Its size is the one it had when it was
// opened; a file that changes while it is read gives what the bytes read hold, never more.
class TgaFile {
 public:
  // False when `path` cannot be opened for reading or is not a regular file (see OpenRegularFile).
  bool Open(const char* path);

  std::uint64_t Size() const { return size_; }

  // Up to `count` bytes from `offset` into `out`; returns how many were read, fewer where the file ends.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count);

  // The source of the file's bytes [offset, end), end no later than Size(): they are the pixel data and
  // all the reader takes as such. False when there is no memory for it. Valid while this file lives and
  // until the next call.
  bool PixelData(std::uint64_t offset, std::uint64_t end, PixelDataSource& source);

 private:
  FileHandle file_;
  std::uint64_t size_ = 0;
  PixelBuffer bytes_;  // the pixel data, read whole
};

}  // namespace morvane::detail
