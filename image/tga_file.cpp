#include "image/tga_file.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

}  // namespace morvane::detail
