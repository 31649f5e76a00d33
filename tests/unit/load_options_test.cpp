// The general reader's load options: the channel count asked for, the alpha kind a file declares and what
// becomes of alpha it does not declare. One table of small files with what ReadTga must give for them, each
// also held against the reference through every entry, streams included; then the extension area's forms.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/support/tga_general_checks.h"
#include "tests/support/tga_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using morvane::TgaAlpha;
using morvane::TgaOptions;
using morvane::TgaStatus;
using morvane::TgaUndeclaredAlpha;

constexpr auto NONE = TgaFooter::NONE;
constexpr auto AS_STORED = TgaUndeclaredAlpha::AsStored;
constexpr auto OPAQUE = TgaUndeclaredAlpha::Opaque;
constexpr TgaStatus OK = TgaStatus::Ok, CUT = TgaStatus::Truncated;

// Two 32-bit pixels, stored blue first: R G B 30 20 10 and 60 50 40, with alphas `a0` and `a1`.
Bytes Colour32(std::uint8_t a0, std::uint8_t a1, std::uint8_t descriptor = 0, std::uint8_t type = 2) {
  const Bytes raw = {10, 20, 30, a0, 40, 50, 60, a1};
  const Bytes packets = {0x01, 10, 20, 30, a0, 40, 50, 60, a1};
  return MakeTgaFile({.imageType = type, .width = 2, .height = 1, .depth = 32, .descriptor = descriptor},
                     type == 10 ? packets : raw, NONE);
}
// The same colours as 24-bit pixels.
const Bytes COLOUR24 = MakeTgaFile({.width = 2, .height = 1}, {10, 20, 30, 40, 50, 60}, NONE);
// Grey 100 and 200.
const Bytes GREY8 = MakeTgaFile({.imageType = 3, .width = 2, .height = 1, .depth = 8}, {100, 200}, NONE);
// Grey 100 and 200 with alphas `a0` and `a1`.
Bytes Grey16(std::uint8_t a0, std::uint8_t a1, std::uint8_t descriptor = 0) {
  return MakeTgaFile({.imageType = 3, .width = 2, .height = 1, .depth = 16, .descriptor = descriptor},
                     {100, a0, 200, a1}, NONE);
}

// The grey levels of the two colours: (77 r + 150 g + 29 b) >> 8.
constexpr std::uint8_t Y0 = (77 * 30 + 150 * 20 + 29 * 10) >> 8;  // 21
constexpr std::uint8_t Y1 = (77 * 60 + 150 * 50 + 29 * 40) >> 8;  // 51
static_assert(Y0 == 21 && Y1 == 51);

