// The general reader, rule by rule: one table of small files, each with what ReadTga must give; every entry
// (path and memory, both row orders, into a caller's rows) is held against the reference decoder as well.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_general_checks.h"
#include "tests/support/tga_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using general_checks::CheckEveryEntry;
using morvane::TgaOptions;
using morvane::TgaRowOrder;
using morvane::TgaStatus;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
Bytes FirstBytes(const Bytes& bytes, std::size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }
const Bytes SIGNATURE(TGA_SIGNATURE, TGA_SIGNATURE + TGA_SIGNATURE_SIZE - 1);

struct Case {
  const char* name;
  Bytes file;
  TgaStatus status;
  std::uint8_t channels;
  Bytes topFirst;  // the pixels, top row first
  TgaStatus header = status;  // what ReadTgaHeader reports
  std::uint64_t maxPixels = 0;
};

constexpr auto NONE = TgaFooter::NONE;
constexpr TgaStatus OK = TgaStatus::Ok, CUT = TgaStatus::Truncated, NOT_TGA = TgaStatus::NotTga,
                    UNSUPPORTED = TgaStatus::Unsupported;

// A grey 2 x 2 picture stored bottom row first as 10 20, 30 40, with `descriptor`.
Bytes Grey2x2(std::uint8_t descriptor, std::uint8_t type = 3, Bytes body = {0x10, 0x20, 0x30, 0x40}) {
  return MakeTgaFile({.imageType = type, .width = 2, .height = 2, .depth = 8, .descriptor = descriptor}, body, NONE);
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Depths and kinds.
      {"24-bit raw", MakeTgaFile({.width = 2, .height = 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), OK, 3,
       {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
      {"32-bit raw, alpha as stored", MakeTgaFile({.width = 1, .height = 2, .depth = 32}, {1, 2, 3, 4, 5, 6, 7, 8}, NONE),
       OK, 4, {7, 6, 5, 8, 3, 2, 1, 4}},
      {"16-bit raw, bit 15 dropped", MakeTgaFile({.width = 3, .height = 1, .depth = 16}, {0xff, 0xff, 0x00, 0x7c, 0x21, 0x04}),
       OK, 3, {255, 255, 255, 255, 0, 0, 8, 8, 8}},
      {"15-bit raw", MakeTgaFile({.width = 2, .height = 1, .depth = 15}, {0xe0, 0x83, 0x1f, 0x00}, NONE), OK, 3,
       {0, 255, 0, 0, 0, 255}},
      {"grey 8-bit", Grey2x2(0), OK, 1, {0x30, 0x40, 0x10, 0x20}},
      {"grey 16-bit is grey and alpha", MakeTgaFile({.imageType = 3, .width = 2, .height = 1, .depth = 16}, {0x10, 0x80, 0x20, 0xff}),
       OK, 2, {0x10, 0x80, 0x20, 0xff}},
      // Colour maps: indices below the first or past the last give 0, and are no truncation.
      {"colour map of 24-bit entries from index 2",
       MakeTgaFile({.imageType = 1, .width = 4, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 2,
                    .colourMapEntryBits = 24, .colourMapFirst = 2},
                   {1, 2, 3, 4, 5, 6, /* pixels */ 1, 2, 3, 4}, NONE),
       OK, 3, {0, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0, 0}},
      {"colour map of 32-bit entries, 16-bit indices",
       MakeTgaFile({.imageType = 1, .width = 3, .height = 1, .depth = 16, .colourMapType = 1, .colourMapLength = 2,
                    .colourMapEntryBits = 32, .colourMapFirst = 0},
                   {1, 2, 3, 4, 5, 6, 7, 8, /* pixels */ 1, 0, 0, 0, 0, 1}),
       OK, 4, {7, 6, 5, 8, 3, 2, 1, 4, 0, 0, 0, 0}},
      {"colour map of 16-bit entries",
       MakeTgaFile({.imageType = 1, .width = 2, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 2,
                    .colourMapEntryBits = 16},
                   {0xff, 0xff, 0x00, 0x7c, /* pixels */ 1, 0}),
       OK, 3, {255, 0, 0, 255, 255, 255}},
      {"colour map of 15-bit entries",
       MakeTgaFile({.imageType = 1, .width = 1, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 1,
                    .colourMapEntryBits = 15},
                   {0x1f, 0x80, /* pixels */ 0}, NONE),
       OK, 3, {0, 0, 255}},
      {"run-length colour map",
       MakeTgaFile({.imageType = 9, .width = 3, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 1,
                    .colourMapEntryBits = 24},
                   {10, 11, 12, /* packets */ 0x82, 0}),
       OK, 3, {12, 11, 10, 12, 11, 10, 12, 11, 10}},
      // Run-length packets cross rows; one running past the last pixel is cut there.
      {"run-length packets across rows",
       MakeTgaFile({.imageType = 10, .width = 2, .height = 2}, {0x82, 1, 2, 3, 0x00, 4, 5, 6}, NONE), OK, 3,
       {3, 2, 1, 6, 5, 4, 3, 2, 1, 3, 2, 1}},
      {"run-length raw packet past the last pixel", MakeTgaFile({.imageType = 11, .width = 2, .height = 1, .depth = 8}, {3, 1, 2, 3, 4}),
       OK, 1, {1, 2}},
      {"run-length run packet past the last pixel", MakeTgaFile({.imageType = 11, .width = 2, .height = 1, .depth = 8}, {0xff, 7}, NONE),
       OK, 1, {7, 7}},
      // Origins.
      {"top-first rows", MakeTgaFile({.width = 1, .height = 2, .descriptor = 0x20}, {1, 2, 3, 4, 5, 6}, NONE), OK, 3,
       {3, 2, 1, 6, 5, 4}},
      {"right-to-left rows", Grey2x2(0x10), OK, 1, {0x40, 0x30, 0x20, 0x10}},
      {"top-first, right-to-left rows", Grey2x2(0x30), OK, 1, {0x20, 0x10, 0x40, 0x30}},
      {"bits 6-7 and the attribute bits change nothing", Grey2x2(0xcf), OK, 1, {0x30, 0x40, 0x10, 0x20}},
      {"run-length, top-first, right-to-left", Grey2x2(0x30, 11, {0x02, 0x10, 0x20, 0x30, 0x00, 0x40}), OK, 1,
       {0x20, 0x10, 0x40, 0x30}},
      // Layout: the image ID and a true-colour file's colour map (entries of ceil(bits / 8) bytes) are skipped.
      {"image ID and an odd-sized colour map of a true-colour file skipped",
       MakeTgaFile({.width = 1, .height = 1, .idLength = 3, .colourMapType = 1, .colourMapLength = 2, .colourMapEntryBits = 12},
                   {0xaa, 0xbb, 0xcc, 0xdd, 0xdd, 0xee, 0xee, 1, 2, 3}, NONE),
       OK, 3, {3, 2, 1}},
      // Footers: with or without the signature's zero; never taken as pixels; a file too short to hold one has none.
      {"footer without its zero", MakeTgaFile({.width = 1, .height = 1}, {1, 2, 3}, TgaFooter::FULL_WITHOUT_ZERO), OK, 3, {3, 2, 1}},
      {"pixel data runs on into an area before the footer", MakeTgaFile({.width = 2, .height = 1}, {1, 2, 3, 4, 5, 6, 7, 8}),
       OK, 3, {3, 2, 1, 6, 5, 4}},
      {"raw data cut by the footer", MakeTgaFile({.width = 2, .height = 1}, {1, 2, 3}), CUT, 3, {3, 2, 1, 0, 0, 0}},
      {"20 bytes ending in the signature and its zero: no footer",
       Cat({{0, 0}, SIGNATURE, {0}}), NOT_TGA, 0, {}},
      {"25 bytes ending in the signature without zero: a footer",
       Cat({{0, 0, 0, 0, 0, 0, 0, 0}, SIGNATURE}), UNSUPPORTED, 0, {}},
      {"24 bytes ending in the signature without zero: no footer",
       Cat({{0, 0, 0, 0, 0, 0, 0}, SIGNATURE}), NOT_TGA, 0, {}},
      // Cuts: a pixel the data does not wholly supply is 0. ReadTgaHeader sees it only in raw data.
      {"raw cut mid-pixel", MakeTgaFile({.width = 2, .height = 1}, {1, 2, 3, 4, 5}, NONE), CUT, 3, {3, 2, 1, 0, 0, 0}},
      {"16-bit raw cut mid-pixel", MakeTgaFile({.width = 2, .height = 1, .depth = 16}, {0xff, 0x7f, 0xff}, NONE), CUT, 3,
       {255, 255, 255, 0, 0, 0}},
      {"run-length cut mid-packet", MakeTgaFile({.imageType = 10, .width = 3, .height = 1}, {2, 1, 2, 3, 4, 5, 6}, NONE), CUT, 3,
       {3, 2, 1, 6, 5, 4, 0, 0, 0}, OK},
      {"run-length run value cut", MakeTgaFile({.imageType = 10, .width = 2, .height = 1}, {0, 1, 2, 3, 0x81, 4, 5}), CUT, 3,
       {3, 2, 1, 0, 0, 0}, OK},
      {"run-length run without its value", MakeTgaFile({.imageType = 10, .width = 2, .height = 1}, {0, 1, 2, 3, 0x81}, NONE), CUT,
       3, {3, 2, 1, 0, 0, 0}, OK},
      {"run-length data ends between packets", MakeTgaFile({.imageType = 11, .width = 3, .height = 1, .depth = 8}, {0, 7}, NONE),
       CUT, 1, {7, 0, 0}, OK},
      {"a lying header: 65535 x 65535 x 32 bits in 34 bytes",
       MakeTgaFile({.width = 65535, .height = 65535, .depth = 32, .descriptor = 0x20}, Bytes(16, 7), NONE), CUT, 4,
       {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0}},
      {"cut colour map",
       MakeTgaFile({.imageType = 1, .width = 2, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 2,
                    .colourMapEntryBits = 24},
                   {1, 2, 3, 4}, NONE),
       CUT, 3, {0, 0, 0, 0, 0, 0}},
      {"bottom-first cut leaves the top rows 0", MakeTgaFile({.imageType = 3, .width = 1, .height = 3, .depth = 8}, {9}, NONE), CUT,
       1, {0, 0, 9}},
      // Refusals, in the order they are checked.
      {"17 bytes", FirstBytes(MakeTgaFile({.width = 1, .height = 1}, {1, 2, 3}, NONE), 17), NOT_TGA, 0, {}},
      {"type 0 without a footer", MakeTgaFile({.imageType = 0, .width = 1, .height = 1}, {1, 2, 3}, NONE), NOT_TGA, 0, {}},
      {"type 0 with a footer", MakeTgaFile({.imageType = 0, .width = 1, .height = 1}, {1, 2, 3}), UNSUPPORTED, 0, {}},
      {"type 4 without a footer", MakeTgaFile({.imageType = 4, .width = 1, .height = 1}, {1, 2, 3}, NONE), NOT_TGA, 0, {}},
      {"type 32 without a footer", MakeTgaFile({.imageType = 32, .width = 1, .height = 1}, {1, 2, 3}, NONE), UNSUPPORTED, 0, {}},
      {"type 33 with a footer", MakeTgaFile({.imageType = 33, .width = 1, .height = 1}, {1, 2, 3}), UNSUPPORTED, 0, {}},
      {"colour map type 2", MakeTgaFile({.width = 1, .height = 1, .colourMapType = 2}, {1, 2, 3}, NONE), NOT_TGA, 0, {}},
      {"colour map type 2 with a footer", MakeTgaFile({.width = 1, .height = 1, .colourMapType = 2}, {1, 2, 3}), UNSUPPORTED, 0, {}},
      {"colour-mapped without a map",
       MakeTgaFile({.imageType = 1, .width = 1, .height = 1, .depth = 8, .colourMapLength = 1, .colourMapEntryBits = 24},
                   {1, 2, 3, 0}, NONE),
       NOT_TGA, 0, {}},
      {"colour map of 8-bit entries",
       MakeTgaFile({.imageType = 9, .width = 1, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 1,
                    .colourMapEntryBits = 8},
                   {1, 0, 0}),
       UNSUPPORTED, 0, {}},
      {"colour map of no entries",
       MakeTgaFile({.imageType = 1, .width = 1, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 0,
                    .colourMapEntryBits = 24},
                   {0}, NONE),
       NOT_TGA, 0, {}},
      {"colour map of 24-bit indices",
       MakeTgaFile({.imageType = 1, .width = 1, .height = 1, .depth = 24, .colourMapType = 1, .colourMapLength = 1,
                    .colourMapEntryBits = 24},
                   {1, 2, 3, 0, 0, 0}),
       UNSUPPORTED, 0, {}},
      {"true colour of 8 bits", MakeTgaFile({.width = 1, .height = 1, .depth = 8}, {1}, NONE), NOT_TGA, 0, {}},
      {"grey of 24 bits", MakeTgaFile({.imageType = 11, .width = 1, .height = 1, .depth = 24}, {0, 1, 2, 3}), UNSUPPORTED, 0, {}},
      {"width 0 without a footer", MakeTgaFile({.width = 0, .height = 1}, {}, NONE), NOT_TGA, 0, {}},
      {"height 0 with a footer: an empty image", MakeTgaFile({.imageType = 3, .width = 5, .height = 0, .depth = 16}, {}), OK, 2, {}},
      {"more pixels than maxPixels", Grey2x2(0), TgaStatus::TooLarge, 1, {}, TgaStatus::TooLarge, 3},
      {"as many pixels as maxPixels", Grey2x2(0), OK, 1, {0x30, 0x40, 0x10, 0x20}, OK, 4},
  };
  return cases;
}

TEST(GeneralRules, EachRuleAsItsTableSays) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const morvane::TgaImage image = morvane::ReadTga(c.file.data(), c.file.size(), {TgaRowOrder::TopFirst, c.maxPixels});
    EXPECT_EQ(int(image.info.status), int(c.status));
    EXPECT_EQ(image.info.channels, c.channels);
    EXPECT_EQ(int(morvane::ReadTgaHeader(c.file.data(), c.file.size(), {TgaRowOrder::TopFirst, c.maxPixels}).status),
              int(c.header));
    if (image.pixels) {
      EXPECT_EQ(Bytes(image.pixels.get(), image.pixels.get() + c.topFirst.size()), c.topFirst);
      // Bottom first, the same rows in reverse order.
      const std::size_t rowBytes = std::size_t(image.info.width) * image.info.channels;
      if (image.info.height > 1 && c.topFirst.size() == rowBytes * image.info.height) {
        const morvane::TgaImage bottom = morvane::ReadTga(c.file.data(), c.file.size(), {TgaRowOrder::BottomFirst});
        ASSERT_TRUE(bottom.pixels);
        for (std::size_t row = 0; row < image.info.height; ++row) {
          EXPECT_EQ(0, std::memcmp(bottom.pixels.get() + row * rowBytes,
                                   c.topFirst.data() + (image.info.height - 1 - row) * rowBytes, rowBytes))
              << "row " << row;
        }
      }
    }
    // The reference agrees with the table, and every entry with the reference.
    const GeneralReference ref = DecodeGeneralReference(c.file, c.maxPixels);
    EXPECT_EQ(int(ref.info.status), int(c.status));
    EXPECT_EQ(int(ref.headerStatus), int(c.header));
    EXPECT_EQ(ref.info.channels, c.channels);
    if (ref.Returned() && ref.ImageBytes() < (1u << 20)) {
      EXPECT_EQ(ref.Image(TgaRowOrder::TopFirst), c.topFirst);
    }
    EXPECT_EQ(CheckEveryEntry(c.file, scratch.Write("case.tga", c.file), c.maxPixels), "");
  }
}

