// Both readers' memory entries read only the bytes they are given: each input is placed right after and
// right before an unreadable page, and in a heap block of exactly its size (AddressSanitizer does not check
// every inlined short comparison, so the pages catch a read of bytes[-1] that it would miss).

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/tga.h"
#include "image/tga_reader.h"
#include "tests/support/tga_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Three pages, the first and last unreadable; `Before` places bytes to end where the last begins, `After` to
// start where the first ends.
class GuardedPages {
 public:
  GuardedPages() {
    void* base = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(base);
    if (mprotect(base_, page_, PROT_NONE) != 0 || mprotect(base_ + 2 * page_, page_, PROT_NONE) != 0) {
      munmap(base_, 3 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedPages() {
    if (base_) munmap(base_, 3 * page_);
  }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  bool Ready() const { return base_ != nullptr; }
  std::size_t Capacity() const { return page_; }
  const std::uint8_t* Before(const Bytes& bytes) { return Place(base_ + 2 * page_ - bytes.size(), bytes); }
  const std::uint8_t* After(const Bytes& bytes) { return Place(base_ + page_, bytes); }

 private:
  const std::uint8_t* Place(std::uint8_t* at, const Bytes& bytes) {
    std::memset(base_ + page_, 0, page_);
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }
  std::size_t page_ = std::size_t(sysconf(_SC_PAGESIZE));
  std::uint8_t* base_ = nullptr;
};

// Every memory entry of both readers on `size` bytes at `bytes`; a stray read crashes or is reported.
void ReadEveryWay(const std::uint8_t* bytes, std::size_t size) {
  std::uint16_t width = 0, height = 0;
  std::int8_t bytesPerPixel = 0;
  const PixelBuffer strict = ReadTgaMemory(bytes, size, width, height, bytesPerPixel);
  EXPECT_EQ(ReadTgaMemoryInfo(bytes, size, width, height, bytesPerPixel), strict != nullptr);
  for (const auto order : {morvane::TgaRowOrder::TopFirst, morvane::TgaRowOrder::BottomFirst}) {
    const morvane::TgaImage image = morvane::ReadTga(bytes, size, {order});
    const morvane::TgaInfo info = morvane::ReadTgaHeader(bytes, size, {order});
    EXPECT_EQ(info.width, image.info.width);
    const std::size_t stride = std::size_t(info.width) * info.channels;
    std::vector<std::uint8_t> out(stride * info.height);
    EXPECT_EQ(int(morvane::ReadTgaInto(bytes, size, info, out.data(), stride, {order})), int(image.info.status));
  }
}

// Files whose every prefix is read: each kind, with and without the footer, so the footer, the header,
// the colour map and the pixel data each meet the end of the bytes.
std::vector<Bytes> Files() {
  return {
      MakeTgaFile({.width = 2, .height = 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
      MakeTgaFile({.imageType = 10, .width = 3, .height = 2, .depth = 32}, {0x82, 1, 2, 3, 4, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, TgaFooter::NONE),
      MakeTgaFile({.imageType = 9, .width = 3, .height = 1, .depth = 16, .idLength = 2, .colourMapType = 1,
                   .colourMapLength = 2, .colourMapEntryBits = 16, .colourMapFirst = 1},
                  {9, 9, 0xff, 0x7f, 0x1f, 0x00, 0x81, 1, 0, 0x00, 2, 0}, TgaFooter::FULL_WITHOUT_ZERO),
      MakeTgaFile({.imageType = 11, .width = 4, .height = 1, .depth = 16, .descriptor = 0x30}, {0x83, 7, 8}, TgaFooter::SIGNATURE),
      MakeTgaFile({.imageType = 2, .width = 3, .height = 1, .depth = 15}, {1, 2, 3, 4, 5, 6}),
  };
}

TEST(MemoryEdges, NoEntryReadsOutsideItsBytes) {
  GuardedPages pages;
  ASSERT_TRUE(pages.Ready());
  for (const Bytes& file : Files()) {
    ASSERT_LE(file.size(), pages.Capacity());
    for (std::size_t size = 0; size <= file.size(); ++size) {
      SCOPED_TRACE(std::to_string(size) + " of " + std::to_string(file.size()) + " bytes");
      const Bytes prefix(file.begin(), file.begin() + size);
      ReadEveryWay(pages.Before(prefix), size);
      ReadEveryWay(pages.After(prefix), size);
      const auto exact = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size, 1));
      std::copy(prefix.begin(), prefix.end(), exact.get());
      ReadEveryWay(exact.get(), size);
    }
  }
}

}  // namespace