struct Case {
  const char* name;
  Bytes file;
  TgaOptions options;
  TgaStatus status;
  std::uint8_t channels;      // delivered
  std::uint8_t fileChannels;
  TgaAlpha alpha;
  Bytes topFirst;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Undeclared alpha (no attribute bits, no extension area): all zero becomes opaque, by default only.
      {"undeclared all-zero alpha made opaque", Colour32(0, 0), {}, OK, 4, 4, TgaAlpha::Undeclared,
       {30, 20, 10, 255, 60, 50, 40, 255}},
      {"undeclared all-zero alpha as stored", Colour32(0, 0), {.undeclaredAlpha = AS_STORED}, OK, 4, 4,
       TgaAlpha::Undeclared, {30, 20, 10, 0, 60, 50, 40, 0}},
      {"undeclared alpha not all zero stays", Colour32(0, 7), {}, OK, 4, 4, TgaAlpha::Undeclared,
       {30, 20, 10, 0, 60, 50, 40, 7}},
      {"undeclared alpha always opaque", Colour32(0, 7), {.undeclaredAlpha = OPAQUE}, OK, 4, 4, TgaAlpha::Undeclared,
       {30, 20, 10, 255, 60, 50, 40, 255}},
      {"undeclared all-zero run-length alpha made opaque", Colour32(0, 0, 0, 10), {}, OK, 4, 4, TgaAlpha::Undeclared,
       {30, 20, 10, 255, 60, 50, 40, 255}},
      {"declared alpha is never changed", Colour32(0, 0, 8), {.undeclaredAlpha = OPAQUE}, OK, 4, 4, TgaAlpha::Straight,
       {30, 20, 10, 0, 60, 50, 40, 0}},
      {"undeclared grey alpha made opaque", Grey16(0, 0), {}, OK, 2, 2, TgaAlpha::Undeclared, {100, 255, 200, 255}},
      {"declared grey alpha", Grey16(9, 0, 1), {}, OK, 2, 2, TgaAlpha::Straight, {100, 9, 200, 0}},
      // A pixel whose index is past the colour map is supplied: its zero alpha counts, and becomes 255.
      {"index past the map is supplied",
       MakeTgaFile({.imageType = 1, .width = 2, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 1,
                    .colourMapEntryBits = 32},
                   {1, 2, 3, 0, /* pixels */ 0, 5}, NONE),
       {}, OK, 4, 4, TgaAlpha::Undeclared, {3, 2, 1, 255, 0, 0, 0, 255}},
      // Pixels the data does not supply stay 0 in every channel, alpha and added alpha included.
      {"cut undeclared alpha: the supplied pixel made opaque",
       MakeTgaFile({.width = 2, .height = 1, .depth = 32}, {10, 20, 30, 0, 40, 50}, NONE), {}, CUT, 4, 4,
       TgaAlpha::Undeclared, {30, 20, 10, 255, 0, 0, 0, 0}},
      {"cut 24-bit as RGBA", MakeTgaFile({.width = 2, .height = 1}, {10, 20, 30, 40}, NONE), {.channels = 4}, CUT, 4, 3,
       TgaAlpha::Straight, {30, 20, 10, 255, 0, 0, 0, 0}},
      {"a file of no supplied pixels is left alone", MakeTgaFile({.width = 1, .height = 1, .depth = 32}, {}, NONE), {}, CUT,
       4, 4, TgaAlpha::Undeclared, {0, 0, 0, 0}},
      // Every conversion: from RGBA.
      {"RGBA to grey", Colour32(0, 7), {.channels = 1}, OK, 1, 4, TgaAlpha::None, {Y0, Y1}},
      {"RGBA to grey and alpha", Colour32(0, 7), {.channels = 2}, OK, 2, 4, TgaAlpha::Undeclared, {Y0, 0, Y1, 7}},
      {"RGBA of all-zero undeclared alpha to grey and alpha", Colour32(0, 0), {.channels = 2}, OK, 2, 4,
       TgaAlpha::Undeclared, {Y0, 255, Y1, 255}},
      {"RGBA to RGB", Colour32(0, 7), {.channels = 3}, OK, 3, 4, TgaAlpha::None, {30, 20, 10, 60, 50, 40}},
      // From RGB.
      {"RGB to grey", COLOUR24, {.channels = 1}, OK, 1, 3, TgaAlpha::None, {Y0, Y1}},
      {"RGB to grey and alpha", COLOUR24, {.channels = 2}, OK, 2, 3, TgaAlpha::Straight, {Y0, 255, Y1, 255}},
      {"RGB to RGBA", COLOUR24, {.channels = 4}, OK, 4, 3, TgaAlpha::Straight, {30, 20, 10, 255, 60, 50, 40, 255}},
      {"RGB as it decodes", COLOUR24, {.channels = 3}, OK, 3, 3, TgaAlpha::None, {30, 20, 10, 60, 50, 40}},
      // From grey and alpha.
      {"grey and alpha to grey", Grey16(9, 0), {.channels = 1}, OK, 1, 2, TgaAlpha::None, {100, 200}},
      {"grey and alpha to RGB", Grey16(9, 0), {.channels = 3}, OK, 3, 2, TgaAlpha::None, {100, 100, 100, 200, 200, 200}},
      {"grey and alpha to RGBA", Grey16(9, 0), {.channels = 4}, OK, 4, 2, TgaAlpha::Undeclared,
       {100, 100, 100, 9, 200, 200, 200, 0}},
      {"grey and all-zero undeclared alpha to RGBA", Grey16(0, 0), {.channels = 4}, OK, 4, 2, TgaAlpha::Undeclared,
       {100, 100, 100, 255, 200, 200, 200, 255}},
      // From grey.
      {"grey to grey and alpha", GREY8, {.channels = 2}, OK, 2, 1, TgaAlpha::Straight, {100, 255, 200, 255}},
      {"grey to RGB", GREY8, {.channels = 3}, OK, 3, 1, TgaAlpha::None, {100, 100, 100, 200, 200, 200}},
      {"grey to RGBA", GREY8, {.channels = 4}, OK, 4, 1, TgaAlpha::Straight, {100, 100, 100, 255, 200, 200, 200, 255}},
      // 16-bit true colour is RGB: its bit 15 stays dropped, and an alpha added is 255.
      {"16-bit with bit 15 set to RGBA", MakeTgaFile({.width = 1, .height = 1, .depth = 16, .descriptor = 1}, {0x1f, 0x80}, NONE),
       {.channels = 4}, OK, 4, 3, TgaAlpha::Straight, {0, 0, 255, 255}},
      // Converted rows keep their order and direction.
      {"right-to-left, top-first RGBA to grey and alpha", Colour32(0, 7, 0x30), {.channels = 2}, OK, 2, 4,
       TgaAlpha::Undeclared, {Y1, 7, Y0, 0}},
      {"colour map of 24-bit entries to grey",
       MakeTgaFile({.imageType = 9, .width = 3, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 1,
                    .colourMapEntryBits = 24},
                   {10, 20, 30, /* packets */ 0x82, 0}, NONE),
       {.channels = 1}, OK, 1, 3, TgaAlpha::None, {Y0, Y0, Y0}},
      // More than four channels are refused, with the header's fields.
      {"five channels", COLOUR24, {.channels = 5}, TgaStatus::Unsupported, 0, 0, TgaAlpha::None, {}},
      {"an empty image as RGBA", MakeTgaFile({.width = 3, .height = 0}, {}), {.channels = 4}, OK, 4, 3, TgaAlpha::Straight, {}},
  };
  return cases;
}