// From 128 Ki pixels on, 15- and 16-bit pixels are converted through a table of every stored value: each
// value appears twice in these 512 x 256 images, half of them with bit 15 set, which must be dropped.
TEST(GeneralRules, LargeHighColourImagesDropBit15) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  Bytes values;
  for (std::uint32_t pixel = 0; pixel < 512 * 256; ++pixel) {
    // Odd steps: every value twice.
    const auto value = static_cast<std::uint16_t>(pixel * 257);
    values.insert(values.end(), {std::uint8_t(value & 0xff), std::uint8_t(value >> 8)});
  }
  // Raw packets of 127 pixels, each followed by a run packet of 0xFFFF, so both kinds go through the table.
  Bytes packets;
  for (std::size_t at = 0; at < values.size(); at += 2 * 128) {
    packets.push_back(0x7f);
    packets.insert(packets.end(), values.begin() + at, values.begin() + at + 2 * 127);
    packets.insert(packets.end(), {0x80, 0xff, 0xff});
  }
  for (const std::uint8_t depth : {15, 16}) {
    for (const bool runLength : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + (runLength ? " bit, run-length" : " bit, raw"));
      const Bytes file = MakeTgaFile(
          {.imageType = std::uint8_t(runLength ? 10 : 2), .width = 512, .height = 256, .depth = depth}, runLength ? packets : values);
      EXPECT_EQ(CheckEveryEntry(file, scratch.Write("high-colour.tga", file)), "");
    }
  }
}

