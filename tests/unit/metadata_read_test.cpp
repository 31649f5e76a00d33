// What a file says besides its pixels: one table of small files, each with the metadata ReadTgaMetadata must
// give from a path and from memory; the postage stamp of each kind of file, whole and cut, decoded as the
// image would be; the sample files of the TGA 2.0 suite, with Pillow's reading of their image IDs.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/tga.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using morvane::TgaImage;
using morvane::TgaMetadata;
using morvane::TgaOptions;
using morvane::TgaStatus;

// Offsets within the extension area, written out here apart from the library's own.
constexpr std::size_t AUTHOR = 2, COMMENTS = 43, SAVED = 367, JOB = 379, JOB_TIME = 420, SOFTWARE = 426, VERSION = 467,
                      LETTER = 469, KEY = 470, ASPECT = 474, GAMMA = 478, STAMP = 486, ATTRIBUTE = 494, AREA = 495;

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void PutText(Bytes& bytes, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin() + at);
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An extension area of 495 bytes whose size field is `size`, edited by `edit`.
Bytes Area(std::function<void(Bytes&)> edit = {}, std::uint16_t size = AREA) {
  Bytes area(AREA, 0);
  Put16(area, 0, size);
  if (edit) edit(area);
  return area;
}

// A file laid out part by part: Add returns where each part starts; Finish adds the footer.
struct Layout {
  Bytes bytes;
  std::uint32_t Add(const Bytes& part) {
    const auto at = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), part.begin(), part.end());
    return at;
  }
  std::uint32_t End() const { return static_cast<std::uint32_t>(bytes.size()); }
  Bytes Finish(std::uint32_t extension, std::uint32_t developer, bool zero = true) {
    Bytes footer(8, 0);
    Put32(footer, 0, extension);
    Put32(footer, 4, developer);
    Add(footer);
    Add(Text("TRUEVISION-XFILE."));
    if (zero) Add({0});
    return bytes;
  }
};

// A 1 x 1 grey picture with the image ID "abc", then whatever the case adds.
Layout Grey1x1(std::uint8_t type = 3) {
  Layout layout;
  layout.bytes = MakeTgaFile({.imageType = type, .width = 1, .height = 1, .depth = 8, .idLength = 3},
                             {'a', 'b', 'c', 0x42}, TgaFooter::NONE);
  return layout;
}

// An area with every field given, and the metadata it holds.
Bytes FullArea(std::uint32_t stamp = 0) {
  return Area([stamp](Bytes& a) {
    PutText(a, AUTHOR, "Ann Author");
    PutText(a, COMMENTS, "first line");
    PutText(a, COMMENTS + 3 * 81, "last line  ");
    const std::uint16_t saved[] = {12, 31, 1999, 23, 59, 58};  // month, day, year, hour, minute, second
    for (int i = 0; i < 6; ++i) Put16(a, SAVED + 2 * i, saved[i]);
    PutText(a, JOB, "job");
    Put16(a, JOB_TIME, 1000);
    Put16(a, JOB_TIME + 2, 59);
    Put16(a, JOB_TIME + 4, 7);
    PutText(a, SOFTWARE, "Paint");
    Put16(a, VERSION, 412);
    a[LETTER] = 'b';
    a[KEY] = 1, a[KEY + 1] = 2, a[KEY + 2] = 3, a[KEY + 3] = 4;  // B, G, R, A
    Put16(a, ASPECT, 4), Put16(a, ASPECT + 2, 3), Put16(a, GAMMA, 22), Put16(a, GAMMA + 2, 10);
    Put32(a, STAMP, stamp);
    a[ATTRIBUTE] = 3;
  });
}
TgaMetadata FullMetadata() {
  TgaMetadata m;
  m.status = TgaStatus::Ok;
  m.imageId = "abc";
  m.hasExtensionArea = true;
  m.author = "Ann Author";
  m.comments = {"first line", "", "", "last line  "};
  m.saved = {.year = 1999, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 58};
  m.jobName = "job";
  m.jobHours = 1000, m.jobMinutes = 59, m.jobSeconds = 7;
  m.software = "Paint";
  m.softwareVersion = 412;
  m.softwareLetter = 'b';
  m.keyColour = {3, 2, 1, 4};
  m.aspectNumerator = 4, m.aspectDenominator = 3, m.gammaNumerator = 22, m.gammaDenominator = 10;
  m.attributeType = 3;
  return m;
}
TgaMetadata IdOnly() {
  TgaMetadata m;
  m.status = TgaStatus::Ok;
  m.imageId = "abc";
  return m;
}
TgaMetadata With(TgaMetadata m, std::function<void(TgaMetadata&)> edit) {
  edit(m);
  return m;
}

