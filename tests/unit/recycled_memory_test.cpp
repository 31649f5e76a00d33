// Reading into memory that held other data, as a program does that loads texture after texture: the bytes
// a cut file does not supply still read as zero through both decoders, held images reserve only their own
// size, and where the kernel refuses or ignores the advice to take pages back, a cut file still reads as
// zero and a lying header still costs only what its file holds.

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/pixel_buffer.h"
#include "image/tga_reader.h"
#include "process_memory.h"
#include "read_result.h"
#include "stream_readers.h"
#include "tests/alloc/madvise_switch.h"
#include "tests/support/mixed_picture.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_reference.h"
#include "tests/support/tga_writer.h"

namespace {

// The file of `picture` with its pixel data cut after `kept` bytes; the footer follows the cut.
Bytes CutFile(const TgaPicture& picture, bool runLength, std::size_t kept) {
  Bytes data = runLength ? RunLengthTgaPixels(picture) : RawTgaPixels(picture);
  data.resize(std::min(data.size(), kept));
  return MakeTgaFile(TgaFieldsOf(picture, runLength), data);
}

// A third of the pixel data of `picture` and one byte, so a cut pixel is left too.
std::size_t ThirdAndAByte(const TgaPicture& picture, bool runLength) {
  const std::size_t data = runLength ? RunLengthTgaPixels(picture).size() : picture.pixels.size();
  return data / 3 / std::size_t(picture.bytesPerPixel) * std::size_t(picture.bytesPerPixel) + 1;
}

// A lying header: 4096 x 4096 x 4 (64 MiB, beyond anything glibc keeps in its heap) from a tiny file.
Bytes LyingFile(bool runLength) {
  const TgaFields fields{.imageType = std::uint8_t(runLength ? 10 : 2), .width = 4096, .height = 4096, .depth = 32};
  return MakeTgaFile(fields, runLength ? Bytes{0xFF, 1, 2, 3, 4} : Bytes{1, 2, 3, 4});
}

// Empty when `file`, read by `reader`, gives what the reference decoder says; otherwise what differs.
std::string FindMismatch(const Bytes& file, const Reader& reader) {
  const ReferenceImage expected = DecodeTgaReference(file);
  const ReadResult read = reader.read(file, Pixels::KEEP_BUFFER);
  return FindReaderMismatch(expected, read.buffer.get(), read.width, read.height, read.bytesPerPixel);
}

// Runs each death test in a new copy of this program whose allocator fills every block it hands out
// (0xAB under AddressSanitizer; glibc's fill is set in the child).
class FilledBlocks : public FreshProcessTest {
 protected:
  void SetUp() override {
    FreshProcessTest::SetUp();
    const char* options = std::getenv("ASAN_OPTIONS");
    hadOptions_ = options != nullptr;
    savedOptions_ = options ? options : "";
    setenv("ASAN_OPTIONS", (savedOptions_ + ":max_malloc_fill_size=2147483648:malloc_fill_byte=171").c_str(), 1);
  }
  void TearDown() override {
    if (hadOptions_) {
      setenv("ASAN_OPTIONS", savedOptions_.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
    FreshProcessTest::TearDown();
  }

 private:
  std::string savedOptions_;
  bool hadOptions_ = false;
};

// Every block the allocator hands out is filled, as recycled memory is, its own mappings too: each byte
// the file does not supply must still read as zero. Small images have their unfilled bytes written, large
// ones give the whole pages back to the kernel; run-length images leave the start of the buffer unfilled
// (rows come back reversed) and the end of the last row reached, raw ones the end of the buffer.
TEST_F(FilledBlocks, CutAndLyingFilesReadAsZeroWhereTheFileEnds) {
  struct FileCase {
    std::string name;
    Bytes file;
  };
  std::vector<FileCase> files;
  for (const bool runLength : {false, true}) {
    const char* encoding = runLength ? "run-length " : "raw ";
    for (const int bytesPerPixel : {1, 3, 4}) {
      for (const std::uint16_t side : {std::uint16_t(150), std::uint16_t(1100)}) {
        const TgaPicture picture = MixedPicture(side, side - side / 10, bytesPerPixel);
        for (const std::size_t kept : {std::size_t(0), ThirdAndAByte(picture, runLength)}) {
          files.push_back({encoding + std::to_string(side) + " pixels wide, " + std::to_string(8 * bytesPerPixel) +
                               " bit, " + std::to_string(kept) + " bytes of pixel data",
                           CutFile(picture, runLength, kept)});
        }
      }
    }
    files.push_back({encoding + std::string("lying header"), LyingFile(runLength)});
  }
  EXPECT_EXIT(
      {
        mallopt(M_PERTURB, 0x54);  // blocks filled with 0xAB
        DirtyTheHeap();            // and blocks of up to 31 MiB taken from the heap
        int failures = 0;
        for (const FileCase& c : files) {
          for (const Reader& reader : READERS) {
            const std::string mismatch = FindMismatch(c.file, reader);
            if (!mismatch.empty() && failures++ < 5) {
              std::fprintf(stderr, "%s%s: %s\n", c.name.c_str(), reader.name, mismatch.c_str());
            }
          }
        }
        std::_Exit(failures == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

class HeldImages : public FreshProcessTest {};

// An editor or a game holds hundreds of textures: each must reserve its own size, not a block rounded up,
// whether its file fills it or falls a little short, and a lying header no more than what it claims,
// whatever its file holds.
TEST_F(HeldImages, ReserveTheirOwnSizeInAddressSpace) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer keeps freed blocks in quarantine";
  const TgaPicture picture = MixedPicture(512, 512, 4);
  // 1.1 MiB claimed by a few bytes of pixel data.
  const TgaFields lying{.width = 640, .height = 600, .depth = 24};
  struct HeldCase {
    const char* name;
    Bytes file;
    std::uint64_t size;
  };
  const HeldCase cases[] = {
      {"raw", EncodeTga(picture, false), picture.pixels.size()},
      {"run-length", EncodeTga(picture, true), picture.pixels.size()},
      // A claim its data nearly fills: cut by 100 bytes, more than the footer the viewer's reader takes for
      // pixel data.
      {"raw, cut", CutFile(picture, false, picture.pixels.size() - 100), picture.pixels.size()},
      {"lying raw", MakeTgaFile(lying, {1, 2, 3}), 640 * 600 * 3},
      {"lying run-length", MakeTgaFile({.imageType = 10, .width = 640, .height = 600, .depth = 24}, {0x81, 1, 2, 3}),
       640 * 600 * 3},
  };
  const ScratchFolder folder;
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = folder.Write("held.tga", c.file);
    EXPECT_EXIT(
        {
          constexpr std::uint64_t HELD = 48;
          std::vector<PixelBuffer> held;
          held.reserve(HELD);
          const std::uint64_t before = AddressSpaceBytes();
          for (std::uint64_t i = 0; i < HELD; ++i) {
            std::uint16_t width = 0;
            std::uint16_t height = 0;
            std::int8_t bytesPerPixel = 0;
            held.push_back(ReadTgaImage(path.c_str(), width, height, bytesPerPixel));
            if (!held.back()) ExitRemovingScratchFolders(2);
          }
          const std::uint64_t growth = AddressSpaceBytes() - before;
          std::fprintf(stderr, "%llu images of %llu bytes took %llu bytes of address space\n",
                       static_cast<unsigned long long>(HELD), static_cast<unsigned long long>(c.size),
                       static_cast<unsigned long long>(growth));
          ExitRemovingScratchFolders(growth * 10 <= HELD * c.size * 11 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

class RecycledBlocks : public FreshProcessTest {};

// Blocks taken from recycled memory, whether the kernel takes whole pages back or refuses or ignores the
// advice: then such a block is replaced by one the allocator zero-filled. A claim beyond what glibc keeps in
// its heap gets a fresh mapping, which such a copy does not write: the lying header keeps costing only what
// its file holds.
TEST_F(RecycledBlocks, ReadAsZeroWhateverTheAdviceAndLyingReadsStaySmall) {
  const TgaPicture picture = MixedPicture(1100, 990, 3);
  struct FileCase {
    const char* name;
    Bytes file;
    bool lying;
  };
  const FileCase files[] = {
      {"raw, cut", CutFile(picture, false, ThirdAndAByte(picture, false)), false},
      {"run-length, cut", CutFile(picture, true, ThirdAndAByte(picture, true)), false},
      {"raw, lying header", LyingFile(false), true},
      {"run-length, lying header", LyingFile(true), true},
  };
  constexpr std::int64_t MOST_GROWTH = std::int64_t(2) << 20;
  for (const char* answer : {"works", "fails", "ignored"}) {
    SCOPED_TRACE(testing::Message() << "madvise " << answer);
    EXPECT_EXIT(
        {
          if (!alloc_reads::SetMadviseAnswer(answer)) std::_Exit(4);
          for (const FileCase& c : files) {
            for (const Reader& reader : READERS) {
              DirtyTheHeap();
              const auto before = std::int64_t(ResidentBytes());
              const ReadResult read = reader.read(c.file, Pixels::KEEP_BUFFER);
              const std::int64_t growth = std::int64_t(ResidentBytes()) - before;
              const std::string mismatch = FindReaderMismatch(DecodeTgaReference(c.file), read.buffer.get(),
                                                              read.width, read.height, read.bytesPerPixel);
              if (!mismatch.empty() || (c.lying && growth >= MOST_GROWTH)) {
                std::fprintf(stderr, "%s%s: %s, resident memory grew by %lld bytes\n", c.name, reader.name,
                             mismatch.c_str(), static_cast<long long>(growth));
                std::_Exit(1);
              }
            }
          }
          // AllocatePixelBuffer's block from dirty memory, likewise.
          DirtyTheHeap();
          const std::size_t size = 12 * MIB + 12345;
          const PixelBuffer block = AllocatePixelBuffer(size);
          const auto isZero = [](std::uint8_t b) { return b == 0; };
          std::_Exit(block && std::all_of(block.get(), block.get() + size, isZero) ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