TEST(GeneralRules, EveryInfoFieldIsReportedOnAcceptanceAndRefusal) {
  // Fields no other case sets: the colour map's depth is reported only with a map, and a refusal keeps all.
  const Bytes mapped = MakeTgaFile({.imageType = 9, .width = 300, .height = 2, .depth = 16, .colourMapType = 1,
                                    .colourMapLength = 1, .colourMapEntryBits = 15, .descriptor = 0x30},
                                   {0, 0, 0x80, 0, 0});
  const morvane::TgaInfo info = morvane::ReadTgaHeader(mapped.data(), mapped.size());
  EXPECT_EQ(int(info.status), int(TgaStatus::Ok));
  EXPECT_EQ(info.width, 300);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.channels, 3);
  EXPECT_EQ(info.imageType, 9);
  EXPECT_EQ(info.pixelDepth, 16);
  EXPECT_EQ(info.colourMapDepth, 15);
  EXPECT_TRUE(info.topFirst && info.rightToLeft && info.hasFooter);
  const Bytes refused = MakeTgaFile({.imageType = 2, .width = 7, .height = 9, .depth = 12, .colourMapType = 0,
                                     .colourMapEntryBits = 24, .descriptor = 0x10},
                                    {});
  const morvane::TgaImage image = morvane::ReadTga(refused.data(), refused.size());
  EXPECT_EQ(int(image.info.status), int(TgaStatus::Unsupported));
  EXPECT_FALSE(image.pixels);
  EXPECT_EQ(image.info.width, 7);
  EXPECT_EQ(image.info.height, 9);
  EXPECT_EQ(image.info.channels, 0);
  EXPECT_EQ(image.info.imageType, 2);
  EXPECT_EQ(image.info.pixelDepth, 12);
  EXPECT_EQ(image.info.colourMapDepth, 0);
  EXPECT_TRUE(!image.info.topFirst && image.info.rightToLeft && image.info.hasFooter);
}