// Every field that differs, by name.
std::string Differences(const TgaMetadata& got, const TgaMetadata& want) {
  std::string out;
  const auto check = [&](const char* name, bool same) {
    if (!same) out += std::string(" ") + name;
  };
  check("status", got.status == want.status);
  check("systemError", got.systemError == want.systemError);
  check("imageId", got.imageId == want.imageId);
  check("hasExtensionArea", got.hasExtensionArea == want.hasExtensionArea);
  check("author", got.author == want.author);
  check("jobName", got.jobName == want.jobName);
  check("software", got.software == want.software);
  check("comments", got.comments == want.comments);
  const auto& a = got.saved;
  const auto& b = want.saved;
  check("saved", a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
                     a.second == b.second);
  check("jobTime",
        got.jobHours == want.jobHours && got.jobMinutes == want.jobMinutes && got.jobSeconds == want.jobSeconds);
  check("softwareVersion", got.softwareVersion == want.softwareVersion && got.softwareLetter == want.softwareLetter);
  check("keyColour", got.keyColour == want.keyColour);
  check("aspect", got.aspectNumerator == want.aspectNumerator && got.aspectDenominator == want.aspectDenominator);
  check("gamma", got.gammaNumerator == want.gammaNumerator && got.gammaDenominator == want.gammaDenominator);
  check("attributeType", got.attributeType == want.attributeType);
  check("postageStamp", got.hasPostageStamp == want.hasPostageStamp &&
                            got.postageStampWidth == want.postageStampWidth &&
                            got.postageStampHeight == want.postageStampHeight);
  bool tags = got.developerTags.size() == want.developerTags.size();
  for (std::size_t i = 0; tags && i < got.developerTags.size(); ++i) {
    const auto& x = got.developerTags[i];
    const auto& y = want.developerTags[i];
    tags = x.tag == y.tag && x.offset == y.offset && x.size == y.size;
  }
  check("developerTags", tags);
  return out;
}

struct Case {
  const char* name;
  Bytes file;
  TgaMetadata want;
};

// The area `area` just before the footer of the 1 x 1 picture, and the file's footer pointing to it.
Bytes AreaBeforeFooter(const Bytes& area, bool zero = true) {
  Layout file = Grey1x1();
  const std::uint32_t at = file.Add(area);
  return file.Finish(at, 0, zero);
}

// A stamp's size bytes (and no pixels) at `stampAt` relative to the footer: the area first, then the stamp.
Bytes StampSizeAt(std::uint8_t width, std::uint8_t height, std::size_t pixelBytes, bool cutSize = false) {
  Layout file = Grey1x1();
  const std::uint32_t area = file.End();
  const std::uint32_t stamp = area + AREA;
  file.Add(FullArea(stamp));
  file.Add({width, height});
  file.Add(Bytes(pixelBytes, 7));
  if (cutSize) file.bytes.pop_back();  // the stamp's height is the footer's first byte
  return file.Finish(area, 0);
}

Bytes DeveloperArea(std::uint16_t count, std::size_t entries) {
  Bytes area(2 + 10 * entries, 0);
  Put16(area, 0, count);
  for (std::size_t i = 0; i < entries; ++i) {
    Put16(area, 2 + 10 * i, static_cast<std::uint16_t>(0x8000 + i));
    Put32(area, 4 + 10 * i, static_cast<std::uint32_t>(100 + i));
    Put32(area, 8 + 10 * i, static_cast<std::uint32_t>(0x01020304 + i));
  }
  return area;
}