TEST(LoadOptions, EachCaseAsItsTableSays) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const morvane::TgaImage image = morvane::ReadTga(c.file.data(), c.file.size(), c.options);
    EXPECT_EQ(int(image.info.status), int(c.status));
    EXPECT_EQ(image.info.channels, c.channels);
    EXPECT_EQ(image.info.fileChannels, c.fileChannels);
    EXPECT_EQ(int(image.info.alpha), int(c.alpha));
    EXPECT_EQ(image.info.width, c.file[12] | c.file[13] << 8);
    if (image.pixels) {
      EXPECT_EQ(Bytes(image.pixels.get(), image.pixels.get() + c.topFirst.size()), c.topFirst);
    } else {
      EXPECT_TRUE(c.topFirst.empty());
    }
    // ReadTgaHeader then ReadTgaInto with the same options fills rows of the size it reports.
    const morvane::TgaInfo header = morvane::ReadTgaHeader(c.file.data(), c.file.size(), c.options);
    EXPECT_EQ(header.channels, c.channels);
    EXPECT_EQ(int(header.alpha), int(c.alpha));
    // The reference agrees with the table, and every entry with the reference.
    const GeneralReference ref = DecodeWithOptions(c.file, c.options);
    EXPECT_EQ(ref.Image(morvane::TgaRowOrder::TopFirst), c.topFirst);
    EXPECT_EQ(general_checks::CheckEveryEntry(c.file, scratch.Write("case.tga", c.file), c.options), "");
  }
}

