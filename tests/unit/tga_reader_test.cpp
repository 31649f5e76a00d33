#include "image/tga_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "image/tga_rle.h"
#include "process_memory.h"
#include "read_result.h"
#include "stream_readers.h"
#include "tests/support/rows_reversed.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_writer.h"

namespace {

namespace fs = std::filesystem;

// The 26-byte TGA 2.0 footer: extension and developer area offsets (none), then the signature.
const Bytes FOOTER = [] {
  Bytes footer(TGA_FOOTER_SIZE, 0);
  std::copy(std::begin(TGA_SIGNATURE), std::end(TGA_SIGNATURE), footer.begin() + 8);
  return footer;
}();

// The writer's file, with the fields the reader ignores (first colour map entry, x and y origin) holding
// values no file would, so reading them by mistake shows.
Bytes TgaFile(TgaFields fields, const Bytes& body, TgaFooter footer = TgaFooter::FULL) {
  fields.colourMapFirst = 0x2211;
  fields.xOrigin = 0x4433;
  fields.yOrigin = 0x6655;
  return MakeTgaFile(fields, body, footer);
}

ReadResult Read(const Bytes& bytes) {
  const ScratchFolder folder;
  return ReadWholeImage(folder.Write("image.tga", bytes));
}

struct Case {
  const char* name;
  Bytes file;
  bool accepted;
  std::uint16_t width, height;
  std::int8_t bytesPerPixel;
  Bytes pixels;
};

Bytes Signature() { return Bytes(FOOTER.begin() + 8, FOOTER.end()); }

// Expected buffer of a raw file whose pixel data stops early: the bytes it has (the footer's among them),
// zeros after them, every pixel swapped.
Bytes RawExpectation(Bytes supplied, std::size_t size, int bytesPerPixel) {
  supplied.resize(size, 0);
  for (std::size_t i = 0; bytesPerPixel > 2 && i + 2 < size; i += bytesPerPixel) std::swap(supplied[i], supplied[i + 2]);
  return supplied;
}

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"no footer is refused before the header is read",
       TgaFile({.width = 1, .height = 1}, {1, 2, 3}, TgaFooter::NONE), false, 0, 0, 0, {}},
      {"a footer without its terminating zero is refused",
       [] {
         Bytes file = TgaFile({.width = 1, .height = 1}, {1, 2, 3});
         file.back() = '!';
         return file;
       }(),
       false, 0, 0, 0, {}},
      {"image type 0 is refused with sizes still 0", TgaFile({.imageType = 0, .width = 2, .height = 2}, {}), false, 0,
       0, 0, {}},
      {"16-bit pixels are refused with the header's sizes", TgaFile({.width = 3, .height = 2, .depth = 16}, {}), false,
       3, 2, 2, {}},
      // "TRUEVISION-XFILE." read as a header: type 'U', width "FI", height "LE", depth '.' (46 bits).
      {"a file of the signature alone is read as its own header", Signature(), false, 0x4946, 0x454C, 5, {}},
      {"depth 0 is refused", TgaFile({.width = 1, .height = 1, .depth = 0}, {}), false, 1, 1, 0, {}},
      {"depth 40 is refused", TgaFile({.width = 1, .height = 1, .depth = 40}, {}), false, 1, 1, 5, {}},
      {"depth 128 is negative as a signed value", TgaFile({.width = 1, .height = 1, .depth = 128}, {}), false, 1, 1,
       -16, {}},
      {"depth 255 gives 0", TgaFile({.width = 1, .height = 1, .depth = 255}, {}), false, 1, 1, 0, {}},
      {"depth 15 reads one byte per pixel", TgaFile({.width = 2, .height = 1, .depth = 15}, {7, 8, 9, 10}), true, 2, 1,
       1, {7, 8}},
      {"depth 31 reads three bytes per pixel", TgaFile({.width = 1, .height = 1, .depth = 31}, {1, 2, 3}), true, 1, 1,
       3, {3, 2, 1}},
      {"depth 39 reads four bytes per pixel", TgaFile({.width = 1, .height = 1, .depth = 39}, {1, 2, 3, 4}), true, 1,
       1, 4, {3, 2, 1, 4}},
      {"raw 24-bit pixels are swapped", TgaFile({.width = 2, .height = 1}, {1, 2, 3, 4, 5, 6}), true, 2, 1, 3,
       {3, 2, 1, 6, 5, 4}},
      {"raw 32-bit pixels keep alpha last", TgaFile({.width = 1, .height = 1, .depth = 32}, {10, 20, 30, 40}), true, 1,
       1, 4, {30, 20, 10, 40}},
      {"raw grey keeps its bytes and stored row order", TgaFile({.imageType = 3, .width = 2, .height = 2, .depth = 8},
                                                                 {1, 2, 3, 4}),
       true, 2, 2, 1, {1, 2, 3, 4}},
      {"origin bits change nothing", TgaFile({.imageType = 3, .width = 1, .height = 2, .depth = 8, .descriptor = 0x30},
                                             {1, 2}),
       true, 1, 2, 1, {1, 2}},
      {"image ID and colour map of 15-bit entries are skipped",
       TgaFile({.imageType = 1, .width = 2, .height = 1, .depth = 8, .idLength = 3, .colourMapType = 1,
                .colourMapLength = 2, .colourMapEntryBits = 15},
               {9, 9, 9, 8, 8, 8, 8, 5, 6}),
       true, 2, 1, 1, {5, 6}},
      {"a colour map of 24-bit entries is skipped, indices returned",
       TgaFile({.imageType = 9, .width = 2, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 1,
                .colourMapEntryBits = 24},
               {7, 7, 7, 0x81, 4}),
       true, 2, 1, 1, {4, 4}},
      {"a colour map length is ignored when there is no colour map",
       TgaFile({.imageType = 3, .width = 1, .height = 1, .depth = 8, .colourMapLength = 9, .colourMapEntryBits = 32},
               {42}),
       true, 1, 1, 1, {42}},
      {"zero width gives an empty buffer", TgaFile({.width = 0, .height = 5}, {}), true, 0, 5, 3, {}},
      {"zero height gives an empty buffer", TgaFile({.imageType = 10, .width = 7, .height = 0, .depth = 32}, {}), true,
       7, 0, 4, {}},
      // Packets fill stored rows 0, 1, ...; the reader returns them last row first.
      {"run then raw packet, rows reversed", TgaFile({.imageType = 11, .width = 2, .height = 2, .depth = 8},
                                                      {0x81, 1, 0x01, 2, 3}),
       true, 2, 2, 1, {2, 3, 1, 1}},
      {"packets across rows", TgaFile({.imageType = 11, .width = 3, .height = 2, .depth = 8},
                                      {0x01, 1, 2, 0x82, 9, 0x00, 7}),
       true, 3, 2, 1, {9, 9, 7, 1, 2, 9}},
      {"any type of 4 and above is run-length", TgaFile({.imageType = 200, .width = 1, .height = 2, .depth = 24},
                                                         {0x81, 1, 2, 3}),
       true, 1, 2, 3, {3, 2, 1, 3, 2, 1}},
      {"a final packet longer than the image fills only up to the last pixel",
       TgaFile({.imageType = 10, .width = 1, .height = 2, .depth = 24}, {0x01, 1, 2, 3, 4, 5, 6, 0xFF, 9, 9, 9}), true,
       1, 2, 3, {6, 5, 4, 3, 2, 1}},
      {"0x80 is a run of one, 0x00 a raw packet of one",
       TgaFile({.imageType = 10, .width = 2, .height = 1, .depth = 32}, {0x80, 1, 2, 3, 4, 0x00, 5, 6, 7, 8}), true, 2,
       1, 4, {3, 2, 1, 4, 7, 6, 5, 8}},
      // The footer's own bytes are read as pixels when the header promises more data than the file holds.
      {"raw data cut short reads the footer, then zeros",
       TgaFile({.width = 4, .height = 3}, {1, 2, 3}), true, 4, 3, 3,
       RawExpectation([] {
         Bytes supplied = {1, 2, 3};
         supplied.insert(supplied.end(), FOOTER.begin(), FOOTER.end());
         return supplied;
       }(), 36, 3)},
      {"a 32-bit pixel cut by the end of the file keeps the bytes it got",
       TgaFile({.width = 3, .height = 3, .depth = 32}, {}), true, 3, 3, 4, RawExpectation(FOOTER, 36, 4)},
  };

  // A raw packet of 128 pixels in a 5 x 2 image reads the 26 footer bytes: 8 whole pixels and 2 bytes of
  // the ninth; the tenth stays 0. Stored row 0 (pixels 0 to 4) comes back last.
  const Bytes stored = RawExpectation(FOOTER, 30, 3);
  Bytes reversed(stored.begin() + 15, stored.end());
  reversed.insert(reversed.end(), stored.begin(), stored.begin() + 15);
  cases.push_back({"run-length data cut short reads the footer, then zeros",
                   TgaFile({.imageType = 10, .width = 5, .height = 2}, {0x7F}), true, 5, 2, 3, reversed});
  return cases;
}

