// The general reader (image/tga.h) on small files that each show one of its rules: every entry (path and
// memory, both run-length decoders, into the caller's rows) must give the same answer, in both row orders.

#include "image/tga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/portable_kernels.h"
#include "tests/support/rows_reversed.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_writer.h"

namespace {

using morvane::ReadTga;
using morvane::TgaImage;
using morvane::TgaInfo;
using morvane::TgaOptions;
using morvane::TgaRowOrder;
using morvane::TgaStatus;
using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The signature without its zero, as some writers end their files.
Bytes ShortFooter() {
  Bytes footer(TGA_FOOTER_SIZE - 1, 0);
  std::copy(TGA_SIGNATURE, TGA_SIGNATURE + TGA_SIGNATURE_SIZE - 1, footer.begin() + 8);
  return footer;
}

std::string Describe(const TgaInfo& info) {
  return "status " + std::to_string(int(info.status)) + ", " + std::to_string(info.width) + " x " +
         std::to_string(info.height) + " x " + std::to_string(info.channels) + ", type " +
         std::to_string(info.imageType) + ", depth " + std::to_string(info.pixelDepth) + "/" +
         std::to_string(info.colourMapDepth) + ", top " + std::to_string(info.topFirst) + ", right to left " +
         std::to_string(info.rightToLeft) + ", footer " + std::to_string(info.hasFooter);
}

struct Outcome {
  TgaInfo info;
  bool present = false;
  Bytes pixels;
};

Outcome Copy(const TgaImage& image) {
  Outcome outcome{image.info, image.pixels != nullptr, {}};
  if (image.pixels) {
    const std::size_t size = std::size_t(image.info.width) * image.info.height * image.info.channels;
    outcome.pixels.assign(image.pixels.get(), image.pixels.get() + size);
  }
  return outcome;
}

// Reads `file` through every entry in `order` and checks that they agree with the read from memory; returns
// that read. The bytes lie in a block of exactly their size, so a read past them shows under AddressSanitizer.
Outcome ReadEveryWay(const Bytes& file, TgaRowOrder order, std::uint64_t maxPixels = 0) {
  const TgaOptions options{order, maxPixels};
  std::uint8_t* const block = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(file.size(), 1)));
  std::copy(file.begin(), file.end(), block);
  const ScratchFolder folder;
  const std::string path = folder.Write("image.tga", file).string();

  // Each read with the processor's kernels and with the portable ones; from memory also with the AVX2 ones,
  // where the processor has wider ones.
  const auto read = [&](bool portable, auto&&... where) {
    const morvane::detail::PortableKernels kernels(portable);
    return Copy(morvane::ReadTga(where..., options));
  };
  const auto readAvx2 = [&] {
    const morvane::detail::Avx2Kernels kernels;
    return Copy(morvane::ReadTga(block, file.size(), options));
  };
  const Outcome first = read(false, block, file.size());
  const Outcome others[] = {read(true, block, file.size()), read(false, path.c_str()), read(true, path.c_str()),
                            readAvx2()};
  for (const Outcome& other : others) {
    EXPECT_EQ(Describe(other.info), Describe(first.info));
    EXPECT_EQ(other.present, first.present);
    EXPECT_EQ(other.pixels, first.pixels);
  }
  EXPECT_EQ(first.present, first.info.status == TgaStatus::Ok || first.info.status == TgaStatus::Truncated);

  // The header alone: the same report, but a cut run-length file is Ok and only raw data shows a cut.
  TgaInfo header = first.info;
  if (header.status == TgaStatus::Truncated && header.imageType >= 9) header.status = TgaStatus::Ok;
  EXPECT_EQ(Describe(morvane::ReadTgaHeader(block, file.size(), options)), Describe(header));
  EXPECT_EQ(Describe(morvane::ReadTgaHeader(path.c_str(), options)), Describe(header));

  // Into rows with gaps between them, which must keep their bytes; a refusal writes nothing at all.
  const std::size_t rowBytes = std::size_t(header.width) * header.channels;
  const std::size_t stride = rowBytes + 3;
  const Bytes untouched(stride * header.height + 1, 0xA5);
  for (const bool portable : {false, true}) {
    for (const bool byPath : {false, true}) {
      Bytes rows = untouched;
      const morvane::detail::PortableKernels kernels(portable);
      const TgaStatus status = byPath ? morvane::ReadTgaInto(path.c_str(), header, rows.data(), stride, options)
                                      : morvane::ReadTgaInto(block, file.size(), header, rows.data(), stride, options);
      EXPECT_EQ(int(status), int(first.info.status)) << "into, portable " << portable << ", path " << byPath;
      Bytes packed;
      for (std::size_t row = 0; row < header.height; ++row) {
        packed.insert(packed.end(), rows.begin() + row * stride, rows.begin() + row * stride + rowBytes);
        if (first.present) {
          EXPECT_TRUE(std::all_of(rows.begin() + row * stride + rowBytes, rows.begin() + (row + 1) * stride,
                                  [](std::uint8_t b) { return b == 0xA5; }));
        }
      }
      if (first.present) {
        EXPECT_EQ(packed, first.pixels) << "into, portable " << portable << ", path " << byPath;
        EXPECT_EQ(rows.back(), 0xA5);
      } else {
        EXPECT_EQ(rows, untouched) << "a refusal wrote into the caller's rows";
      }
    }
  }
  std::free(block);
  return first;
}

