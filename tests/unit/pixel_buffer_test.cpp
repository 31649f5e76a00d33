#include "image/pixel_buffer.h"

#include <gtest/gtest.h>
#include <malloc.h>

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

#include "allocation_failure.h"
#include "image/tga.h"
#include "image/tga_reader.h"
#include "process_memory.h"
#include "tests/support/tga_writer.h"

namespace {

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

class HugePageAdviceTest : public FreshProcessTest {
 protected:
  void SetUp() override {
    FreshProcessTest::SetUp();
    if (UnderAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer's allocator maps large blocks its own way";
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no huge pages here";
  }
};

// Huge-page advice stays with the addresses after the block is freed, and a later small block there, or
// the allocator's own bookkeeping, would then fault in 2 MiB: whatever a large image gets while it is
// decoded is taken back before the reader returns, wherever its block comes from (a heap holds blocks of
// megabytes once glibc's mmap threshold has risen, and every block when mappings are turned off), and a
// zero-filled block gets none.
TEST_F(HugePageAdviceTest, NothingIsLeftAdvisedOnceAReadReturns) {
  const TgaFields fields{.width = 2048, .height = 2048, .depth = 32};
  std::vector<std::uint8_t> file = MakeTgaFile(fields, std::vector<std::uint8_t>(std::size_t(2048) * 2048 * 4, 0x5A));
  struct AdviceCase {
    const char* name;
    void (*prepare)();
  };
  const AdviceCase cases[] = {
      {"from the heap, after a large block was freed", [] { DirtyTheHeap(); }},
      {"from the heap, with mappings turned off", [] { mallopt(M_MMAP_MAX, 0); }},
      {"from a mapping", [] {}},
  };
  for (const AdviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          c.prepare();
          const std::vector<AddressRange> before = AdvisedRanges();
          std::uint16_t width = 0;
          std::uint16_t height = 0;
          std::int8_t bytesPerPixel = 0;
          PixelBuffer image = ReadTgaMemory(file.data(), file.size(), width, height, bytesPerPixel);
          const bool read = image != nullptr;
          const PixelBuffer block = AllocatePixelBuffer(40 * MIB + 4097);
          std::vector<AddressRange> added = NewlyAdvised(before, AdvisedRanges());
          image.reset();
          const std::vector<AddressRange> afterFree = NewlyAdvised(before, AdvisedRanges());
          added.insert(added.end(), afterFree.begin(), afterFree.end());
          if (!read) {
            std::fprintf(stderr, "the image was not read\n");
            std::_Exit(2);
          }
          for (const AddressRange& range : added) {
            std::fprintf(stderr, "pages %#llx-%#llx advised\n", static_cast<unsigned long long>(range.begin),
                         static_cast<unsigned long long>(range.end));
          }
          std::_Exit(block && added.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// A read that fails once its block is advised (here the conversion table of a 16-bit image finds no memory,
// the address space capped just past the image's block) frees that block inside the reader: its advice goes
// back first. The block comes from a heap that keeps freed memory mapped, where the next small blocks of
// the program would otherwise land on advised pages.
TEST_F(HugePageAdviceTest, NothingIsLeftAdvisedWhenAReadFailsPartway) {
  constexpr std::uint16_t WIDTH = 2048, HEIGHT = 1024;
  constexpr std::uint64_t IMAGE_BYTES = std::uint64_t(WIDTH) * HEIGHT * 3;
  const std::vector<std::uint8_t> file =
      MakeTgaFile({.width = WIDTH, .height = HEIGHT, .depth = 16}, std::vector<std::uint8_t>(std::size_t(WIDTH) * HEIGHT * 2, 0x5A));
  EXPECT_EXIT(
      {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TOP_PAD, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        const std::vector<AddressRange> before = AdvisedRanges();
        if (!CapAddressSpace(IMAGE_BYTES + 64 * 1024)) std::_Exit(3);
        const morvane::TgaImage image = morvane::ReadTga(file.data(), file.size());
        if (image.info.status != morvane::TgaStatus::OutOfMemory) {
          std::fprintf(stderr, "the read did not fail: status %d\n", int(image.info.status));
          std::_Exit(2);
        }
        const std::vector<AddressRange> added = NewlyAdvised(before, AdvisedRanges());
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