// By name, as a stream and from memory through both decoders; and what both info functions say of it.
TEST(ReadTgaImage, DecodesAndRefusesAsTheFormatSays) {
  const ScratchFolder folder;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder.Write("image.tga", c.file);
    std::vector<std::pair<std::string, ReadResult>> answers;
    answers.emplace_back("by name", ReadWholeImage(path));
    for (const Reader& reader : READERS) answers.emplace_back(reader.name, reader.read(c.file, Pixels::COPY));
    answers.emplace_back("ReadTgaInfo", ReadFileInfo(path));
    answers.emplace_back("ReadTgaMemoryInfo", ReadMemoryInfo(c.file));
    for (const auto& [how, result] : answers) {
      SCOPED_TRACE(how);
      EXPECT_EQ(result.accepted, c.accepted);
      EXPECT_EQ(result.width, c.width);
      EXPECT_EQ(result.height, c.height);
      EXPECT_EQ(result.bytesPerPixel, c.bytesPerPixel);
      if (!how.ends_with("Info")) {
        EXPECT_EQ(result.pixels, c.pixels);
      }
    }
  }
}

TEST(ReadTgaMemory, RefusesNullBytesAndSizesBelowTheFooterWithZeroSizes) {
  const Bytes file = TgaFile({.width = 1, .height = 1}, {1, 2, 3});
  std::uint16_t width = 1, height = 1;
  std::int8_t bytesPerPixel = 1;
  EXPECT_EQ(ReadTgaMemory(nullptr, file.size(), width, height, bytesPerPixel), nullptr);
  EXPECT_EQ(width + height + bytesPerPixel, 0);
  width = height = bytesPerPixel = 1;
  EXPECT_FALSE(ReadTgaMemoryInfo(nullptr, file.size(), width, height, bytesPerPixel));
  EXPECT_EQ(width + height + bytesPerPixel, 0);
  // The last bytes of a whole file, down to none: short of the signature's 18 bytes, each is refused.
  for (std::size_t size = 0; size < 18; ++size) {
    SCOPED_TRACE(size);
    const Bytes tail(file.end() - std::ptrdiff_t(size), file.end());
    for (const Reader& reader : {READERS[2], READERS[3]}) {
      const ReadResult result = reader.read(tail, Pixels::COPY);
      EXPECT_FALSE(result.accepted) << reader.name;
      EXPECT_EQ(result.width + result.height + result.bytesPerPixel, 0) << reader.name;
    }
    const ReadResult info = ReadMemoryInfo(tail);
    EXPECT_FALSE(info.accepted);
    EXPECT_EQ(info.width + info.height + info.bytesPerPixel, 0);
  }
}