struct Case {
  const char* name;
  Bytes file;
  TgaStatus status;
  std::uint16_t width, height;
  std::uint8_t channels;
  Bytes topFirst;  // the pixels, top row first
};

// Header fields with one colour map: `first` and `length` entries of `bits` bits.
TgaFields Mapped(std::uint8_t type, std::uint16_t width, std::uint16_t height, std::uint8_t depth,
                 std::uint16_t first, std::uint16_t length, std::uint8_t bits, std::uint8_t descriptor = 0) {
  return {.imageType = type, .width = width, .height = height, .depth = depth, .colourMapType = 1,
          .colourMapLength = length, .colourMapEntryBits = bits, .colourMapFirst = first, .descriptor = descriptor};
}

TEST(GeneralReader, DecodesEveryKindIntoOneLayout) {
  const Case cases[] = {
      // 0x7FFF is white; 0x8443 is bit 15, then 1, 2, 3 in red, green, blue, each scaled by 255 / 31, rounded down.
      {"16-bit true colour", MakeTgaFile({.imageType = 2, .width = 2, .height = 1, .depth = 16}, {0xFF, 0x7F, 0x43, 0x84}),
       TgaStatus::Ok, 2, 1, 3, {255, 255, 255, 8, 16, 24}},
      // A run of four reds crosses from the top row into the next, whose stored pixels run right to left.
      {"15-bit run-length, top first, right to left",
       MakeTgaFile({.imageType = 10, .width = 3, .height = 2, .depth = 15, .descriptor = 0x30},
                   {0x83, 0x00, 0x7C, 0x01, 0x1F, 0x00, 0xE0, 0x03}),
       TgaStatus::Ok, 3, 2, 3, {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0}},
      // The map starts at index 2: index 1 lies before it, index 4 after it.
      {"8-bit indices, 24-bit map from index 2", MakeTgaFile(Mapped(1, 4, 1, 8, 2, 2, 24), {3, 2, 1, 30, 20, 10, 2, 3, 1, 4}),
       TgaStatus::Ok, 4, 1, 3, {1, 2, 3, 10, 20, 30, 0, 0, 0, 0, 0, 0}},
      // A run of index 1 crosses rows; index 256 lies past the map.
      {"16-bit indices, run-length, 32-bit map",
       MakeTgaFile(Mapped(9, 2, 2, 16, 0, 2, 32, 0x20), {1, 2, 3, 4, 5, 6, 7, 8, 0x82, 1, 0, 0x00, 0x00, 0x01}),
       TgaStatus::Ok, 2, 2, 4, {7, 6, 5, 8, 7, 6, 5, 8, 7, 6, 5, 8, 0, 0, 0, 0}},
      // The map starts at index 0x0102: 16-bit indices are taken from there, both bytes of them; 0x0101 and
      // 0x0001 lie before it, 0x0104 past it.
      {"16-bit indices, run-length, 24-bit map from index 0x0102",
       MakeTgaFile(Mapped(9, 6, 1, 16, 0x0102, 2, 24),
                   {3, 2, 1, 30, 20, 10, 0x02, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x81, 0x03, 0x01, 0x00, 0x04, 0x01}),
       TgaStatus::Ok, 6, 1, 3, {1, 2, 3, 0, 0, 0, 0, 0, 0, 10, 20, 30, 10, 20, 30, 0, 0, 0}},
      {"8-bit indices, run-length, 16-bit map, bottom first",
       MakeTgaFile(Mapped(9, 1, 2, 8, 0, 1, 16), {0xFF, 0xFF, 0x80, 0, 0x00, 7}), TgaStatus::Ok, 1, 2, 3,
       {0, 0, 0, 255, 255, 255}},
      // Grey and alpha as stored, in a run longer than a decoder's stride, then raw pixels.
      {"grey and alpha, run-length",
       MakeTgaFile({.imageType = 11, .width = 20, .height = 1, .depth = 16}, {0x91, 0x11, 0x22, 0x01, 0x33, 0x44, 0x55, 0x66}),
       TgaStatus::Ok, 20, 1, 2,
       Concat({[] { Bytes run; for (int i = 0; i < 18; ++i) run.insert(run.end(), {0x11, 0x22}); return run; }(),
               {0x33, 0x44, 0x55, 0x66}})},
      // A true-colour file's map is skipped, its entries rounded up to whole bytes, after a 2-byte image ID.
      {"24-bit true colour after an image ID and a skipped map",
       MakeTgaFile({.imageType = 2, .width = 1, .height = 1, .depth = 24, .idLength = 2, .colourMapType = 1,
                    .colourMapLength = 3, .colourMapEntryBits = 7},
                   {9, 9, 8, 8, 8, 3, 2, 1}),
       TgaStatus::Ok, 1, 1, 3, {1, 2, 3}},
      {"8-bit grey, bottom first", MakeTgaFile({.imageType = 3, .width = 2, .height = 2, .depth = 8}, {1, 2, 3, 4}),
       TgaStatus::Ok, 2, 2, 1, {3, 4, 1, 2}},
      {"32-bit true colour, alpha as stored whatever the descriptor",
       MakeTgaFile({.imageType = 10, .width = 2, .height = 1, .depth = 32, .descriptor = 0xC0}, {0x81, 1, 2, 3, 4}),
       TgaStatus::Ok, 2, 1, 4, {3, 2, 1, 4, 3, 2, 1, 4}},
      // The run's value is cut by the footer, which is never taken as pixel data: the run supplies nothing.
      {"a run whose value is cut", MakeTgaFile({.imageType = 10, .width = 3, .height = 1, .depth = 24}, {0x00, 3, 2, 1, 0x81, 5, 6}),
       TgaStatus::Truncated, 3, 1, 3, {1, 2, 3, 0, 0, 0, 0, 0, 0}},
      {"a raw pixel that is cut",
       MakeTgaFile({.imageType = 2, .width = 2, .height = 1, .depth = 32}, {1, 2, 3, 4, 5, 6}, TgaFooter::NONE),
       TgaStatus::Truncated, 2, 1, 4, {3, 2, 1, 4, 0, 0, 0, 0}},
      {"a raw packet cut in a converted row",
       MakeTgaFile({.imageType = 10, .width = 3, .height = 1, .depth = 16}, {0x02, 0xFF, 0x7F, 0x1F}, TgaFooter::NONE),
       TgaStatus::Truncated, 3, 1, 3, {255, 255, 255, 0, 0, 0, 0, 0, 0}},
      // Rows stored right to left, cut in the second stored row: its missing pixels are the row's left end.
      {"grey, right to left, cut in a row",
       MakeTgaFile({.imageType = 3, .width = 3, .height = 2, .depth = 8, .descriptor = 0x10}, {1, 2, 3, 4}, TgaFooter::NONE),
       TgaStatus::Truncated, 3, 2, 1, {0, 0, 4, 3, 2, 1}},
      {"24-bit run-length, top first, right to left, cut in a row",
       MakeTgaFile({.imageType = 10, .width = 3, .height = 2, .depth = 24, .descriptor = 0x30},
                   {0x82, 3, 2, 1, 0x02, 6, 5, 4}, TgaFooter::NONE),
       TgaStatus::Truncated, 3, 2, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0, 4, 5, 6}},
      {"a colour map cut by the end of the file", Concat({MakeTgaFile(Mapped(1, 2, 1, 8, 0, 4, 24), {1, 2, 3, 4}, TgaFooter::NONE)}),
       TgaStatus::Truncated, 2, 1, 3, {0, 0, 0, 0, 0, 0}},
      {"an empty image with a footer lacking its zero",
       Concat({MakeTgaFile({.imageType = 2, .width = 0, .height = 5, .depth = 24}, {}, TgaFooter::NONE), ShortFooter()}),
       TgaStatus::Ok, 0, 5, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const TgaRowOrder order : {TgaRowOrder::TopFirst, TgaRowOrder::BottomFirst}) {
      const Outcome outcome = ReadEveryWay(c.file, order);
      EXPECT_EQ(int(outcome.info.status), int(c.status));
      EXPECT_EQ(outcome.info.width, c.width);
      EXPECT_EQ(outcome.info.height, c.height);
      EXPECT_EQ(outcome.info.channels, c.channels);
      const std::size_t rowBytes = std::max<std::size_t>(1, std::size_t(c.width) * c.channels);
      EXPECT_EQ(outcome.pixels, order == TgaRowOrder::TopFirst ? c.topFirst : RowsReversed(c.topFirst, rowBytes));
    }
  }
}