TEST(GeneralRules, AnEmptyImageIsABufferOfNoBytes) {
  const Bytes file = MakeTgaFile({.width = 0, .height = 0, .depth = 32}, {});
  const morvane::TgaImage image = morvane::ReadTga(file.data(), file.size());
  EXPECT_EQ(int(image.info.status), int(TgaStatus::Ok));
  EXPECT_EQ(image.info.channels, 4);
  EXPECT_NE(image.pixels, nullptr);
}

TEST(GeneralRules, PathsThatAreNoReadableFileCannotBeOpened) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::string fifo = (scratch.path / "fifo.tga").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {(scratch.path / "missing.tga").string(), scratch.path.string(), fifo}) {
    SCOPED_TRACE(path);
    const morvane::TgaImage image = morvane::ReadTga(path.c_str());
    EXPECT_EQ(int(image.info.status), int(TgaStatus::CannotOpen));
    EXPECT_FALSE(image.pixels);
    EXPECT_EQ(int(morvane::ReadTgaHeader(path.c_str()).status), int(TgaStatus::CannotOpen));
    Bytes out(64, 0xA5);
    EXPECT_EQ(int(morvane::ReadTgaInto(path.c_str(), {}, out.data(), 8)), int(TgaStatus::CannotOpen));
    EXPECT_EQ(out, Bytes(64, 0xA5));
  }
}

}  // namespace
