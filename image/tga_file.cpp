#include "image/tga_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#define MORVANE_POSIX_FILES 1
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#else
#include <cstdio>
#include <cstdlib>
#endif

namespace morvane::detail {

namespace {

// The block a thread reads whole files into, kept from one file to the next so that reading a folder of
// textures allocates it once. A file takes it while it is open; a second file open at the same time on the
// same thread gets a block of its own.
thread_local FileBlock threadBlock;

// A block for a file of `size` bytes: with descriptors always WHOLE_FILE_BYTES of address space, whose pages
// come only as files fill them; elsewhere the size itself, whatever it is.
FileBlock AllocateFileBlock(std::size_t size) {
#if defined(MORVANE_POSIX_FILES)
  (void)size;
  void* const mapping = ::mmap(nullptr, WHOLE_FILE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return {};
  return FileBlock(static_cast<std::uint8_t*>(mapping), {WHOLE_FILE_BYTES});
#else
  return FileBlock(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1))), {size});
#endif
}

}  // namespace

#if defined(MORVANE_POSIX_FILES)

void FileBlockRelease::operator()(std::uint8_t* block) const noexcept { ::munmap(block, size); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

FileDescriptor OpenRegularFile(const char* path, std::uint64_t& size, int& error) {
  size = 0;
  FileDescriptor descriptor(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (!descriptor || ::fstat(descriptor.Get(), &status) != 0) {
    error = errno;
    // A socket (or a device without a driver) refuses to open at all: it is still no regular file.
    if (!descriptor && (error == ENXIO || error == ENODEV) && ::stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
      error = S_ISDIR(status.st_mode) ? EISDIR : ENOTSUP;
    }
    return {};
  }
  if (!S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? EISDIR : ENOTSUP;
    return {};
  }
  size = status.st_size > 0 ? std::uint64_t(status.st_size) : 0;
  return descriptor;
}

std::size_t ReadFileAt(int descriptor, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ::ssize_t read = ::pread(descriptor, out + got, count - got, static_cast<::off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  return got;
}

std::size_t ReadFileAtScattered(int descriptor, std::uint64_t offset, std::span<const ReadTarget> targets) {
  std::size_t got = 0;
  std::size_t next = 0;  // the first target not yet filled
#if defined(__linux__)
  // One call fills many rows; the kernel takes at most IOV_MAX (1024 on Linux) pieces a call.
  constexpr std::size_t PIECES = 256;
  std::array<::iovec, PIECES> pieces{};
  while (next < targets.size()) {
    const std::size_t count = std::min(PIECES, targets.size() - next);
    std::size_t wanted = 0;
    for (std::size_t i = 0; i < count; ++i) {
      pieces[i] = {targets[next + i].at, targets[next + i].size};
      wanted += targets[next + i].size;
    }
    const ::ssize_t read = ::preadv(descriptor, pieces.data(), static_cast<int>(count), static_cast<::off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return got;
    got += static_cast<std::size_t>(read);
    if (static_cast<std::size_t>(read) < wanted) {
      // Cut short: the target it stopped in gets the rest of its bytes, and the ones after it theirs, one by one.
      std::size_t left = static_cast<std::size_t>(read);
      while (left >= targets[next].size) left -= targets[next++].size;
      const ReadTarget& cut = targets[next++];
      const std::size_t more = ReadFileAt(descriptor, offset + got, cut.at + left, cut.size - left);
      got += more;
      if (more < cut.size - left) return got;
      continue;
    }
    next += count;
  }
#endif
  for (; next < targets.size(); ++next) {
    const std::size_t read = ReadFileAt(descriptor, offset + got, targets[next].at, targets[next].size);
    got += read;
    if (read < targets[next].size) break;
  }
  return got;
}

namespace {

// The whole file from where its descriptor stands: one read, unless the kernel hands it out in parts.
// `error` takes the errno of a read that fails before any byte came.
std::size_t ReadWhole(int descriptor, std::uint8_t* out, std::size_t count, int& error) {
  std::size_t got = 0;
  while (got < count) {
    const ::ssize_t read = ::read(descriptor, out + got, count - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0 && got == 0) error = errno;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  return got;
}

}  // namespace

#else

// Without descriptors every file is read whole, through the C library.
void FileBlockRelease::operator()(std::uint8_t* block) const noexcept { std::free(block); }
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  descriptor_ = other.Release();
  return *this;
}
FileDescriptor::~FileDescriptor() = default;
FileDescriptor OpenRegularFile(const char*, std::uint64_t& size, int& error) {
  size = 0;
  error = ENOTSUP;
  return {};
}
std::size_t ReadFileAt(int, std::uint64_t, std::uint8_t*, std::size_t) { return 0; }
std::size_t ReadFileAtScattered(int, std::uint64_t, std::span<const ReadTarget>) { return 0; }

#endif

TgaFile::~TgaFile() {
  // A block larger than any file read whole on this system's descriptors is not kept.
  const std::size_t kept = threadBlock ? threadBlock.get_deleter().size : 0;
  if (block_ && block_.get_deleter().size > kept && block_.get_deleter().size <= WHOLE_FILE_BYTES) {
    threadBlock = std::move(block_);
  }
}

bool TgaFile::Open(const char* path, Use use) {
  error_ = 0;
  if (path == nullptr) {
    error_ = EFAULT;  // as the system's open says of a null path
    return false;
  }
#if defined(MORVANE_POSIX_FILES)
  descriptor_ = OpenRegularFile(path, size_, error_);
  if (!descriptor_) return false;
  if (use == Use::HeaderOnly || size_ > WHOLE_FILE_BYTES) return true;
  const auto size = static_cast<std::size_t>(size_);
#else
  (void)use;
  struct Closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path, "rb"));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
    error_ = errno;
    return false;
  }
  const long end = std::ftell(file.get());
  if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  const auto size = static_cast<std::size_t>(end);
#endif
  if (threadBlock && threadBlock.get_deleter().size >= size) {
    block_ = std::move(threadBlock);
  } else {
    // The thread's block is too small or in use: a larger one replaces it once this file is closed.
    block_ = AllocateFileBlock(size);
    // Without memory for it the file is still read, where it is needed.
    if (!block_) return true;
  }
#if defined(MORVANE_POSIX_FILES)
  size_ = ReadWhole(descriptor_.Get(), block_.get(), size, error_);
  descriptor_ = FileDescriptor();
  if (error_ != 0) return false;
#else
  size_ = std::fread(block_.get(), 1, size, file.get());
#endif
  whole_ = block_.get();
  return true;
}

std::size_t TgaFile::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  if (offset >= size_) return 0;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  if (whole_ == nullptr) return ReadFileAt(descriptor_.Get(), offset, out, wanted);
  std::memcpy(out, whole_ + offset, wanted);
  return wanted;
}

}  // namespace morvane::detail
