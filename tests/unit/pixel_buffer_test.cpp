#include "image/pixel_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MIB = std::size_t(1) << 20;

// AddressSanitizer's allocator keeps freed blocks in quarantine and maps large ones its own way.
constexpr bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Memory that held other data: blocks below glibc's raised mmap threshold, filled and freed, which
// go back to the top of the heap. Returns the address range they covered.
struct DirtyRange {
  std::uintptr_t begin = 0, end = 0;
  bool Holds(const void* block, std::size_t size) const {
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    return at >= begin && at + size <= end;
  }
};

// Kept where the compiler cannot see it, so a block taken and freed at once is not left out.
void* volatile LastBlock = nullptr;

// Makes the writes to `block` count, so they are not dropped as dead before it is freed.
void KeepWrites(void* block) { asm volatile("" : : "r"(block) : "memory"); }

// `sparse`: only the last byte of every 4 KiB is set, so a clear that looks at part of a page for
// set bytes misses them.
DirtyRange DirtyTheHeap(bool sparse = false) {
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

struct RecycledCase {
  std::size_t size;
  std::size_t spacer;  // bytes taken from the heap first, so the block starts elsewhere in its page
};

TEST(AllocatePixelBuffer, ABlockFromFreedMemoryReadsAsZero) {
  // Sizes on both sides of the large-block path, with and without whole pages and partial ends.
  const RecycledCase cases[] = {{100 << 10, 0},        {MIB - 1, 8},          {MIB, 0},
                                {MIB + 1, 4000},       {12 * MIB + 4095, 24}, {12 * MIB + 12345, 3000},
                                {30 * MIB, 0}};
  for (const bool sparse : {false, true}) {
    for (const RecycledCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.size << " bytes after a spacer of " << c.spacer
                                      << (sparse ? ", sparse" : ", dense") << " freed memory");
      const DirtyRange dirty = DirtyTheHeap(sparse);
      void* spacer = c.spacer ? std::malloc(c.spacer) : nullptr;
      const PixelBuffer block = AllocatePixelBuffer(c.size);
      std::free(spacer);
      ASSERT_NE(block, nullptr);
      if (!dirty.Holds(block.get(), c.size)) {
        if (UnderAddressSanitizer()) GTEST_SKIP() << "the allocator did not hand back freed memory";
        ADD_FAILURE() << "the block did not come from the freed memory, so this case shows nothing";
        continue;
      }
      const std::uint8_t* const start = block.get();
      const std::uint8_t* const end = start + c.size;
      const std::uint8_t* const set = std::find_if(start, end, [](std::uint8_t b) { return b != 0; });
      EXPECT_EQ(set, end) << "byte " << (set - start) << " is " << int(*set);
    }
  }
}

#if defined(__linux__)

struct AddressRange {
  std::uintptr_t begin, end;
};

// The mappings of this process that carry the huge-page advice (VmFlags "hg").
std::vector<AddressRange> AdvisedRanges() {
  std::vector<AddressRange> ranges;
  std::ifstream smaps("/proc/self/smaps");
  AddressRange current{0, 0};
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long begin = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (line.rfind("VmFlags:", 0) == 0) {
      if ((" " + line.substr(8) + " ").find(" hg ") != std::string::npos) ranges.push_back(current);
    } else if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      current = {std::uintptr_t(begin), std::uintptr_t(end)};
    }
  }
  return ranges;
}

// The parts of `after` that `before` does not cover.
std::vector<AddressRange> NewlyAdvised(const std::vector<AddressRange>& before, const std::vector<AddressRange>& after) {
  std::vector<AddressRange> added;
  for (AddressRange rest : after) {
    for (const AddressRange& old : before) {
      if (old.end <= rest.begin || old.begin >= rest.end) continue;
      if (old.begin > rest.begin) added.push_back({rest.begin, old.begin});
      rest.begin = std::min(rest.end, old.end);
    }
    if (rest.begin < rest.end) added.push_back(rest);
  }
  return added;
}

// Ends this (death test) child with 0 when allocating `size` bytes advises some pages, all inside the
// block; otherwise says why on standard error and ends it with 1.
[[noreturn]] void CheckAdviceStaysInBlock(std::size_t size) {
  const std::vector<AddressRange> before = AdvisedRanges();
  const PixelBuffer block = AllocatePixelBuffer(size);
  const std::vector<AddressRange> added = NewlyAdvised(before, AdvisedRanges());
  if (!block) {
    std::fprintf(stderr, "no block\n");
    std::_Exit(1);
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(block.get());
  bool inside = false;
  for (const AddressRange& range : added) {
    if (range.begin < begin || range.end > begin + size) {
      std::fprintf(stderr, "pages %#llx-%#llx advised, the block is %#llx-%#llx\n",
                   static_cast<unsigned long long>(range.begin), static_cast<unsigned long long>(range.end),
                   static_cast<unsigned long long>(begin), static_cast<unsigned long long>(begin + size));
      std::_Exit(1);
    }
    inside = true;
  }
  if (!inside) {
    std::fprintf(stderr, "no page of the block was advised\n");
    std::_Exit(1);
  }
  std::_Exit(0);
}

class HugePageAdviceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (UnderAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer's allocator maps large blocks its own way";
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no huge pages here";
    // Each case runs in a new copy of this program, whose heap no earlier test has shaped.
    savedStyle_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override {
    if (!savedStyle_.empty()) GTEST_FLAG_SET(death_test_style, savedStyle_);
  }

 private:
  std::string savedStyle_;
};

// A block that is a mapping of its own shares that mapping with the allocator's header before it and
// with whatever the mapping holds beyond its end; either side shows advice rounded outwards.
TEST_F(HugePageAdviceTest, ABlockOfItsOwnIsAdvisedOnlyInside) {
  for (const std::size_t size : {12 * MIB + 12345, 24 * MIB + 1, 40 * MIB + 4097}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    EXPECT_EXIT(CheckAdviceStaysInBlock(size), testing::ExitedWithCode(0), "");
  }
}

// A block carved from the heap has neighbours that belong to other blocks, and the advice would stay
// on its pages after it is freed, so it gets none.
TEST_F(HugePageAdviceTest, ABlockFromTheHeapIsNotAdvised) {
  EXPECT_EXIT(
      {
        const DirtyRange dirty = DirtyTheHeap();
        const std::vector<AddressRange> before = AdvisedRanges();
        const PixelBuffer block = AllocatePixelBuffer(12 * MIB + 12345);
        const std::vector<AddressRange> added = NewlyAdvised(before, AdvisedRanges());
        if (!block || !dirty.Holds(block.get(), 12 * MIB + 12345)) {
          std::fprintf(stderr, "the block did not come from the heap\n");
          std::_Exit(1);
        }
        for (const AddressRange& range : added) {
          std::fprintf(stderr, "pages %#llx-%#llx advised\n", static_cast<unsigned long long>(range.begin),
                       static_cast<unsigned long long>(range.end));
        }
        std::_Exit(added.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

#endif  // __linux__

}  // namespace