std::vector<morvane::TgaDeveloperTag> Tags(std::size_t count) {
  std::vector<morvane::TgaDeveloperTag> tags;
  for (std::size_t i = 0; i < count; ++i) {
    tags.push_back({static_cast<std::uint16_t>(0x8000 + i), static_cast<std::uint32_t>(100 + i),
                    static_cast<std::uint32_t>(0x01020304 + i)});
  }
  return tags;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> c;
    // Where the areas are, and are not.
    c.push_back({"no footer: the ID alone", Grey1x1().bytes, IdOnly()});
    c.push_back({"footer pointing nowhere", Grey1x1().Finish(0, 0), IdOnly()});
    c.push_back({"area just before the footer", AreaBeforeFooter(FullArea()), FullMetadata()});
    c.push_back({"area before a footer without its zero", AreaBeforeFooter(FullArea(), false), FullMetadata()});
    c.push_back({"area whose size field says 494", AreaBeforeFooter(Area({}, 494)), IdOnly()});
    c.push_back({"area whose size field says more than 495",
                 AreaBeforeFooter(Area([](Bytes& a) { PutText(a, AUTHOR, "x"); }, 1000)),
                 With(IdOnly(), [](TgaMetadata& m) { m.hasExtensionArea = true, m.author = "x"; })});
    {
      // The area's last byte is the footer's first.
      Layout file = Grey1x1();
      Bytes area = FullArea();
      area.pop_back();
      const std::uint32_t at = file.Add(area);
      c.push_back({"area running one byte into the footer", file.Finish(at, 0), IdOnly()});
    }
    {
      Layout file = Grey1x1();
      file.Add(FullArea());
      c.push_back({"area offset past the end of the file", file.Finish(0x10000, 0), IdOnly()});
    }
    {
      // An area anywhere before the footer is one, even over the ID and the pixel data: its size field is
      // the ID's "ab", its author the rest of the ID and the pixel.
      Layout file = Grey1x1();
      file.Add(Bytes(AREA, 0));
      c.push_back({"area over the ID and the pixel data", file.Finish(18, 0),
                   With(IdOnly(), [](TgaMetadata& m) { m.hasExtensionArea = true, m.author = "c\x42"; })});
    }
    // Texts: up to the first zero, at most the field less one, as stored.
    c.push_back({"each text at its full length without its zero", AreaBeforeFooter(Area([](Bytes& a) {
                   PutText(a, AUTHOR, std::string(41, 'A'));
                   for (int i = 0; i < 4; ++i) PutText(a, COMMENTS + 81 * i, std::string(81, char('0' + i)));
                   PutText(a, JOB, std::string(41, 'J'));
                   PutText(a, SOFTWARE, std::string(41, 'S'));
                 })),
                 With(IdOnly(), [](TgaMetadata& m) {
                   m.hasExtensionArea = true;
                   m.author = std::string(40, 'A');
                   for (int i = 0; i < 4; ++i) m.comments[i] = std::string(80, char('0' + i));
                   m.jobName = std::string(40, 'J');
                   m.software = std::string(40, 'S');
                 })});
    c.push_back({"texts end at their first zero; spaces and other bytes stay", AreaBeforeFooter(Area([](Bytes& a) {
                   PutText(a, AUTHOR, std::string("ab\0cd", 5));
                   PutText(a, SOFTWARE, " \xe9t\xe9 ");
                 })),
                 With(IdOnly(),
                      [](TgaMetadata& m) { m.hasExtensionArea = true, m.author = "ab", m.software = " \xe9t\xe9 "; })});
    // Postage stamps: their size, which must lie before the footer and be at least 1 x 1.
    const auto stamp = [](std::uint8_t w, std::uint8_t h) {
      return With(FullMetadata(),
                  [&](TgaMetadata& m) { m.hasPostageStamp = true, m.postageStampWidth = w, m.postageStampHeight = h; });
    };
    c.push_back({"stamp of 2 x 3 whole", StampSizeAt(2, 3, 6), stamp(2, 3)});
    c.push_back({"stamp of 255 x 255 whose pixels the file lacks", StampSizeAt(255, 255, 0), stamp(255, 255)});
    c.push_back({"stamp of 0 x 3", StampSizeAt(0, 3, 0), FullMetadata()});
    c.push_back({"stamp of 3 x 0", StampSizeAt(3, 0, 0), FullMetadata()});
    c.push_back({"stamp whose height is the footer's first byte", StampSizeAt(1, 1, 0, true), FullMetadata()});
    {
      Layout file = Grey1x1();
      const std::uint32_t at = file.Add(Area([](Bytes& a) { Put32(a, STAMP, 1u << 30); }));
      c.push_back({"stamp offset past the file", file.Finish(at, 0),
                   With(IdOnly(), [](TgaMetadata& m) { m.hasExtensionArea = true; })});
    }
    {
      // A stamp the area points to is no stamp when the area is none.
      Layout file = Grey1x1();
      const std::uint32_t at = file.End();
      file.Add(Area([at](Bytes& a) { Put32(a, STAMP, at + AREA); }, 494));
      file.Add({1, 1, 9});
      c.push_back({"stamp of an area that is too short", file.Finish(at, 0), IdOnly()});
    }
    // Developer tags: those wholly before the footer, in file order, with or without an extension area.
    {
      Layout file = Grey1x1();
      const std::uint32_t at = file.Add(DeveloperArea(3, 3));
      c.push_back(
          {"three tags", file.Finish(0, at), With(IdOnly(), [](TgaMetadata& m) { m.developerTags = Tags(3); })});
    }
    {
      Layout file = Grey1x1();
      Bytes tags = DeveloperArea(3, 3);
      tags.pop_back();  // the third entry's last byte is the footer's first
      const std::uint32_t at = file.Add(tags);
      c.push_back({"third tag cut by the footer", file.Finish(0, at),
                   With(IdOnly(), [](TgaMetadata& m) { m.developerTags = Tags(2); })});
    }
    {
      Layout file = Grey1x1();
      const std::uint32_t at = file.Add(DeveloperArea(65535, 1));
      c.push_back({"a count of 65535 with one entry held", file.Finish(0, at),
                   With(IdOnly(), [](TgaMetadata& m) { m.developerTags = Tags(1); })});
    }
    {
      Layout file = Grey1x1();
      const std::uint32_t tags = file.Add(DeveloperArea(1, 1));
      const std::uint32_t area = file.Add(FullArea());
      c.push_back({"tags beside an extension area", file.Finish(area, tags),
                   With(FullMetadata(), [](TgaMetadata& m) { m.developerTags = Tags(1); })});
    }
    {
      Layout file = Grey1x1();
      const std::uint32_t at = file.Add({1});  // the count's second byte is the footer's first
      c.push_back({"count cut by the footer", file.Finish(0, at), IdOnly()});
    }
    c.push_back({"no tags: a count of 0",
                 [] {
                   Layout file = Grey1x1();
                   const std::uint32_t at = file.Add(DeveloperArea(0, 0));
                   return file.Finish(0, at);
                 }(),
                 IdOnly()});
    // What the header says decides the status; a file of a kind the reader does not decode still has its areas.
    {
      Layout file = Grey1x1(32);
      const std::uint32_t at = file.Add(FullArea());
      c.push_back({"a kind not decoded, with its area", file.Finish(at, 0),
                   With(FullMetadata(), [](TgaMetadata& m) { m.status = TgaStatus::Unsupported; })});
    }
    c.push_back({"an ID longer than the file: what it holds",
                 MakeTgaFile({.imageType = 3, .width = 1, .height = 1, .depth = 8, .idLength = 200}, {'x', 'y'},
                             TgaFooter::NONE),
                 With(IdOnly(), [](TgaMetadata& m) { m.imageId = "xy"; })});
    c.push_back({"an ID of bytes that are not text",
                 MakeTgaFile({.imageType = 3, .width = 1, .height = 1, .depth = 8, .idLength = 3}, {0, 0xff, 10, 1}),
                 With(IdOnly(), [](TgaMetadata& m) { m.imageId = std::string("\0\xff\n", 3); })});
    c.push_back({"not a TGA file", Text("GIF89a, then anything at all"), TgaMetadata{}});
    c.push_back({"empty", {}, TgaMetadata{}});
    return c;
  }();
  return cases;
}

