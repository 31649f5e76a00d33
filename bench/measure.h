#pragma once

// Small pieces every benchmark program uses: medians, pass marks, and reading a file of /proc/self.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline const char* PassMark(bool pass) { return pass ? "pass" : "FAIL"; }

// Reads `path` (a small file of /proc) into `text` with one read, zero-terminated, and allocates nothing,
// so a measured heap is left alone. Returns whether anything was read.
inline bool ReadProcText(const char* path, std::span<char> text) {
  if (text.empty()) return false;
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const ssize_t got = ::read(descriptor, text.data(), text.size() - 1);
  ::close(descriptor);
  if (got <= 0) return false;
  text[static_cast<std::size_t>(got)] = '\0';
  return true;
}
