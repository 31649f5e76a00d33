// ReadTgaInto into memory sized from ReadTgaHeader, when the file is replaced in between (a hot reload, a
// mod folder, an upload): a file of other sizes is Changed and nothing is written, a file of the same sizes
// is decoded, and no replacement at any moment writes past the caller's block.

#include <stdio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "image/tga.h"
#include "tests/support/address_sanitizer.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using morvane::TgaInfo;
using morvane::TgaStatus;

constexpr std::uint8_t GUARD = 0xA5;
// Outside AddressSanitizer, which reports any byte past the block, the block is followed by these guard bytes.
constexpr std::size_t TAIL = UnderAddressSanitizer() ? 0 : 64;

// A picture of `width` x `height` pixels of `bytesPerPixel`, every byte `shade` but the first of each pixel,
// which counts the pixels, stored raw or run-length.
Bytes Picture(std::uint16_t width, std::uint16_t height, std::int8_t bytesPerPixel, std::uint8_t shade,
              bool runLength = false) {
  TgaPicture picture{width, height, bytesPerPixel, Bytes(std::size_t(width) * height * bytesPerPixel, shade)};
  for (std::size_t i = 0; i < picture.pixels.size(); i += std::size_t(bytesPerPixel)) {
    picture.pixels[i] = std::uint8_t(i / std::size_t(bytesPerPixel));
  }
  return EncodeTga(picture, runLength);
}

// The caller's memory for `info`: its rows `extra` bytes apart beyond their pixels, then TAIL guard bytes.
struct CallerBlock {
  std::size_t stride;
  std::size_t size;
  Bytes bytes;
  CallerBlock(const TgaInfo& info, std::size_t extra)
      : stride(std::size_t(info.width) * info.channels + extra),
        size(stride * info.height),
        bytes(size + TAIL, GUARD) {}
  bool Untouched() const { return std::count(bytes.begin(), bytes.end(), GUARD) == std::ptrdiff_t(bytes.size()); }
  bool TailUntouched() const { return std::all_of(bytes.begin() + std::ptrdiff_t(size), bytes.end(), [](std::uint8_t b) { return b == GUARD; }); }
};

// Replaces the file at `path` as a hot reload does: a new file renamed over it.
bool Replace(const ScratchFolder& folder, const std::string& path, const Bytes& bytes, const char* name = "next.tga") {
  const std::filesystem::path next = folder.Write(name, bytes);
  return !next.empty() && ::rename(next.c_str(), path.c_str()) == 0;
}

// Files read whole at opening and files read in stretches (more than 256 KiB) alike.
struct Replacement {
  const char* what;
  Bytes first;
  Bytes then;
};

std::vector<Replacement> Replacements() {
  return {
      {"wider", Picture(16, 8, 4, 1), Picture(17, 8, 4, 2)},
      {"taller", Picture(16, 8, 4, 1), Picture(16, 9, 4, 2)},
      {"more channels", Picture(16, 8, 3, 1), Picture(16, 8, 4, 2)},
      {"fewer pixels, run-length", Picture(16, 8, 4, 1), Picture(8, 8, 4, 2, true)},
      {"large, taller", Picture(512, 256, 4, 1), Picture(512, 512, 4, 2)},
      {"large, wider, run-length", Picture(512, 256, 3, 1, true), Picture(1024, 256, 3, 2, true)},
      {"grey to RGB", Picture(64, 64, 1, 1), Picture(64, 64, 3, 2)},
  };
}

TEST(ReadIntoReplacedFile, OtherSizesAreChangedAndNothingIsWritten) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string path = (folder.path / "texture.tga").string();
  for (const Replacement& r : Replacements()) {
    SCOPED_TRACE(r.what);
    ASSERT_FALSE(folder.Write("texture.tga", r.first).empty());
    const TgaInfo header = morvane::ReadTgaHeader(path.c_str());
    ASSERT_EQ(int(header.status), int(TgaStatus::Ok));
    ASSERT_TRUE(Replace(folder, path, r.then));
    for (const std::size_t extra : {std::size_t(0), std::size_t(3)}) {
      CallerBlock block(header, extra);
      EXPECT_EQ(int(morvane::ReadTgaInto(path.c_str(), header, block.bytes.data(), block.stride)),
                int(TgaStatus::Changed));
      EXPECT_TRUE(block.Untouched());
      // The same from memory: the bytes now held are the new file's.
      CallerBlock memory(header, extra);
      EXPECT_EQ(int(morvane::ReadTgaInto(r.then.data(), r.then.size(), header, memory.bytes.data(), memory.stride)),
                int(TgaStatus::Changed));
      EXPECT_TRUE(memory.Untouched());
    }
  }
}