TEST(ReadTgaMetadata, RuleTableFromMemoryAndPath) {
  const ScratchFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Differences(morvane::ReadTgaMetadata(c.file.data(), c.file.size()), c.want), "") << "memory";
    const std::string path = folder.Write("case.tga", c.file).string();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(Differences(morvane::ReadTgaMetadata(path.c_str()), c.want), "") << "path";
  }
}

TEST(ReadTgaMetadata, RefusalsOfPathsAndMemory) {
  const TgaMetadata missing = morvane::ReadTgaMetadata("/nonexistent/texture.tga");
  EXPECT_EQ(missing.status, TgaStatus::CannotOpen);
  EXPECT_EQ(missing.systemError, ENOENT);
  EXPECT_EQ(morvane::ReadTgaMetadata(static_cast<const char*>(nullptr)).status, TgaStatus::CannotOpen);
  EXPECT_EQ(morvane::ReadTgaMetadata(nullptr, 100).status, TgaStatus::NotTga);
  // A directory named like a texture is no file to read.
  const ScratchFolder folder;
  const TgaMetadata directory = morvane::ReadTgaMetadata(folder.path.c_str());
  EXPECT_EQ(directory.status, TgaStatus::CannotOpen);
  EXPECT_EQ(directory.systemError, EISDIR);
}