TEST(ReadTgaImage, EveryByteOfTheSignatureCounts) {
  const Bytes file = TgaFile({.width = 1, .height = 1}, {1, 2, 3});
  for (std::size_t i = file.size() - 18; i < file.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes changed = file;
    changed[i] ^= 0x20;
    const ReadResult result = Read(changed);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.width, 0);
  }
  EXPECT_TRUE(Read(file).accepted);
}

TEST(ReadTgaImage, DepthGivesBytesPerPixel) {
  for (int depth = 0; depth < 256; ++depth) {
    SCOPED_TRACE(depth);
    const ReadResult result =
        Read(TgaFile({.imageType = 3, .width = 1, .height = 1, .depth = std::uint8_t(depth)}, {1, 2, 3, 4}));
    const int expected = std::int8_t(depth) / 8;
    EXPECT_EQ(result.bytesPerPixel, expected);
    EXPECT_EQ(result.accepted, expected == 1 || expected == 3 || expected == 4);
  }
}

TEST(ReadTgaImage, TypesOneToThreeAreRawAndEveryHigherTypeRunLength) {
  // 2 x 2 pixels of 24 bits. As packets: a run of two of 1 2 3, then a raw packet of 4 5 6 and 7 8 9, rows
  // reversed. As raw pixels the same bytes in threes, the footer's first byte completing the fourth.
  const Bytes body = {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
  const Bytes asRaw = {2, 1, 0x81, 4, 1, 3, 7, 6, 5, 0, 9, 8};
  const Bytes asRunLength = {6, 5, 4, 9, 8, 7, 3, 2, 1, 3, 2, 1};
  for (int type = 1; type < 256; ++type) {
    SCOPED_TRACE(type);
    const ReadResult result = Read(TgaFile({.imageType = std::uint8_t(type), .width = 2, .height = 2}, body));
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.pixels, type < 4 ? asRaw : asRunLength);
  }
}

