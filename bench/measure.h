#pragma once

// Small pieces every benchmark program uses: timing, medians and quartiles, pass marks, the bare read of
// a file's bytes and the floor of reading one into an image, huge-page advice, and reading a file of /proc/self and the resident set from it.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

template <typename Work>
double TimeSeconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The value `fraction` of the way through the sorted `values` (0 the least, 1 the greatest), taken
// between the two neighbours where it falls between them.
inline double Quantile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double position = std::clamp(fraction, 0.0, 1.0) * double(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(position);
  if (below + 1 >= values.size()) return values.back();
  return values[below] + (position - double(below)) * (values[below + 1] - values[below]);
}

inline double Median(std::vector<double> values) { return Quantile(std::move(values), 0.5); }

// Each numerator over the denominator of the same round.
inline std::vector<double> Quotients(const std::vector<double>& numerators, const std::vector<double>& denominators) {
  std::vector<double> quotients(std::min(numerators.size(), denominators.size()));
  for (std::size_t i = 0; i < quotients.size(); ++i) quotients[i] = numerators[i] / denominators[i];
  return quotients;
}

// Where a benchmark leaves a byte of a result it looked at, so the compiler cannot drop the look.
inline volatile std::uint8_t keptByte = 0;
inline void KeepByte(std::uint8_t byte) { keptByte = byte; }

// The bare reads take a file's bytes in blocks of this size, as a plain loader would.
constexpr std::size_t BARE_READ_BLOCK_BYTES = std::size_t(128) << 10;

// Fills `into` from `file` in blocks of BARE_READ_BLOCK_BYTES; returns how many bytes it got.
inline std::size_t ReadInBlocks(std::FILE* file, std::span<std::uint8_t> into) {
  std::size_t offset = 0;
  while (offset < into.size()) {
    const std::size_t wanted = std::min(BARE_READ_BLOCK_BYTES, into.size() - offset);
    const std::size_t got = std::fread(into.data() + offset, 1, wanted, file);
    offset += got;
    if (got < wanted) break;
  }
  return offset;
}

// The floor of any reader of a file into an image of `imageBytes` bytes, as a program reads a folder of
// them: open, fstat, one read of the whole file into `buffer` (kept from file to file, at least the file's
// size), close, then malloc of the image, a copy of the file's bytes into it (as many as it holds), a memset
// of the rest, and free. False when any step fails.
inline bool ReadFloor(const char* path, std::size_t imageBytes, std::vector<std::uint8_t>& buffer) {
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status {};
  bool read = ::fstat(descriptor, &status) == 0;
  const auto size = static_cast<std::size_t>(status.st_size);
  read = read && size <= buffer.size() && ::read(descriptor, buffer.data(), size) == static_cast<ssize_t>(size);
  ::close(descriptor);
  std::uint8_t* const image = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(imageBytes, 1)));
  if (!read || image == nullptr) {
    std::free(image);
    return false;
  }
  const std::size_t copied = std::min(size, imageBytes);
  std::memcpy(image, buffer.data(), copied);
  std::memset(image + copied, 0, imageBytes - copied);
  if (imageBytes > 0) KeepByte(image[imageBytes - 1]);
  std::free(image);
  return true;
}

inline const char* PassMark(bool pass) { return pass ? "pass" : "FAIL"; }

// Prints the goal's two table cells for `ratio`: at least or at most `goal`, and whether it is met; a goal
// of 0 is a figure measured without one. Returns 1 when the goal is missed.
inline int PrintGoal(double ratio, double goal, bool atLeast) {
  if (goal <= 0) {
    std::printf(" - | |");
    return 0;
  }
  const bool pass = atLeast ? ratio >= goal : ratio <= goal;
  std::printf(" %s %.1f | %s |", atLeast ? ">=" : "<=", goal, PassMark(pass));
  return pass ? 0 : 1;
}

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

// The process's resident set in bytes (the second field of /proc/self/statm, in pages); -1 where it cannot
// be read.
inline std::int64_t ResidentBytes() {
  char text[256];
  if (!ReadProcText("/proc/self/statm", text)) return -1;
  long long size = 0, resident = 0;
  if (std::sscanf(text, "%lld %lld", &size, &resident) != 2) return -1;
  return resident * ::sysconf(_SC_PAGESIZE);
}