// Raw 32-bit rows long enough for the vector steps and a tail, in enough rows that turning them the other way
// up exchanges pairs and leaves a middle row: undeclared alpha that is 0 everywhere but one pixel, wherever it
// lies, stays as stored; 0 everywhere becomes 255, also when the data is cut short (a cut pixel's missing
// alpha does not count). Each by every entry in both row orders, from either end.
TEST(LoadOptions, UndeclaredAlphaIsWatchedInEveryRowAndPlace) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  constexpr std::uint16_t WIDTH = 37, HEIGHT = 5;
  Bytes zero(std::size_t(WIDTH) * HEIGHT * 4);
  for (std::size_t i = 0; i < zero.size(); ++i) zero[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(i * 7 + 1);
  struct Lit {
    int row;  // -1: none
    int x;
  };
  for (const std::uint8_t descriptor : {0x00, 0x20}) {
    for (const Lit lit : {Lit{-1, 0}, Lit{0, 0}, Lit{2, 20}, Lit{4, 36}, Lit{1, 33}}) {
      Bytes pixels = zero;
      if (lit.row >= 0) pixels[(std::size_t(lit.row) * WIDTH + std::size_t(lit.x)) * 4 + 3] = 0x40;
      const Bytes file = MakeTgaFile({.width = WIDTH, .height = HEIGHT, .depth = 32, .descriptor = descriptor}, pixels, NONE);
      for (const std::size_t cut : {std::size_t(0), std::size_t(3), std::size_t(4 * WIDTH + 2)}) {
        SCOPED_TRACE("descriptor " + std::to_string(descriptor) + ", alpha at row " + std::to_string(lit.row) +
                     " x " + std::to_string(lit.x) + ", cut " + std::to_string(cut));
        const Bytes cutFile(file.begin(), file.end() - static_cast<std::ptrdiff_t>(cut));
        const morvane::TgaImage image = morvane::ReadTga(cutFile.data(), cutFile.size());
        ASSERT_TRUE(image.pixels);
        // The file's second pixel, stored with alpha 0, is in the image's last row (bottom first) or its
        // first (top first).
        const std::size_t second = (descriptor == 0x20 ? 0 : std::size_t(HEIGHT - 1) * WIDTH) + 1;
        const bool litSupplied = lit.row >= 0 && (std::size_t(lit.row) * WIDTH + std::size_t(lit.x) + 1) * 4 <= pixels.size() - cut;
        EXPECT_EQ(image.pixels[second * 4 + 3], litSupplied ? 0 : 255);
        EXPECT_EQ(general_checks::CheckEveryEntry(cutFile, scratch.Write("watched.tga", cutFile), TgaOptions{}), "");
      }
    }
  }
}

// `pixels` with an extension area of `areaBytes` bytes whose size field says `declared` and whose attribute
// type is `type`, and a footer that points `offsetShift` bytes past where the area starts (0: at it).
Bytes WithExtensionArea(const TgaFields& fields, const Bytes& pixels, std::size_t areaBytes, std::uint16_t declared,
                        std::uint8_t type, std::int64_t offsetShift = 0) {
  Bytes file = MakeTgaFile(fields, pixels, NONE);
  const std::uint64_t offset = file.size() + offsetShift;
  Bytes area(areaBytes, 0);
  if (areaBytes >= 2) {
    area[0] = static_cast<std::uint8_t>(declared & 0xff);
    area[1] = static_cast<std::uint8_t>(declared >> 8);
  }
  if (areaBytes > 494) area[494] = type;
  file.insert(file.end(), area.begin(), area.end());
  for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<std::uint8_t>(offset >> shift));
  const Bytes rest = MakeTgaFile({}, {}, TgaFooter::FULL);
  file.insert(file.end(), rest.end() - 22, rest.end());  // the developer area's offset, 0, and the signature
  return file;
}