// Descriptors this process has open.
std::size_t OpenDescriptors() {
  return std::size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(ReadTgaImage, LeavesNoFileOpenAndTheCallersStreamOpen) {
  // A program that reads many textures runs out of descriptors if any kind of read keeps one.
  const ScratchFolder folder;
  folder.Write("raw.tga", TgaFile({.width = 2, .height = 1}, {1, 2, 3, 4, 5, 6}));
  folder.Write("run-length.tga", TgaFile({.imageType = 10, .width = 2, .height = 1}, {0x81, 1, 2, 3}));
  folder.Write("cut.tga", TgaFile({.width = 200, .height = 200}, {1, 2, 3}));
  folder.Write("no-footer.tga", TgaFile({.width = 1, .height = 1}, {1, 2, 3}, TgaFooter::NONE));
  folder.Write("sixteen-bit.tga", TgaFile({.width = 1, .height = 1, .depth = 16}, {1, 2}));
  folder.Write("empty.tga", {});
  fs::create_directory(folder.path / "folder.tga");
  ASSERT_EQ(mkfifo((folder.path / "pipe.tga").c_str(), 0600), 0);
  const std::size_t before = OpenDescriptors();
  for (int round = 0; round < 3; ++round) {
    for (const char* name : {"raw.tga", "run-length.tga", "cut.tga", "no-footer.tga", "sixteen-bit.tga", "empty.tga",
                             "folder.tga", "pipe.tga", "missing.tga"}) {
      ReadWholeImage(folder.path / name);
    }
  }
  EXPECT_EQ(OpenDescriptors(), before);

  // ReadTgaStream reads a stream its caller opened, and closes nothing.
  for (const char* name : {"raw.tga", "no-footer.tga"}) {
    SCOPED_TRACE(name);
    const int descriptor = ::open((folder.path / name).c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    std::FILE* stream = ::fdopen(descriptor, "rb");
    ASSERT_NE(stream, nullptr);
    std::uint16_t width, height;
    std::int8_t bytesPerPixel;
    ReadTgaStream(stream, width, height, bytesPerPixel);
    if (::fcntl(descriptor, F_GETFD) == -1) {
      ADD_FAILURE() << "the stream was closed";
      continue;
    }
    EXPECT_EQ(std::fclose(stream), 0);
  }
}

TEST(ReadTgaImage, FilesThatAreNotImagesAreRefusedWithZeroSizes) {
  const ScratchFolder folder;
  const fs::path empty = folder.Write("empty.tga", {});
  fs::create_directory(folder.path / "folder.tga");
  fs::create_symlink(folder.path / "nowhere.tga", folder.path / "dangling.tga");
  fs::create_symlink(folder.path / "loop-b.tga", folder.path / "loop-a.tga");
  fs::create_symlink(folder.path / "loop-a.tga", folder.path / "loop-b.tga");
  ASSERT_EQ(mkfifo((folder.path / "pipe.tga").c_str(), 0600), 0);
  for (const char* name : {"missing.tga", "empty.tga", "folder.tga", "dangling.tga", "loop-a.tga",
                           "pipe.tga"}) {
    SCOPED_TRACE(name);
    const ReadResult result = ReadWholeImage(folder.path / name);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.width, 0);
    EXPECT_EQ(result.height, 0);
    EXPECT_EQ(result.bytesPerPixel, 0);
  }
  std::uint16_t width = 1, height = 1;
  std::int8_t bytesPerPixel = 1;
  EXPECT_EQ(ReadTgaImage(nullptr, width, height, bytesPerPixel), nullptr);
  EXPECT_EQ(width + height + bytesPerPixel, 0);
}

// A picture of distinct pixels, and the same picture encoded with runs and raw packets of every length,
// crossing rows, so the fast paths for short packets and the exact paths at row ends are all taken.
// `maxSpan` bounds the stretches of the picture, `maxRaw` the raw packets of the plan.
TgaPicture RandomPicture(std::mt19937& random, std::uint16_t width, std::uint16_t height, int bytesPerPixel,
                         std::size_t maxSpan = 40) {
  TgaPicture picture{width, height, std::int8_t(bytesPerPixel), Bytes(std::size_t(width) * height * bytesPerPixel)};
  const std::size_t pixels = std::size_t(width) * height;
  std::size_t i = 0;
  while (i < pixels) {
    const std::size_t span = std::min<std::size_t>(pixels - i, 1 + random() % maxSpan);
    const bool flat = random() % 2 == 0;
    for (std::size_t k = 0; k < span; ++k, ++i) {
      for (int b = 0; b < bytesPerPixel; ++b) {
        picture.pixels[i * bytesPerPixel + b] =
            flat && k > 0 ? picture.pixels[(i - 1) * bytesPerPixel + b] : std::uint8_t(random());
      }
    }
  }
  return picture;
}

// Runs as long as they go; single pixels now and then as runs of one, otherwise raw packets of random
// length, equal neighbours and all.
std::vector<TgaPacket> RandomPlan(std::mt19937& random, const TgaPicture& picture, std::size_t maxRaw = 128) {
  std::vector<TgaPacket> plan;
  const std::size_t pixels = std::size_t(picture.width) * picture.height;
  const std::size_t bpp = std::size_t(picture.bytesPerPixel);
  auto same = [&](std::size_t a, std::size_t b) {
    return std::equal(picture.pixels.begin() + a * bpp, picture.pixels.begin() + (a + 1) * bpp,
                      picture.pixels.begin() + b * bpp);
  };
  for (std::size_t i = 0; i < pixels;) {
    std::size_t run = 1;
    while (i + run < pixels && run < 128 && same(i, i + run)) ++run;
    const bool asRun = run > 1 || random() % 3 == 0;
    const std::size_t count = asRun ? run : std::min<std::size_t>({pixels - i, 128, 1 + random() % maxRaw});
    plan.push_back({asRun, std::uint8_t(count)});
    i += count;
  }
  return plan;
}

TEST(ReadTgaImage, RawAndRunLengthFilesOfOnePictureDifferInRowOrder) {
  std::mt19937 random(7);
  const struct {
    std::uint16_t width, height;
  } shapes[] = {{1, 1}, {1, 9}, {5, 3}, {16, 16}, {61, 7}, {300, 5}, {1031, 3}};
  for (const int bytesPerPixel : {1, 3, 4}) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.height << " x " << bytesPerPixel);
      const TgaPicture picture = RandomPicture(random, shape.width, shape.height, bytesPerPixel);
      const Bytes& expected = picture.pixels;
      const Bytes raw = TgaFile(TgaFieldsOf(picture, false), RawTgaPixels(picture));
      const Bytes runLength =
          TgaFile(TgaFieldsOf(picture, true), RunLengthTgaPixels(picture, RandomPlan(random, picture)));
      const Bytes reversed = RowsReversed(expected, std::size_t(shape.width) * bytesPerPixel);
      for (const Reader& reader : READERS) {
        EXPECT_EQ(reader.read(raw, Pixels::COPY).pixels, expected) << "raw" << reader.name;
        EXPECT_EQ(reader.read(runLength, Pixels::COPY).pixels, reversed) << "run-length" << reader.name;
      }
    }
  }
}