struct Refusal {
  const char* name;
  Bytes file;
  TgaStatus status;
  std::uint8_t channels;  // reported only with TooLarge
  std::uint64_t maxPixels = 0;
};

TEST(GeneralReader, RefusesWithTheFirstRuleAFileFails) {
  const Bytes header17(17, 2);
  const Refusal refusals[] = {
      {"shorter than a header", header17, TgaStatus::NotTga, 0},
      {"image type 0", MakeTgaFile({.imageType = 0, .width = 1, .height = 1}, {1, 2, 3}, TgaFooter::NONE), TgaStatus::NotTga, 0},
      {"image type 0 with a footer", MakeTgaFile({.imageType = 0, .width = 1, .height = 1}, {1, 2, 3}), TgaStatus::Unsupported, 0},
      {"image type 32", MakeTgaFile({.imageType = 32, .width = 1, .height = 1}, {1, 2, 3}, TgaFooter::NONE), TgaStatus::Unsupported, 0},
      {"colour-map type 2", MakeTgaFile({.imageType = 2, .width = 1, .height = 1, .colourMapType = 2}, {1, 2, 3}, TgaFooter::NONE),
       TgaStatus::NotTga, 0},
      {"24-bit indices", MakeTgaFile(Mapped(1, 1, 1, 24, 0, 1, 24), {1, 2, 3, 0, 0, 0}), TgaStatus::Unsupported, 0},
      {"indices without a map", MakeTgaFile({.imageType = 1, .width = 1, .height = 1, .depth = 8}, {0}, TgaFooter::NONE),
       TgaStatus::NotTga, 0},
      {"an empty colour map", MakeTgaFile(Mapped(1, 1, 1, 8, 0, 0, 24), {0}, TgaFooter::NONE), TgaStatus::NotTga, 0},
      {"map entries of 8 bits", MakeTgaFile(Mapped(1, 1, 1, 8, 0, 1, 8), {7, 0}, TgaFooter::NONE), TgaStatus::NotTga, 0},
      {"24-bit grey", MakeTgaFile({.imageType = 3, .width = 1, .height = 1, .depth = 24}, {1, 2, 3}, TgaFooter::NONE),
       TgaStatus::NotTga, 0},
      {"8-bit true colour", MakeTgaFile({.imageType = 2, .width = 1, .height = 1, .depth = 8}, {1}), TgaStatus::Unsupported, 0},
      {"no width without a footer", MakeTgaFile({.imageType = 2, .width = 0, .height = 1}, {}, TgaFooter::NONE), TgaStatus::NotTga, 0},
      {"more pixels than allowed", MakeTgaFile({.imageType = 2, .width = 4, .height = 4}, Bytes(48, 1)), TgaStatus::TooLarge, 3, 15},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const Outcome outcome = ReadEveryWay(r.file, TgaRowOrder::TopFirst, r.maxPixels);
    EXPECT_EQ(int(outcome.info.status), int(r.status));
    EXPECT_EQ(outcome.info.channels, r.channels);
    EXPECT_FALSE(outcome.present);
    if (r.file.size() >= 18) {
      EXPECT_EQ(outcome.info.width, r.file[12] | (r.file[13] << 8));
      EXPECT_EQ(outcome.info.imageType, r.file[2]);
      EXPECT_EQ(outcome.info.pixelDepth, r.file[16]);
    } else {
      EXPECT_EQ(Describe(outcome.info), Describe(TgaInfo{}));
    }
  }
}