TEST(LoadOptions, AlphaKindsOverTheExtensionAreaForms) {
  const TgaFields rgba{.width = 2, .height = 1, .depth = 32};
  const TgaFields rgbaWithBits{.width = 2, .height = 1, .depth = 32, .descriptor = 8};
  const Bytes zeroAlpha = {1, 2, 3, 0, 4, 5, 6, 0};
  // 16 x 16 pixels whose bytes at 0 and 494 of the pixel data read as an extension area's size and
  // attribute type 4: an area lying over the pixel data, before the footer, is read there.
  Bytes overPixels(16 * 16 * 4, 0);
  overPixels[0] = 0xef;
  overPixels[1] = 0x01;
  overPixels[494] = 4;
  const auto mapped32 = [](std::uint8_t descriptor) {
    return TgaFields{.imageType = 1, .width = 2, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 1,
                     .colourMapEntryBits = 32, .descriptor = descriptor};
  };
  const struct {
    const char* name;
    Bytes file;
    TgaAlpha alpha;
  } forms[] = {
      {"no footer, no attribute bits", MakeTgaFile(rgba, zeroAlpha, NONE), TgaAlpha::Undeclared},
      {"no footer, attribute bits", MakeTgaFile(rgbaWithBits, zeroAlpha, NONE), TgaAlpha::Straight},
      {"a footer without an extension area", MakeTgaFile(rgbaWithBits, zeroAlpha), TgaAlpha::Straight},
      {"type 0", WithExtensionArea(rgbaWithBits, zeroAlpha, 495, 495, 0), TgaAlpha::Undeclared},
      {"type 1", WithExtensionArea(rgbaWithBits, zeroAlpha, 495, 495, 1), TgaAlpha::Undeclared},
      {"type 2", WithExtensionArea(rgbaWithBits, zeroAlpha, 495, 495, 2), TgaAlpha::Undeclared},
      {"type 3", WithExtensionArea(rgba, zeroAlpha, 495, 495, 3), TgaAlpha::Straight},
      {"type 4", WithExtensionArea(rgba, zeroAlpha, 495, 495, 4), TgaAlpha::Premultiplied},
      {"type 5 falls back on no attribute bits", WithExtensionArea(rgba, zeroAlpha, 495, 495, 5), TgaAlpha::Undeclared},
      {"type 5 falls back on attribute bits", WithExtensionArea(rgbaWithBits, zeroAlpha, 495, 495, 5), TgaAlpha::Straight},
      {"an area larger than its type", WithExtensionArea(rgba, zeroAlpha, 600, 600, 4), TgaAlpha::Premultiplied},
      {"size 494", WithExtensionArea(rgbaWithBits, zeroAlpha, 495, 494, 0), TgaAlpha::Straight},
      {"an area cut short by the footer", WithExtensionArea(rgbaWithBits, zeroAlpha, 494, 495, 0), TgaAlpha::Straight},
      {"an area past the footer", WithExtensionArea(rgbaWithBits, zeroAlpha, 495, 495, 0, 100), TgaAlpha::Straight},
      {"an area over the pixel data",
       WithExtensionArea(rgbaWithBits, overPixels, 0, 0, 0, -std::int64_t(overPixels.size())), TgaAlpha::Premultiplied},
      {"grey and alpha, type 4", WithExtensionArea({.imageType = 3, .width = 1, .height = 1, .depth = 16}, {7, 0}, 495, 495, 4),
       TgaAlpha::Premultiplied},
      {"a colour map of 32-bit entries, type 3", WithExtensionArea(mapped32(0), {1, 2, 3, 0, 0, 0}, 495, 495, 3),
       TgaAlpha::Straight},
      {"a colour map of 32-bit entries, type 1", WithExtensionArea(mapped32(8), {1, 2, 3, 0, 0, 0}, 495, 495, 1),
       TgaAlpha::Undeclared},
      {"RGB, type 3", WithExtensionArea({.width = 1, .height = 1}, {1, 2, 3}, 495, 495, 3), TgaAlpha::None},
  };
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const morvane::TgaImage image = morvane::ReadTga(form.file.data(), form.file.size());
    ASSERT_EQ(int(image.info.status), int(OK));
    EXPECT_EQ(int(image.info.alpha), int(form.alpha));
    // Undeclared alpha of 0 throughout comes out opaque, declared alpha as it is.
    const std::size_t last = std::size_t(image.info.width) * image.info.height * image.info.channels - 1;
    if (form.alpha != TgaAlpha::None) {
      EXPECT_EQ(image.pixels[last], form.alpha == TgaAlpha::Undeclared ? 255 : 0);
    }
    EXPECT_EQ(general_checks::CheckEveryEntry(form.file, scratch.Write("form.tga", form.file), TgaOptions{}), "");
    EXPECT_EQ(general_checks::CheckEveryEntry(form.file, scratch.Write("form.tga", form.file), {.channels = 2}), "");
  }
}

}  // namespace