// Many input blocks of packets: bands of short packets, as a photograph gives, between bands of long ones,
// so the decoders switch between their paths for dense and sparse packets from block to block.
TEST(ReadTgaImage, RunLengthFilesOfManyBlocksOfDenseAndSparsePackets) {
  std::mt19937 random(11);
  constexpr std::uint16_t WIDTH = 3000, BAND = 12, BANDS = 5;
  for (const int bytesPerPixel : {1, 3, 4}) {
    SCOPED_TRACE(bytesPerPixel);
    TgaPicture picture{WIDTH, BAND * BANDS, std::int8_t(bytesPerPixel), {}};
    Bytes packets;
    for (int band = 0; band < BANDS; ++band) {
      const bool dense = band % 2 == 0;
      const TgaPicture part = RandomPicture(random, WIDTH, BAND, bytesPerPixel, dense ? 6 : 60);
      const Bytes encoded = RunLengthTgaPixels(part, RandomPlan(random, part, dense ? 6 : 128));
      picture.pixels.insert(picture.pixels.end(), part.pixels.begin(), part.pixels.end());
      packets.insert(packets.end(), encoded.begin(), encoded.end());
    }
    const Bytes file = TgaFile(TgaFieldsOf(picture, true), packets);
    const Bytes expected = RowsReversed(picture.pixels, std::size_t(WIDTH) * bytesPerPixel);
    for (const Reader& reader : READERS) EXPECT_EQ(reader.read(file, Pixels::COPY).pixels, expected) << reader.name;
  }
}