TEST(GeneralReader, PathsThatAreNoFilesCannotBeOpened) {
  const ScratchFolder folder;
  for (const std::string& path : {(folder.path / "missing.tga").string(), folder.path.string()}) {
    const TgaImage image = ReadTga(path.c_str());
    EXPECT_EQ(int(image.info.status), int(TgaStatus::CannotOpen)) << path;
    EXPECT_EQ(image.info.width, 0);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(int(morvane::ReadTgaHeader(path.c_str()).status), int(TgaStatus::CannotOpen));
    std::uint8_t canary = 0xA5;
    EXPECT_EQ(int(morvane::ReadTgaInto(path.c_str(), {}, &canary, 1)), int(TgaStatus::CannotOpen));
    EXPECT_EQ(canary, 0xA5);
  }
}

// Large cut images read right after a larger full one was freed: the allocator may hand its memory back,
// and none of its bytes may show where the file supplies no pixels. Raw 24-bit rows decode in place, 16-bit
// ones through the scratch row; both row orders put the cut at either end of the block.
TEST(GeneralReader, CutImagesCarryNoBytesOfEarlierImages) {
  constexpr std::uint16_t SIZE = 1024;
  for (const std::uint8_t depth : {24, 16}) {
    const std::size_t storedBytes = depth / 8;
    const TgaFields fields{.imageType = 2, .width = SIZE, .height = SIZE, .depth = depth};
    const Bytes bright = MakeTgaFile(fields, Bytes(std::size_t(SIZE) * SIZE * storedBytes, 0xFF));
    Bytes body(std::size_t(SIZE) * SIZE * storedBytes);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 % 31 + 1);
    const Bytes whole = MakeTgaFile(fields, body);
    // Cut mid-pixel, a third of the way in.
    const std::size_t supplied = body.size() / 3 + 1;
    const Bytes cut = MakeTgaFile(fields, Bytes(body.begin(), body.begin() + supplied), TgaFooter::NONE);
    const std::uint64_t wholePixels = supplied / storedBytes;
    for (const TgaRowOrder order : {TgaRowOrder::TopFirst, TgaRowOrder::BottomFirst}) {
      const TgaOptions options{order, 0};
      const TgaImage full = ReadTga(whole.data(), whole.size(), options);
      ASSERT_EQ(int(full.info.status), int(TgaStatus::Ok));
      for (int round = 0; round < 3; ++round) {
        { const TgaImage earlier = ReadTga(bright.data(), bright.size(), options); }
        const TgaImage image = ReadTga(cut.data(), cut.size(), options);
        ASSERT_EQ(int(image.info.status), int(TgaStatus::Truncated));
        const std::size_t rowBytes = std::size_t(SIZE) * 3;
        std::size_t wrong = 0;
        for (std::size_t row = 0; row < SIZE; ++row) {
          // Stored rows run bottom first.
          const std::size_t stored = order == TgaRowOrder::TopFirst ? SIZE - 1 - row : row;
          for (std::size_t x = 0; x < SIZE; ++x) {
            const bool supplied = stored * SIZE + x < wholePixels;
            for (std::size_t c = 0; c < 3; ++c) {
              const std::size_t at = row * rowBytes + x * 3 + c;
              wrong += image.pixels[at] != (supplied ? full.pixels[at] : 0);
            }
          }
        }
        EXPECT_EQ(wrong, 0u) << "depth " << int(depth) << ", order " << int(order) << ", round " << round;
      }
    }
  }
}

