#pragma once

// The memory of a test process: blocks taken from memory that held other data, as a long-running
// program's heap is; whether the allocator is AddressSanitizer's, which hands out memory its own way; and
// how much memory the process has resident and reserved.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/address_sanitizer.h"

inline constexpr std::size_t MIB = std::size_t(1) << 20;

// The address range that freed blocks covered.
struct DirtyRange {
  std::uintptr_t begin = 0, end = 0;
  bool Holds(const void* block, std::size_t size) const {
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    return at >= begin && at + size <= end;
  }
};

namespace dirty_heap_detail {

// Kept where the compiler cannot see it, so a block taken and freed at once is not left out.
inline void* volatile LastBlock = nullptr;

// Makes the writes to `block` count, so they are not dropped as dead before it is freed.
inline void KeepWrites(void* block) { asm volatile("" : : "r"(block) : "memory"); }

}  // namespace dirty_heap_detail

// Fills 40 MiB of blocks below glibc's raised mmap threshold and frees them, so they go back to the top of
// the heap and the next blocks of up to that size come from there, dirty. `sparse`: only the last byte of
// every 4 KiB is set, so a clear that looks at part of a page for set bytes misses them.
inline DirtyRange DirtyTheHeap(bool sparse = false) {
  using namespace dirty_heap_detail;
  // Freeing a mapped block of 31 MiB raises glibc's mmap threshold: blocks below it come from the heap.
  LastBlock = std::malloc(31 * MIB);
  std::free(LastBlock);
  constexpr std::size_t HALF = 20 * MIB;
  void* first = std::malloc(HALF);
  void* second = std::malloc(HALF);
  DirtyRange range;
  if (first && second) {
    std::memset(first, sparse ? 0 : 0xAB, HALF);
    std::memset(second, sparse ? 0 : 0xCD, HALF);
    for (std::size_t at = 4095; sparse && at < HALF; at += 4096) {
      static_cast<std::uint8_t*>(first)[at] = 0xAB;
      static_cast<std::uint8_t*>(second)[at] = 0xCD;
    }
    KeepWrites(first);
    KeepWrites(second);
    range.begin = std::min(reinterpret_cast<std::uintptr_t>(first), reinterpret_cast<std::uintptr_t>(second));
    range.end = std::max(reinterpret_cast<std::uintptr_t>(first), reinterpret_cast<std::uintptr_t>(second)) + HALF;
  }
  std::free(second);
  std::free(first);
  return range;
}

// The address space (0) or the resident memory (1) of this process: a field of /proc/self/statm, in bytes.
inline std::uint64_t StatmBytes(int field) {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages[2] = {};
  statm >> pages[0] >> pages[1];
  return pages[field] * std::uint64_t(sysconf(_SC_PAGESIZE));
}

inline std::uint64_t AddressSpaceBytes() { return StatmBytes(0); }
inline std::uint64_t ResidentBytes() { return StatmBytes(1); }

// Runs each death test in a new copy of the test program, whose heap no earlier test has shaped.
class FreshProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    savedStyle_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, savedStyle_); }

 private:
  std::string savedStyle_;
};