TEST(ReadTgaImage, RunLengthFileCutShortKeepsWhatItDecodedAndZeroes) {
  // 40 x 4 pixels promised. A run of 43 covers stored row 0 and 3 pixels of row 1; then the footer is read
  // as packets: 0 (raw, one pixel 0 0 0), 0 (raw, 0 0 0), 'T' (raw, 85 pixels) which gets only the 17 bytes
  // "RUEVISION-XFILE.\0": five whole pixels and a sixth of '.', 0 and a missing byte. The rest stays 0.
  const Bytes file = TgaFile({.imageType = 10, .width = 40, .height = 4}, {0x80 | 42, 1, 2, 3});
  Bytes stored(40 * 4 * 3, 0);
  for (std::size_t i = 0; i < 43; ++i) stored[3 * i] = 3, stored[3 * i + 1] = 2, stored[3 * i + 2] = 1;
  const std::string text = TGA_SIGNATURE + 1;  // "RUEVISION-XFILE."
  for (std::size_t k = 0; k < 5; ++k) {
    for (std::size_t b = 0; b < 3; ++b) stored[3 * (45 + k) + b] = std::uint8_t(text[3 * k + 2 - b]);
  }
  stored[3 * 50 + 2] = '.';
  for (const Reader& reader : READERS) {
    const ReadResult result = reader.read(file, Pixels::COPY);
    ASSERT_TRUE(result.accepted);
    EXPECT_EQ(result.pixels, RowsReversed(stored, 40 * 3)) << reader.name;
  }
}