// A lying footer and header cost what the file holds: areas and a tag count that point anywhere in 4 GiB
// read nothing past the end, and the tags listed are those the file holds.
TEST(ReadTgaMetadata, LyingOffsetsReadOnlyWhatTheFileHolds) {
  for (const std::uint32_t offset : {0xFFFFFFFFu, 0xFFFFFE00u, 0x7FFFFFFFu, 1u, 17u, 18u}) {
    SCOPED_TRACE(offset);
    Layout file = Grey1x1();
    file.bytes[0] = 255;
    file.Add(DeveloperArea(65535, 4));
    const Bytes bytes = file.Finish(offset, offset);
    // Exactly the file's bytes, on the heap, so the sanitizers see any read past them.
    const auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    const TgaMetadata metadata = morvane::ReadTgaMetadata(copy.get(), bytes.size());
    EXPECT_EQ(metadata.status, TgaStatus::Ok);
    EXPECT_LE(metadata.developerTags.size(), bytes.size() / 10);
    EXPECT_LE(metadata.imageId.size(), bytes.size() - 18);
    const TgaImage stamp = morvane::ReadTgaPostageStamp(copy.get(), bytes.size());
    EXPECT_FALSE(stamp.pixels && std::size_t(stamp.info.width) * stamp.info.height > bytes.size());
  }
}

// --- The postage stamp -------------------------------------------------------------------------------------

struct Kind {
  const char* name;
  TgaFields fields;  // width and height are the stamp's
  Bytes colourMap;
  std::size_t valueBytes;
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"grey 8", {.imageType = 3, .depth = 8}, {}, 1},
      {"grey and alpha 16", {.imageType = 3, .depth = 16, .descriptor = 8}, {}, 2},
      {"true colour 15", {.imageType = 2, .depth = 15}, {}, 2},
      {"true colour 16", {.imageType = 2, .depth = 16, .descriptor = 1}, {}, 2},
      {"true colour 24", {.imageType = 2, .depth = 24}, {}, 3},
      {"true colour 32", {.imageType = 2, .depth = 32, .descriptor = 8}, {}, 4},
      {"colour map of 24-bit entries",
       {.imageType = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 3, .colourMapEntryBits = 24},
       {10, 20, 30, 40, 50, 60, 70, 80, 90},
       1},
      {"run-length true colour 24: the stamp is raw", {.imageType = 10, .depth = 24}, {}, 3},
      {"run-length grey 8: the stamp is raw", {.imageType = 11, .depth = 8}, {}, 1},
  };
  return kinds;
}

// A file of `kind` holding a 3 x 2 picture (packets or raw values of 0) and a 2 x 3 stamp of `stampBytes`
// (which may be fewer than it needs), its size and pixels just before the extension area or cut by the
// footer when `cut`.
Bytes StampFile(const Kind& kind, std::uint8_t descriptor, const Bytes& stampBytes, bool cut) {
  TgaFields fields = kind.fields;
  fields.width = 3, fields.height = 2, fields.descriptor = static_cast<std::uint8_t>(fields.descriptor | descriptor);
  const bool runLength = fields.imageType >= 9;
  Bytes body = kind.colourMap;
  if (runLength) {
    body.push_back(0x85);  // one run of all six pixels
    body.insert(body.end(), kind.valueBytes, 0);
  } else {
    body.insert(body.end(), 6 * kind.valueBytes, 0);
  }
  Layout file;
  file.bytes = MakeTgaFile(fields, body, TgaFooter::NONE);
  if (cut) {
    // The area first, its stamp last, cut where the footer starts.
    const std::uint32_t area = file.End();
    file.Add(Area([&](Bytes& a) { Put32(a, STAMP, area + AREA); }));
    file.Add({2, 3});
    file.Add(stampBytes);
    return file.Finish(area, 0);
  }
  const std::uint32_t stamp = file.Add({2, 3});
  file.Add(stampBytes);
  const std::uint32_t area = file.Add(Area([&](Bytes& a) { Put32(a, STAMP, stamp); }));
  return file.Finish(area, 0);
}

// What ReadTga gives for a raw file of `kind` whose picture is the 2 x 3 stamp: how the stamp must decode.
TgaImage AsImage(const Kind& kind, std::uint8_t descriptor, const Bytes& stampBytes, const TgaOptions& options) {
  TgaFields fields = kind.fields;
  if (fields.imageType >= 9) fields.imageType = static_cast<std::uint8_t>(fields.imageType - 8);
  fields.width = 2, fields.height = 3, fields.descriptor = static_cast<std::uint8_t>(fields.descriptor | descriptor);
  Bytes body = kind.colourMap;
  body.insert(body.end(), stampBytes.begin(), stampBytes.end());
  const Bytes file = MakeTgaFile(fields, body);
  return morvane::ReadTga(file.data(), file.size(), options);
}