TEST(ReadIntoReplacedFile, SameSizesAreDecodedAndRefusalsStayRefusals) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string path = (folder.path / "texture.tga").string();
  ASSERT_FALSE(folder.Write("texture.tga", Picture(16, 8, 4, 1)).empty());
  const TgaInfo header = morvane::ReadTgaHeader(path.c_str());
  // Another picture of the same sizes, stored the other way: its own pixels.
  const Bytes same = Picture(16, 8, 4, 7, true);
  ASSERT_TRUE(Replace(folder, path, same));
  CallerBlock block(header, 0);
  ASSERT_EQ(int(morvane::ReadTgaInto(path.c_str(), header, block.bytes.data(), block.stride)), int(TgaStatus::Ok));
  const morvane::TgaImage image = morvane::ReadTga(same.data(), same.size());
  ASSERT_TRUE(image.pixels);
  EXPECT_TRUE(std::equal(block.bytes.begin(), block.bytes.begin() + std::ptrdiff_t(block.size), image.pixels.get()));
  EXPECT_TRUE(block.TailUntouched());

  // What ReadTga refuses, ReadTgaInto refuses the same way, whatever the memory was sized for.
  const std::vector<std::pair<Bytes, TgaStatus>> refused = {
      {Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'g', 'a'}, TgaStatus::NotTga},
      {MakeTgaFile({.imageType = 2, .width = 16, .height = 8, .depth = 17}, Bytes(64)), TgaStatus::Unsupported},
  };
  for (const auto& [bytes, status] : refused) {
    ASSERT_TRUE(Replace(folder, path, bytes));
    CallerBlock refusal(header, 0);
    EXPECT_EQ(int(morvane::ReadTgaInto(path.c_str(), header, refusal.bytes.data(), refusal.stride)), int(status));
    EXPECT_EQ(int(morvane::ReadTgaInto(bytes.data(), bytes.size(), header, refusal.bytes.data(), refusal.stride)),
              int(status));
    EXPECT_TRUE(refusal.Untouched());
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(int(morvane::ReadTgaInto(path.c_str(), header, block.bytes.data(), block.stride)),
            int(TgaStatus::CannotOpen));
}

// Another thread renames one of two files over the path again and again while this one decodes: every
// read gives the first file's pixels or Changed, and none writes past the block, so the sizes checked are
// those of the very file decoded.
TEST(ReadIntoReplacedFile, ReplacedWhileReadIsTheFileDecodedOrChanged) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string path = (folder.path / "texture.tga").string();
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "read in stretches" : "read whole");
    const std::uint16_t side = large ? 512 : 32;
    const Bytes small = Picture(side, side, 3, 1);
    const Bytes big = Picture(side, std::uint16_t(side * 2), 4, 2, true);
    ASSERT_FALSE(folder.Write("texture.tga", small).empty());
    const TgaInfo header = morvane::ReadTgaHeader(path.c_str());
    const morvane::TgaImage expected = morvane::ReadTga(small.data(), small.size());
    ASSERT_TRUE(expected.pixels);
    ASSERT_FALSE(folder.Write("small.tga", small).empty());
    ASSERT_FALSE(folder.Write("big.tga", big).empty());

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      for (unsigned turn = 0; !stop.load(); ++turn) {
        const bool toBig = turn % 2 == 0;
        // A fresh copy each time, so both names stay for the next turn.
        const Bytes& bytes = toBig ? big : small;
        if (!Replace(folder, path, bytes, toBig ? "big-next.tga" : "small-next.tga")) break;
      }
    });
    int changed = 0, decoded = 0, other = 0;
    for (int read = 0; read < (large ? 300 : 2000); ++read) {
      CallerBlock block(header, 0);
      const TgaStatus status = morvane::ReadTgaInto(path.c_str(), header, block.bytes.data(), block.stride);
      if (status == TgaStatus::Changed) {
        changed += block.Untouched();
      } else if (status == TgaStatus::Ok) {
        decoded += std::equal(block.bytes.begin(), block.bytes.begin() + std::ptrdiff_t(block.size),
                              expected.pixels.get()) && block.TailUntouched();
      } else {
        ++other;
      }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(changed + decoded, large ? 300 : 2000);
  }
}

}  // namespace
