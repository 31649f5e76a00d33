#pragma once

// Internal to the image code: how both readers open and read the file a path names. Not installed, not
// exported from the library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>


namespace morvane::detail {

// Files of at most this many bytes are read whole, in one read, into a block the thread keeps, and read from
// there as from memory; larger ones are read where they are needed, straight into the output or the
// decoder's block. Most textures are below it, and one read of them costs less than the reads to find their
// footer, header and pixel data.
inline constexpr std::size_t WHOLE_FILE_BYTES = std::size_t(256) << 10;

// Memory that files are read whole into: a mapping of its own where there are descriptors, so that the
// block a thread keeps stands apart from the heap the images come from and its pages are only taken as
// files fill them; a heap block elsewhere. `size` is its capacity.
struct FileBlockRelease {
  std::size_t size = 0;
  void operator()(std::uint8_t* block) const noexcept;
};
using FileBlock = std::unique_ptr<std::uint8_t, FileBlockRelease>;

// An open file's descriptor, closed when this goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int Get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }
  int Release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

 private:
  int descriptor_ = -1;
};

// Opens regular files only, for reading: a directory, a device or a pipe named like a texture is refused,
// and opening a pipe without a writer does not block. `size` takes the file's size as it is now; `error`,
// on a refusal, why: the errno of the call that failed, EISDIR for a directory, ENOTSUP for anything else
// that is not a regular file.
FileDescriptor OpenRegularFile(const char* path, std::uint64_t& size, int& error);

// Up to `count` bytes of the file from `offset` into `out`, unbuffered; returns how many were read, fewer
// only where the file ends (or cannot be read).
std::size_t ReadFileAt(int descriptor, std::uint64_t offset, std::uint8_t* out, std::size_t count);

// Bytes of the output one read fills.
struct ReadTarget {
  std::uint8_t* at = nullptr;
  std::size_t size = 0;
};

// The file's bytes from `offset` into `targets` in turn, each filled before the next, unbuffered and in as
// few system calls as the system allows; returns how many were read, fewer only where the file ends (or
// cannot be read).
std::size_t ReadFileAtScattered(int descriptor, std::uint64_t offset, std::span<const ReadTarget> targets);

// A regular file opened for reading by path, closed when this goes. Its size is the one it had when it was
// opened (for a file read whole, the bytes that one read gave); a file that changes while it is read gives
// what the bytes read hold, never more: bytes it no longer has read as missing.
class TgaFile {
 public:
  // What the file is opened for: its pixels too, or only its footer and header, which are then read alone.
  enum class Use : std::uint8_t { Pixels, HeaderOnly };

  TgaFile() = default;
  TgaFile(const TgaFile&) = delete;
  TgaFile& operator=(const TgaFile&) = delete;
  ~TgaFile();

  // False when `path` is null, cannot be opened for reading or is not a regular file, or its first read
  // fails; Error() then says why (an errno value). For Use::Pixels a file of at most WHOLE_FILE_BYTES is
  // read whole here and its descriptor closed at once.
  bool Open(const char* path, Use use = Use::Pixels);
  int Error() const { return error_; }

  std::uint64_t Size() const { return size_; }

  // Whether Open read the file whole; Whole() is then the file (valid while this lives), else empty.
  bool HeldWhole() const { return whole_ != nullptr; }
  std::span<const std::uint8_t> Whole() const { return {whole_, whole_ ? static_cast<std::size_t>(size_) : 0}; }

  // Up to `count` bytes from `offset` into `out`; returns how many were read, fewer where the file ends.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count);

  // The descriptor of a file not held whole, for reads where they are needed; -1 for one held whole.
  int Descriptor() const { return descriptor_.Get(); }

 private:
  FileDescriptor descriptor_;  // none once a file held whole is read
  std::uint64_t size_ = 0;
  int error_ = 0;
  FileBlock block_;                      // the thread's block, while this holds the file in it
  const std::uint8_t* whole_ = nullptr;  // the file held whole, in block_
};

}  // namespace morvane::detail
