#pragma once

// Small pieces every benchmark program uses: medians, pass marks, huge-page advice, and reading a file of
// /proc/self.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline const char* PassMark(bool pass) { return pass ? "pass" : "FAIL"; }

// Asks for 2 MiB pages on the aligned interior of the `size` bytes at `block`, as a reader of one large
// image gets them.
inline void AdviseHugePages(void* block, std::uint64_t size) {
  constexpr std::uintptr_t HUGE_PAGE_SIZE = std::uintptr_t(2) << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
  const std::uintptr_t last = (start + size) & ~(HUGE_PAGE_SIZE - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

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
