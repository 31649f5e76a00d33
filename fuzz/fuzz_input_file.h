#pragma once

// The file a fuzz target writes every input to, so the readers also take it by path: one per process,
// removed at exit.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

inline const char* FuzzInputFile() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/morvane-fuzz-input-XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
      std::fprintf(stderr, "no scratch file for the fuzz input\n");
      std::abort();
    }
    close(descriptor);
    std::atexit([] { std::remove(FuzzInputFile()); });
    return pattern;
  }();
  return path.c_str();
}

// Writes `bytes` to FuzzInputFile() and returns its path; aborts when that fails.
inline const char* WriteFuzzInput(std::span<const std::uint8_t> bytes) {
  const char* path = FuzzInputFile();
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path);
    std::abort();
  }
  return path;
}