TEST(ReadTgaImage, LyingHeaderCostsOnlyWhatTheFileHolds) {
  // Headers that promise far more than the few pixels their files hold: the buffer is handed out lazily
  // and only the pixels the file reaches are written, so resident memory grows by a few pages, not by the
  // claim. The 16 GiB claim comes last, where the machine hands out that much address space: a reader
  // that fills what it is promised must not get to try it.
  constexpr std::uint64_t MOST_GROWTH = std::uint64_t(4) << 20;
  const struct {
    const char* name;
    Bytes file;
    std::uint64_t size;
  } claims[] = {
      {"8192 x 8192 x 4 raw", TgaFile({.width = 8192, .height = 8192, .depth = 32}, {1, 2, 3, 4}), 8192 * 8192 * 4},
      {"8192 x 8192 x 3 run-length", TgaFile({.imageType = 10, .width = 8192, .height = 8192}, {0xFF, 1, 2, 3}),
       8192 * 8192 * 3},
      {"8192 x 8192 x 1 raw", TgaFile({.imageType = 3, .width = 8192, .height = 8192, .depth = 8}, {1, 2, 3, 4}),
       8192 * 8192},
      {"65535 x 65535 x 4 raw", TgaFile({.width = 65535, .height = 65535, .depth = 32}, {1, 2, 3, 4}),
       std::uint64_t(65535) * 65535 * 4},
  };
  const ScratchFolder folder;
  for (const auto& claim : claims) {
    if (HasFailure()) return;
    SCOPED_TRACE(claim.name);
    const std::filesystem::path path = folder.Write("bomb.tga", claim.file);
    // By name, then from memory: the bytes in memory cost no more than the file.
    for (const bool inMemory : {false, true}) {
      SCOPED_TRACE(inMemory ? "from memory" : "by name");
      const std::uint64_t before = ResidentBytes();
      const ReadResult read = inMemory ? ReadInMemory(claim.file, Pixels::KEEP_BUFFER)
                                       : ReadWholeImage(path, Pixels::KEEP_BUFFER);
      // Resident memory may also shrink meanwhile (pages of freed blocks given back): no growth then.
      const std::uint64_t after = ResidentBytes();
      const std::uint64_t growth = after > before ? after - before : 0;
      if (!read.accepted && claim.size > (std::uint64_t(1) << 32)) {
        GTEST_SKIP() << "this machine does not hand out 16 GiB of address space";
      }
      ASSERT_TRUE(read.accepted);
      EXPECT_EQ(PixelBufferSize(read.width, read.height, read.bytesPerPixel), claim.size);
      EXPECT_LT(growth, MOST_GROWTH) << "resident memory grew by " << growth << " bytes";
      const Bytes first(read.buffer.get(), read.buffer.get() + 4);
      if (claim.size == std::uint64_t(65535) * 65535 * 4) {
        EXPECT_EQ(read.width, 65535);
        EXPECT_EQ(read.bytesPerPixel, 4);
        EXPECT_EQ(first, (Bytes{3, 2, 1, 4}));
      }
      EXPECT_EQ(read.buffer[claim.size - 1], 0);
    }
  }
}