// Raw files larger than those read whole, so rows come from the file by blocks, of every way of storing
// them: each row must reach its place in both orders, whole or cut mid-pixel in a later block, through
// every entry. The expected pixels are worked out here pixel by pixel: stored pixel i is row i / width
// from the file's first row, column i % width from its first column; a pixel the data cuts short is 0.
TEST(GeneralReader, LargeRawFilesPutEveryRowInItsPlace) {
  constexpr std::uint16_t WIDTH = 1000, HEIGHT = 300;
  struct Layout {
    const char* name;
    TgaFields fields;
    int storedBytes;
    std::uint8_t channels;
  };
  const Layout layouts[] = {
      {"24-bit", {.imageType = 2, .width = WIDTH, .height = HEIGHT, .depth = 24}, 3, 3},
      {"32-bit, top first", {.imageType = 2, .width = WIDTH, .height = HEIGHT, .depth = 32, .descriptor = 0x28}, 4, 4},
      {"32-bit", {.imageType = 2, .width = WIDTH, .height = HEIGHT, .depth = 32, .descriptor = 0x08}, 4, 4},
      {"grey and alpha", {.imageType = 3, .width = WIDTH, .height = HEIGHT, .depth = 16}, 2, 2},
      {"8-bit grey, top first", {.imageType = 3, .width = WIDTH, .height = HEIGHT, .depth = 8, .descriptor = 0x20}, 1, 1},
      {"24-bit, right to left", {.imageType = 2, .width = WIDTH, .height = HEIGHT, .depth = 24, .descriptor = 0x10}, 3, 3},
      {"16-bit", {.imageType = 2, .width = WIDTH, .height = HEIGHT, .depth = 16}, 2, 3},
      {"8-bit indices, 24-bit map", Mapped(1, WIDTH, HEIGHT, 8, 0, 256, 24), 1, 3},
  };
  std::mt19937 random(33);
  Bytes map(256 * 3);
  for (std::uint8_t& byte : map) byte = static_cast<std::uint8_t>(random());
  for (const Layout& layout : layouts) {
    const bool mapped = layout.fields.imageType == 1;
    const std::size_t storedRow = std::size_t(WIDTH) * layout.storedBytes;
    Bytes body(storedRow * HEIGHT);
    for (std::uint8_t& byte : body) byte = static_cast<std::uint8_t>(random());
    // One pixel's output bytes from its stored bytes.
    const auto output = [&](const std::uint8_t* stored, std::uint8_t* out) {
      if (mapped) {
        for (int c = 0; c < 3; ++c) out[c] = map[stored[0] * 3 + 2 - c];
      } else if (layout.storedBytes == 2 && layout.channels == 3) {
        const unsigned value = stored[0] | (stored[1] << 8);
        for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(((value >> (10 - 5 * c)) & 31) * 255 / 31);
      } else if (layout.storedBytes >= 3) {
        for (int c = 0; c < layout.storedBytes; ++c) out[c] = stored[c < 3 ? 2 - c : c];
      } else {
        std::copy(stored, stored + layout.storedBytes, out);
      }
    };
    // Whole; cut mid-pixel five sixths of the way in (in a later block of rows where pixels take 3 bytes or
    // more); cut a byte into the last row.
    for (const std::size_t supplied : {body.size(), body.size() / 6 * 5 + 1, body.size() - storedRow + 1}) {
      const Bytes data(body.begin(), body.begin() + std::ptrdiff_t(supplied));
      const Bytes file = Concat({MakeTgaFile(layout.fields, mapped ? Concat({map, data}) : data,
                                             supplied == body.size() ? TgaFooter::FULL : TgaFooter::NONE)});
      const bool topFirst = (layout.fields.descriptor & 0x20) != 0, rightToLeft = (layout.fields.descriptor & 0x10) != 0;
      for (const TgaRowOrder order : {TgaRowOrder::TopFirst, TgaRowOrder::BottomFirst}) {
        SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(supplied) + " bytes, order " + std::to_string(int(order)));
        const std::size_t rowBytes = std::size_t(WIDTH) * layout.channels;
        Bytes expected(rowBytes * HEIGHT, 0);
        for (std::size_t i = 0; (i + 1) * layout.storedBytes <= supplied; ++i) {
          const std::size_t stored = i / WIDTH, x = rightToLeft ? WIDTH - 1 - i % WIDTH : i % WIDTH;
          const std::size_t row = topFirst == (order == TgaRowOrder::TopFirst) ? stored : HEIGHT - 1 - stored;
          output(body.data() + i * layout.storedBytes, expected.data() + row * rowBytes + x * layout.channels);
        }
        const Outcome outcome = ReadEveryWay(file, order);
        EXPECT_EQ(int(outcome.info.status), int(supplied == body.size() ? TgaStatus::Ok : TgaStatus::Truncated));
        EXPECT_TRUE(outcome.pixels == expected) << "the pixels differ";
      }
    }
  }
}