TEST(ReadTgaPostageStamp, EachKindAndOrderWholeAndCutDecodesAsTheImageWould) {
  const ScratchFolder folder;
  for (const Kind& kind : Kinds()) {
    for (const std::uint8_t descriptor : {0x00, 0x20, 0x10, 0x30}) {
      for (const bool cut : {false, true}) {
        Bytes stamp(6 * kind.valueBytes);
        for (std::size_t i = 0; i < stamp.size(); ++i)
          stamp[i] = static_cast<std::uint8_t>(kind.colourMap.empty() ? 37 * i + 5 : i % 3);
        // Cut: the last pixel lacks its last byte.
        if (cut) stamp.pop_back();
        const Bytes file = StampFile(kind, static_cast<std::uint8_t>(descriptor), stamp, cut);
        const std::string path = folder.Write("stamp.tga", file).string();
        for (const auto order : {morvane::TgaRowOrder::TopFirst, morvane::TgaRowOrder::BottomFirst}) {
          SCOPED_TRACE(std::string(kind.name) + ", descriptor " + std::to_string(descriptor) + (cut ? ", cut" : "") +
                       (order == morvane::TgaRowOrder::TopFirst ? ", top first" : ", bottom first"));
          const TgaOptions options{.rowOrder = order};
          const TgaImage want = AsImage(kind, static_cast<std::uint8_t>(descriptor), stamp, options);
          ASSERT_EQ(want.info.status, cut ? TgaStatus::Truncated : TgaStatus::Ok);
          const std::size_t bytes = std::size_t(want.info.width) * want.info.height * want.info.channels;
          for (const TgaImage& got : {morvane::ReadTgaPostageStamp(file.data(), file.size(), options),
                                      morvane::ReadTgaPostageStamp(path.c_str(), options)}) {
            ASSERT_EQ(got.info.status, want.info.status);
            EXPECT_EQ(got.info.width, 2);
            EXPECT_EQ(got.info.height, 3);
            ASSERT_EQ(got.info.channels, want.info.channels);
            ASSERT_TRUE(got.pixels);
            EXPECT_EQ(Bytes(got.pixels.get(), got.pixels.get() + bytes),
                      Bytes(want.pixels.get(), want.pixels.get() + bytes));
          }
        }
      }
    }
  }
}

TEST(ReadTgaPostageStamp, HandWorkedPixelsAndRefusals) {
  // A 24-bit stamp of 2 x 1 stored right to left: B G R values 1 2 3, then 4 5 6.
  Layout file;
  file.bytes = MakeTgaFile({.imageType = 2, .width = 1, .height = 1, .depth = 24, .descriptor = 0x10}, {0, 0, 0},
                           TgaFooter::NONE);
  const std::uint32_t stamp = file.Add({2, 1, 1, 2, 3, 4, 5, 6});
  const std::uint32_t area = file.Add(Area([&](Bytes& a) { Put32(a, STAMP, stamp); }));
  const Bytes bytes = file.Finish(area, 0);
  const TgaImage got = morvane::ReadTgaPostageStamp(bytes.data(), bytes.size());
  ASSERT_EQ(got.info.status, TgaStatus::Ok);
  EXPECT_EQ(Bytes(got.pixels.get(), got.pixels.get() + 6), (Bytes{6, 5, 4, 3, 2, 1}));

  // The reader's options apply: RGBA on request.
  const TgaImage rgba = morvane::ReadTgaPostageStamp(bytes.data(), bytes.size(), {.channels = 4});
  ASSERT_EQ(rgba.info.status, TgaStatus::Ok);
  EXPECT_EQ(rgba.info.channels, 4);
  EXPECT_EQ(Bytes(rgba.pixels.get(), rgba.pixels.get() + 8), (Bytes{6, 5, 4, 255, 3, 2, 1, 255}));

  // The stamp's alpha is what the file says of the image's: attribute type 0 leaves it undeclared, so an
  // alpha of 0 throughout is made opaque unless asked for as stored.
  Layout zero;
  zero.bytes = MakeTgaFile({.imageType = 2, .width = 1, .height = 1, .depth = 32, .descriptor = 8}, {0, 0, 0, 0},
                           TgaFooter::NONE);
  const std::uint32_t zeroStamp = zero.Add({1, 1, 7, 8, 9, 0});
  const std::uint32_t zeroArea = zero.Add(Area([&](Bytes& a) { Put32(a, STAMP, zeroStamp); }));
  const Bytes undeclared = zero.Finish(zeroArea, 0);
  const TgaImage opaque = morvane::ReadTgaPostageStamp(undeclared.data(), undeclared.size());
  ASSERT_EQ(opaque.info.status, TgaStatus::Ok);
  EXPECT_EQ(opaque.info.alpha, morvane::TgaAlpha::Undeclared);
  EXPECT_EQ(Bytes(opaque.pixels.get(), opaque.pixels.get() + 4), (Bytes{9, 8, 7, 255}));
  const TgaImage stored = morvane::ReadTgaPostageStamp(undeclared.data(), undeclared.size(),
                                                       {.undeclaredAlpha = morvane::TgaUndeclaredAlpha::AsStored});
  EXPECT_EQ(Bytes(stored.pixels.get(), stored.pixels.get() + 4), (Bytes{9, 8, 7, 0}));

  // The pixel limit is the stamp's: a 2 x 1 stamp of a larger picture.
  EXPECT_EQ(morvane::ReadTgaPostageStamp(bytes.data(), bytes.size(), {.maxPixels = 2}).info.status, TgaStatus::Ok);
  EXPECT_EQ(morvane::ReadTgaPostageStamp(bytes.data(), bytes.size(), {.maxPixels = 1}).info.status,
            TgaStatus::TooLarge);

  // No stamp: Unsupported, with the header's fields.
  const Bytes none = AreaBeforeFooter(FullArea());
  const TgaImage noStamp = morvane::ReadTgaPostageStamp(none.data(), none.size());
  EXPECT_EQ(noStamp.info.status, TgaStatus::Unsupported);
  EXPECT_EQ(noStamp.info.width, 1);
  EXPECT_FALSE(noStamp.pixels);
  const Bytes noArea = Grey1x1().Finish(0, 0);
  EXPECT_EQ(morvane::ReadTgaPostageStamp(noArea.data(), noArea.size()).info.status, TgaStatus::Unsupported);
  // A refused file keeps its refusal.
  const Bytes notTga = Text("not a picture at all, and long enough");
  EXPECT_EQ(morvane::ReadTgaPostageStamp(notTga.data(), notTga.size()).info.status, TgaStatus::NotTga);
  const TgaImage missing = morvane::ReadTgaPostageStamp("/nonexistent/texture.tga");
  EXPECT_EQ(missing.info.status, TgaStatus::CannotOpen);
  EXPECT_EQ(missing.info.systemError, ENOENT);
}

