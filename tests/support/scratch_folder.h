#pragma once

// Where tests write their files: a private folder that goes away with them.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/file_contents.h"

namespace scratch_folder_detail {

// The scratch folders this process made that are still there, for a process that ends without running
// destructors: a death test's child runs the test again as a process of its own, folders included, and
// ends with std::_Exit.
struct Live {
  std::mutex mutex;
  std::vector<std::pair<std::filesystem::path, pid_t>> folders;
};
inline Live& LiveFolders() {
  static Live live;
  return live;
}

}  // namespace scratch_folder_detail

// A fresh folder under the system's temporary folder for the files a test writes, removed with everything
// in it at the end; `path` is empty when it could not be made.
struct ScratchFolder {
  std::filesystem::path path;

  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    path = pattern;
    auto& live = scratch_folder_detail::LiveFolders();
    const std::lock_guard<std::mutex> lock(live.mutex);
    live.folders.emplace_back(path, getpid());
  }
  ~ScratchFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    auto& live = scratch_folder_detail::LiveFolders();
    const std::lock_guard<std::mutex> lock(live.mutex);
    std::erase_if(live.folders, [&](const auto& folder) { return folder.first == path; });
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes `bytes` as the file `name` in the folder and returns its path; empty when it was not written.
  std::filesystem::path Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const std::filesystem::path file = path / name;
    return !path.empty() && WriteBytesToFile(file.string(), bytes) ? file : std::filesystem::path();
  }
};

// Ends the process with `status`, as std::_Exit does, once the scratch folders it made itself are removed
// (not those of a process it was forked from, which are still in use there): for a death test's child.
[[noreturn]] inline void ExitRemovingScratchFolders(int status) {
  auto& live = scratch_folder_detail::LiveFolders();
  {
    const std::lock_guard<std::mutex> lock(live.mutex);
    for (const auto& [folder, maker] : live.folders) {
      std::error_code ignored;
      if (maker == getpid()) std::filesystem::remove_all(folder, ignored);
    }
  }
  std::_Exit(status);
}