// Run-length files of two-byte pixels (grey and alpha, and 15/16-bit colour, converted) with packets of
// every length in random order, crossing rows, over several blocks of input, whole and cut in a run's
// value, in a raw packet's pixel and between packets: every kernel must give the portable decoder's bytes.
TEST(GeneralReader, TwoBytePixelsRunLengthAlikeThroughEveryKernel) {
  constexpr std::uint16_t WIDTH = 300, HEIGHT = 200;
  std::mt19937 random(34);
  Bytes packets;
  for (std::size_t pixels = 0; pixels < std::size_t(WIDTH) * HEIGHT;) {
    const bool run = random() % 2 == 0;
    const std::size_t count = 1 + (random() % 4 == 0 ? random() % 128 : random() % 40);
    packets.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (count - 1)));
    for (std::size_t byte = 0; byte < (run ? 2 : 2 * count); ++byte) packets.push_back(static_cast<std::uint8_t>(random()));
    pixels += count;
  }
  for (const std::uint8_t type : {std::uint8_t(11), std::uint8_t(10)}) {
    const TgaFields fields{.imageType = type, .width = WIDTH, .height = HEIGHT, .depth = 16};
    for (const std::size_t cut : {packets.size(), packets.size() / 2 + 1, packets.size() / 3, packets.size() / 5 + 2}) {
      SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(cut) + " bytes of packets");
      const Bytes file = MakeTgaFile(fields, Bytes(packets.begin(), packets.begin() + std::ptrdiff_t(cut)), TgaFooter::NONE);
      for (const TgaRowOrder order : {TgaRowOrder::TopFirst, TgaRowOrder::BottomFirst}) {
        const Outcome outcome = ReadEveryWay(file, order);
        EXPECT_TRUE(outcome.present);
      }
    }
  }
}

