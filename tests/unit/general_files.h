#pragma once

// The shared fixture files the general reader's tests read: every TGA file of both folders.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace general_files {

namespace fs = std::filesystem;

inline const fs::path SHARED_FIXTURES = MORVANE_SHARED_FIXTURES;

// Every TGA file of the suite and the corpus (the corpus keeps some as *.tga.disabled), by name.
inline std::vector<fs::path> SharedTgaFiles() {
  std::vector<fs::path> files;
  for (const char* folder : {"tga-suite", "tga-corpus"}) {
    if (!fs::exists(SHARED_FIXTURES / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(SHARED_FIXTURES / folder)) {
      const std::string name = entry.path().filename().string();
      const auto endsWith = [&](const std::string& end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
      };
      if (entry.is_regular_file() && (endsWith(".tga") || endsWith(".tga.disabled"))) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The file's name below the shared fixtures folder.
inline std::string ShortName(const fs::path& file) { return file.lexically_relative(SHARED_FIXTURES).string(); }

}  // namespace general_files