// --- The TGA 2.0 sample files ------------------------------------------------------------------------------

const std::filesystem::path SUITE = std::filesystem::path(MORVANE_SHARED_FIXTURES) / "tga-suite";

// Pillow's image ID of each file (its id_section), as hex, one line per file.
std::vector<std::string> PillowIds(const std::vector<std::string>& paths) {
  std::string command = std::string("'") + MORVANE_PILLOW_PYTHON +
                        "' -c 'import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
                        "    print(Image.open(p).info.get(\"id_section\", b\"\").hex())'";
  for (const std::string& path : paths) command += " '" + path + "'";
  std::vector<std::string> ids;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char line[1024];
  while (pipe && std::fgets(line, sizeof line, pipe.get())) ids.emplace_back(line, std::strcspn(line, "\n"));
  return ids;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const unsigned char c : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

TEST(ReadTgaMetadata, SampleFilesOfTheTgaSuite) {
  if (!std::filesystem::exists(SUITE)) GTEST_SKIP() << "no shared fixtures at " << SUITE;
  struct Sample {
    const char* name;
    std::uint16_t month, day, version;
    std::uint8_t attributeType;
    const char* comment;
  };
  const Sample samples[] = {
      {"cbw8.tga", 3, 24, 200, 0, "Sample 8 bit run length compressed black and white image"},
      {"ccm8.tga", 3, 24, 200, 0, "Sample 8 bit run length compressed color mapped image"},
      {"ctc24.tga", 3, 24, 200, 0, "Sample 24 bit run length compressed true color image"},
      {"ubw8.tga", 2, 23, 130, 0, "Sample 8 bit uncompressed black and white image"},
      {"ucm8.tga", 2, 24, 140, 0, "Sample 8 bit uncompressed color mapped image"},
      {"utc16.tga", 2, 23, 130, 2, "Sample 16 bit uncompressed true color image"},
      {"utc24.tga", 2, 24, 140, 0, "Sample 24 bit uncompressed true color image"},
      {"utc32.tga", 2, 24, 140, 2, "Sample 32 bit uncompressed true color image"},
  };
  std::vector<std::string> paths;
  for (const Sample& sample : samples) paths.push_back((SUITE / sample.name).string());
  const std::vector<std::string> pillow = PillowIds(paths);
  ASSERT_EQ(pillow.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Sample& s = samples[i];
    SCOPED_TRACE(s.name);
    const TgaMetadata m = morvane::ReadTgaMetadata(paths[i].c_str());
    EXPECT_EQ(m.status, TgaStatus::Ok);
    EXPECT_EQ(m.imageId, "Truevision(R) Sample Image");
    EXPECT_EQ(Hex(m.imageId), pillow[i]) << "Pillow's id_section";
    ASSERT_TRUE(m.hasExtensionArea);
    EXPECT_EQ(m.author, "Ricky True");
    EXPECT_EQ(m.comments[0], s.comment);
    EXPECT_EQ(m.comments[1], "");
    EXPECT_EQ(m.saved.year, 1990);
    EXPECT_EQ(m.saved.month, s.month);
    EXPECT_EQ(m.saved.day, s.day);
    EXPECT_EQ(m.saved.hour, 10);
    EXPECT_EQ(m.jobName, "TGA Utilities");
    EXPECT_EQ(m.software, "TGAEdit");
    EXPECT_EQ(m.softwareVersion, s.version);
    EXPECT_EQ(m.softwareLetter, ' ');
    EXPECT_EQ(m.attributeType, s.attributeType);
    EXPECT_EQ(m.aspectDenominator, 0);
    EXPECT_TRUE(m.hasPostageStamp);
    EXPECT_EQ(m.postageStampWidth, 64);
    EXPECT_EQ(m.postageStampHeight, 64);
    EXPECT_TRUE(m.developerTags.empty());
    std::vector<std::uint8_t> bytes;
    {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(paths[i].c_str(), "rb"), std::fclose);
      ASSERT_TRUE(file);
      int c;
      while ((c = std::fgetc(file.get())) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(Differences(morvane::ReadTgaMetadata(bytes.data(), bytes.size()), m), "") << "memory";

    // Their stamps hold every second pixel of every second row of the picture.
    const TgaImage image = morvane::ReadTga(paths[i].c_str());
    const TgaImage stamp = morvane::ReadTgaPostageStamp(paths[i].c_str());
    ASSERT_EQ(stamp.info.status, image.info.status);
    if (!image.pixels) continue;
    ASSERT_EQ(stamp.info.channels, image.info.channels);
    const std::size_t n = image.info.channels;
    std::size_t differing = 0;
    for (std::size_t y = 0; y < 64; ++y) {
      for (std::size_t x = 0; x < 64 * n; ++x) {
        differing += stamp.pixels[y * 64 * n + x] != image.pixels[(2 * y) * 128 * n + 2 * (x / n) * n + x % n];
      }
    }
    EXPECT_EQ(differing, 0u);
  }
}

// Files of other writers with areas of their own: a developer area of three tags, and a writer that puts
// its software's version in the text and leaves the version field 0.
TEST(ReadTgaMetadata, CorpusFilesWithDeveloperAndExtensionAreas) {
  const std::filesystem::path folder = std::filesystem::path(MORVANE_SHARED_FIXTURES) / "tga-corpus" / "kimageformats";
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no shared fixtures at " << folder;
  const TgaMetadata dev = morvane::ReadTgaMetadata((folder / "devarea.tga").c_str());
  EXPECT_EQ(dev.status, TgaStatus::Ok);
  EXPECT_EQ(dev.author, "KDE Project");
  EXPECT_EQ(dev.software, "LIFE Pro 2.18.30 (Linux)");
  EXPECT_EQ(dev.softwareVersion, 0);
  EXPECT_EQ(dev.comments[0], "TV broadcast test image.");
  EXPECT_EQ(dev.saved.year, 2025);
  EXPECT_EQ(dev.saved.second, 51);
  ASSERT_EQ(dev.developerTags.size(), 3u);
  EXPECT_EQ(dev.developerTags[0].tag, 28673);
  EXPECT_EQ(dev.developerTags[0].offset, 68662u);
  EXPECT_EQ(dev.developerTags[2].size, 10984u);
  EXPECT_FALSE(dev.hasPostageStamp);
  const TgaMetadata ext = morvane::ReadTgaMetadata((folder / "extarea.tga").c_str());
  EXPECT_EQ(ext.imageId, "Test Card");
  EXPECT_EQ(ext.attributeType, 3);
  EXPECT_TRUE(ext.developerTags.empty());
  EXPECT_EQ(morvane::ReadTgaPostageStamp((folder / "extarea.tga").c_str()).info.status, TgaStatus::Unsupported);
}

}  // namespace
