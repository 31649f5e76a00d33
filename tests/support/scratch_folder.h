#pragma once

// Where tests write their files: a private folder that goes away with them.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "tests/support/file_contents.h"

// A fresh folder under the system's temporary folder for the files a test writes, removed with everything
// in it at the end; `path` is empty when it could not be made.
struct ScratchFolder {
  std::filesystem::path path;

  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes `bytes` as the file `name` in the folder and returns its path; empty when it was not written.
  std::filesystem::path Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const std::filesystem::path file = path / name;
    return !path.empty() && WriteBytesToFile(file.string(), bytes) ? file : std::filesystem::path();
  }
};