// 65535 x 65535 x 3 promised: the output cannot fit under the cap. A read must not read the pixels at all.
TEST_F(AllocationFailureTest, ReaderReturnsNoneWithTheHeaderValues) {
  const ScratchFolder folder;
  const fs::path file = folder.Write("huge.tga", TgaFile({.imageType = 10, .width = 65535, .height = 65535}, {0x80, 1, 2, 3}));
  EXPECT_EXIT(
      {
        if (!CapAddressSpace(std::uint64_t(256) << 20)) ExitRemovingScratchFolders(2);
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::int8_t bytesPerPixel = 0;
        const PixelBuffer buffer = ReadTgaImage(file.c_str(), width, height, bytesPerPixel);
        ExitRemovingScratchFolders(buffer == nullptr && width == 65535 && height == 65535 && bytesPerPixel == 3 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The same claim through both info functions: they take it from the header without allocating the image.
TEST_F(AllocationFailureTest, InfoReportsTheHeaderWithoutAllocatingTheImage) {
  const ScratchFolder folder;
  const Bytes bytes = TgaFile({.imageType = 10, .width = 65535, .height = 65535, .depth = 32}, {0x80, 1, 2, 3, 4});
  const fs::path file = folder.Write("huge.tga", bytes);
  EXPECT_EXIT(
      {
        if (!CapAddressSpace(std::uint64_t(256) << 20)) ExitRemovingScratchFolders(2);
        const ReadResult byName = ReadFileInfo(file);
        const ReadResult inMemory = ReadMemoryInfo(bytes);
        for (const ReadResult& info : {std::cref(byName), std::cref(inMemory)}) {
          if (!info.accepted || info.width != 65535 || info.height != 65535 || info.bytesPerPixel != 4) ExitRemovingScratchFolders(1);
        }
        ExitRemovingScratchFolders(ReadInMemory(bytes).accepted ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// Pixel data that cannot be read at all: a page between the header and the footer that faults when
// touched. ReadTgaMemoryInfo still answers; ReadTgaMemory would fault.
TEST(ReadTgaMemoryInfo, NeverTouchesThePixelData) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  void* mapping = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* bytes = static_cast<std::uint8_t*>(mapping);
  // A raw 32-bit image of exactly one page of pixels: 32 x (page / 128).
  const std::uint16_t height = std::uint16_t(page / 128);
  const Bytes file = TgaFile({.width = 32, .height = height, .depth = 32}, Bytes(page, 7), TgaFooter::SIGNATURE);
  ASSERT_EQ(file.size(), page + 36);
  // Header and pixels from page - 18 on, the pixel data filling the middle page, the signature after it.
  std::uint8_t* const start = bytes + page - 18;
  std::copy(file.begin(), file.end(), start);
  ASSERT_EQ(mprotect(bytes + page, page, PROT_NONE), 0);
  std::uint16_t width = 0, readHeight = 0;
  std::int8_t bytesPerPixel = 0;
  EXPECT_TRUE(ReadTgaMemoryInfo(start, file.size(), width, readHeight, bytesPerPixel));
  EXPECT_EQ(width, 32);
  EXPECT_EQ(readHeight, height);
  EXPECT_EQ(bytesPerPixel, 4);
  munmap(mapping, 3 * page);
}

TEST(ReverseImageRows, ExchangesRowsAroundTheMiddle) {
  const struct {
    std::uint16_t width, height;
    std::int8_t bytesPerPixel;
    Bytes before, after;
  } cases[] = {
      {1, 3, 1, {1, 2, 3}, {3, 2, 1}},
      {1, 4, 1, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {2, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
      {2, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {0, 3, 4, {9}, {9}},
      {3, 0, 1, {9}, {9}},
  };
  for (const auto& c : cases) {
    Bytes pixels = c.before;
    ReverseImageRows(pixels.data(), c.width, c.height, c.bytesPerPixel);
    EXPECT_EQ(pixels, c.after) << c.width << " x " << c.height << " x " << int(c.bytesPerPixel);
  }
}

}  // namespace
