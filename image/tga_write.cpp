// The writer's entries: a file written whole under a temporary name and renamed over the path, or the same
// bytes appended to a vector.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "image/tga.h"
#include "image/tga_encoder.h"

#if !defined(O_CLOEXEC)
#define O_CLOEXEC 0
#endif
#if !defined(O_BINARY)
#define O_BINARY 0
#endif

namespace morvane {

namespace {

class VectorSink final : public detail::TgaByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  bool Put(const std::uint8_t* bytes, std::size_t size) override {
    out_.insert(out_.end(), bytes, bytes + size);
    return true;
  }

 private:
  std::vector<std::uint8_t>& out_;
};

class FileSink final : public detail::TgaByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool Put(const std::uint8_t* bytes, std::size_t size) override {
    while (size > 0) {
      const auto written = ::write(fd_, bytes, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (written == 0) errno = ENOSPC;
        return false;
      }
      bytes += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

 private:
  int fd_;
};

// The folder part of `path`, with its separator ("" for a bare name), where the temporary file goes.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new file beside `path` that no one else has opened: created exclusively (so an existing file or a link
// planted under the name is never followed or reused), with the mode the umask gives. -1 with errno set
// when none can be made.
int CreateTemporary(const std::string& path, std::string& name) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = FolderOf(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    const unsigned long long mixed = (now * 0x9E3779B97F4A7C15ull) ^ (static_cast<unsigned long long>(::getpid()) << 20) ^
                                     counter.fetch_add(1, std::memory_order_relaxed);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tga-%012llx.tmp", mixed & 0xFFFFFFFFFFFFull);
    name = folder + suffix;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_BINARY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Replaces `path` with `from` in one step, also on Windows, where rename() refuses an existing `path`.
// False with errno set otherwise, also when the paths find no memory, so the temporary file is removed.
bool RenameOver(const std::string& from, const char* path) {
  std::error_code error;
  try {
    std::filesystem::rename(from, path, error);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  if (error) errno = error.value() != 0 ? error.value() : EIO;
  return !error;
}

}  // namespace

const char* TgaWriteStatusText(TgaWriteStatus status) {
  switch (status) {
    case TgaWriteStatus::Ok: return "The file was written.";
    case TgaWriteStatus::BadPixels: return "The pixels cannot be written: no data, channels not 1 to 4, or rows shorter than their width.";
    case TgaWriteStatus::CannotWrite: return "The file could not be created or written in full.";
    case TgaWriteStatus::OutOfMemory: return "There was not enough memory to write the file.";
    case TgaWriteStatus::BadMetadata: return "The metadata cannot be written: an image ID over 255 bytes, a text longer than its field, or a postage stamp without an extension area.";
  }
  return "Unknown write status.";
}

TgaWriteStatus WriteTga(std::vector<std::uint8_t>& out, const TgaPixels& pixels, const TgaWriteOptions& options) {
  if (!detail::ValidTgaPixels(pixels)) return TgaWriteStatus::BadPixels;
  if (!detail::ValidTgaMetadata(options)) return TgaWriteStatus::BadMetadata;
  const std::size_t before = out.size();
  try {
    // The whole file's room at once: pages the encoding does not reach are never touched.
    out.reserve(before + detail::MaxTgaFileBytes(pixels, options));
    VectorSink sink(out);
    const TgaWriteStatus status = detail::EncodeTga(pixels, options, sink);
    if (status != TgaWriteStatus::Ok) out.resize(before);
    return status;
  } catch (const std::bad_alloc&) {
    out.resize(before);
    return TgaWriteStatus::OutOfMemory;
  } catch (const std::length_error&) {
    out.resize(before);
    return TgaWriteStatus::OutOfMemory;
  }
}

TgaWriteStatus WriteTga(const char* path, const TgaPixels& pixels, const TgaWriteOptions& options) {
  if (!detail::ValidTgaPixels(pixels)) return TgaWriteStatus::BadPixels;
  if (!detail::ValidTgaMetadata(options)) return TgaWriteStatus::BadMetadata;
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return TgaWriteStatus::CannotWrite;
  }
  std::string temporary;
  int fd = -1;
  try {
    fd = CreateTemporary(path, temporary);
  } catch (const std::bad_alloc&) {
    return TgaWriteStatus::OutOfMemory;
  }
  if (fd < 0) return TgaWriteStatus::CannotWrite;
#if defined(__linux__)
  // A raw file's size is known before its first byte: the file system then takes its blocks in one step
  // rather than a page at a time as the bytes come. Where it cannot, the writes that follow say why.
  if (!options.runLength) (void)::fallocate(fd, 0, 0, static_cast<off_t>(detail::MaxTgaFileBytes(pixels, options)));
#endif
  FileSink sink(fd);
  TgaWriteStatus status = detail::EncodeTga(pixels, options, sink);
  int error = errno;
  if (::close(fd) != 0 && status == TgaWriteStatus::Ok) {
    status = TgaWriteStatus::CannotWrite;
    error = errno;
  }
  if (status == TgaWriteStatus::Ok && !RenameOver(temporary, path)) {
    status = TgaWriteStatus::CannotWrite;
    error = errno;
  }
  if (status != TgaWriteStatus::Ok) {
    ::unlink(temporary.c_str());
    errno = error;
  }
  return status;
}

}  // namespace morvane
