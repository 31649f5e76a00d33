#pragma once

// Internal to the image code: how both readers open the file a path names. Not installed, not exported
// from the library.

#include <cstdio>
#include <memory>

namespace morvane::detail {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens regular files only: a directory, a device or a pipe named like a texture is refused, and
// opening a pipe without a writer does not block.
FileHandle OpenRegularFile(const char* path);

}  // namespace morvane::detail
