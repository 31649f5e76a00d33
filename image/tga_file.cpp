#include "image/tga_file.h"

#include <algorithm>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "image/pixel_memory.h"

namespace morvane::detail {

FileHandle OpenRegularFile(const char* path) {
#if defined(__unix__) || defined(__APPLE__)
  const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return nullptr;
  }
  FileHandle file(::fdopen(descriptor, "rb"));
  if (!file) ::close(descriptor);
  return file;
#else
  return FileHandle(std::fopen(path, "rb"));
#endif
}

bool TgaFile::Open(const char* path) {
  file_ = path == nullptr ? nullptr : OpenRegularFile(path);
  if (!file_ || std::fseek(file_.get(), 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file_.get());
  size_ = end > 0 ? std::uint64_t(end) : 0;
  return true;
}

std::size_t TgaFile::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  if (offset >= size_ || std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(out, 1, static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)), file_.get());
}

bool TgaFile::PixelData(std::uint64_t offset, std::uint64_t end, PixelDataSource& source) {
  end = std::min(end, size_);
  const std::uint64_t wanted = offset < end ? end - offset : 0;
  bytes_ = AllocateUnclearedPixelBuffer(wanted);
  if (!bytes_) return false;
  const std::size_t got = ReadAt(offset, bytes_.get(), static_cast<std::size_t>(wanted));
  source = PixelDataSource(bytes_.get(), got);
  return true;
}

}  // namespace morvane::detail