// A footerless header claiming 65535 x 65535 pixels of 4 bytes, with 34 bytes of pixel data: the image comes
// back cut, black past its first pixels.
TEST(GeneralReader, LyingHeaderReadsAsCut) {
  Bytes file = MakeTgaFile({.imageType = 2, .width = 65535, .height = 65535, .depth = 32}, Bytes(34, 0x40), TgaFooter::NONE);
  ASSERT_EQ(file.size(), 52u);
  const TgaImage image = ReadTga(file.data(), file.size());
  ASSERT_EQ(int(image.info.status), int(TgaStatus::Truncated));
  ASSERT_NE(image.pixels, nullptr);
  const std::uint64_t rowBytes = 65535ull * 4;
  // Stored bottom first: the supplied pixels are at the start of the last row.
  const std::uint8_t* last = image.pixels.get() + 65534 * rowBytes;
  EXPECT_TRUE(std::all_of(last, last + 32, [](std::uint8_t b) { return b == 0x40; }));
  EXPECT_TRUE(std::all_of(last + 32, last + rowBytes, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(image.pixels.get(), image.pixels.get() + rowBytes, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(int(morvane::ReadTgaHeader(file.data(), file.size()).status), int(TgaStatus::Truncated));
}

// Each status has a sentence of its own, none of them the one for a value no status has.
TEST(GeneralReader, EveryStatusHasItsOwnSentence) {
  std::vector<std::string> texts{morvane::TgaStatusText(static_cast<TgaStatus>(200))};
  for (int status = 0; status <= int(TgaStatus::OutOfMemory); ++status) {
    const std::string text = morvane::TgaStatusText(static_cast<TgaStatus>(status));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
    texts.push_back(text);
  }
}

}  // namespace
