// Writing what a file says besides its pixels: every field of the metadata read back as written, the bytes
// where the layout puts them, the postage stamp reduced block by block, the metadata the writer refuses, and
// Pillow reading the ID and the pixels of the files written.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "image/portable_kernels.h"
#include "image/tga.h"
#include "tests/support/scratch_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using morvane::TgaImage;
using morvane::TgaMetadata;
using morvane::TgaPixels;
using morvane::TgaRowOrder;
using morvane::TgaStatus;
using morvane::TgaWriteOptions;
using morvane::TgaWriteStatus;

// Builds the value with the low byte first. Each byte is widened before its shift, so a byte of
// 128 or more moved up by 24 does not run into the sign bit of an int. Nothing checks the range:
// bytes at to at + 3 must exist.
std::uint32_t Load32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
         std::uint32_t(bytes[at + 3]) << 24;
}
// The bytes are promoted to int, so the shift by 8 loses nothing and the sum, at most 65535, fits
// the result. The caller must leave room for at + 1.
std::uint16_t Load16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Metadata with every field given, each unlike the others, texts at their longest.
TgaMetadata EveryField() {
  TgaMetadata m;
  m.status = TgaStatus::Ok;
  // i runs from 0 to 254, so the bytes go 255, 254, down to 1: 255 of them, the longest ID the
  // refusal test sees accepted.
  for (int i = 0; i < 255; ++i) m.imageId += static_cast<char>(255 - i);  // every byte value but 0, then 1
  m.hasExtensionArea = true;
  m.author = std::string(40, 'a');
  // The prefix is 9 characters, so 31 more make 40, the longest text accepted for this field.
  m.jobName = "job name " + std::string(31, 'j');
  // 11 bytes before the padding and 29 after make 40. The byte 0xe9 is outside ASCII, so a writer
  // or reader that converted or dropped such bytes would fail the comparison.
  m.software = std::string("software \xe9 ") + std::string(29, 's');
  // The empty third line shows that lines keep their places, and the two spaces ending the fourth
  // show that the reader does not trim them.
  m.comments = {std::string(80, '1'), "second", "", "fourth  "};
  m.saved = {.year = 2027, .month = 1, .day = 5, .hour = 2, .minute = 3, .second = 4};
  m.jobHours = 65535, m.jobMinutes = 59, m.jobSeconds = 58;
  m.softwareVersion = 1203;
  m.softwareLetter = 'c';
  // Red, green, blue, alpha, four different values, so that the layout test can tell a swapped
  // order in the file.
  m.keyColour = {11, 22, 33, 44};
  m.aspectNumerator = 16, m.aspectDenominator = 9, m.gammaNumerator = 22, m.gammaDenominator = 10;
  // Comes back as 4 only from pictures with an alpha channel; with 1 or 3 channels the file says
  // 0.
  m.attributeType = 4;
  m.developerTags = {{1, 2, 3}};  // never written
  return m;
}

// A picture of `channels` top row first, no two bytes alike in a row.
Bytes PictureBytes(std::size_t width, std::size_t height, std::uint8_t channels, std::uint32_t seed = 1) {
  Bytes pixels(width * height * channels);
  // A fixed seed gives the same sequence on every run and platform, so a failure can be repeated
  // with the same picture.
  std::mt19937 random(seed);
  for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
  return pixels;
}

// The result points into `bytes` and owns nothing, so the vector must outlive it and must not be
// resized meanwhile. Rows are packed: the stride is width times channels with no padding.
TgaPixels PixelsOf(const Bytes& bytes, std::uint16_t width, std::uint16_t height, std::uint8_t channels) {
  return {bytes.data(), width, height, channels, std::size_t(width) * channels, TgaRowOrder::TopFirst};
}

Bytes Write(const TgaPixels& pixels, const TgaWriteOptions& options) {
  Bytes file;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns one. After a failed write the caller still goes on, with whatever `file` then
  // holds.
  EXPECT_EQ(morvane::WriteTga(file, pixels, options), TgaWriteStatus::Ok);
  return file;
}

Bytes PixelsRead(const TgaImage& image) {
  // An image without pixels gives an empty vector, so a failed read shows as a mismatch in the
  // caller and not as a read through null.
  if (!image.pixels) return {};
  const std::size_t size = std::size_t(image.info.width) * image.info.height * image.info.channels;
  return Bytes(image.pixels.get(), image.pixels.get() + size);
}

TEST(WriteTgaMetadata, EveryFieldReadsBackAsWritten) {
  // The options hold only the address of this object, so it has to live through all sixteen
  // writes.
  const TgaMetadata given = EveryField();
  for (const std::uint8_t channels : {1, 2, 3, 4}) {
    for (const bool runLength : {false, true}) {
      for (const bool stamp : {false, true}) {
        SCOPED_TRACE(std::to_string(channels) + " channels" + (runLength ? ", run-length" : ", raw") +
                     (stamp ? ", with a stamp" : ""));
        // 5 x 3 is within 64 x 64, so the stamp is not reduced and can be compared with the whole
        // picture below.
        const Bytes picture = PictureBytes(5, 3, channels);
        const TgaPixels pixels = PixelsOf(picture, 5, 3, channels);
        const Bytes file = Write(pixels, {.runLength = runLength, .metadata = &given, .postageStamp = stamp});
        const TgaMetadata m = morvane::ReadTgaMetadata(file.data(), file.size());
        EXPECT_EQ(m.status, TgaStatus::Ok);
        EXPECT_EQ(m.imageId, given.imageId);
        ASSERT_TRUE(m.hasExtensionArea);
        EXPECT_EQ(m.author, given.author);
        EXPECT_EQ(m.jobName, given.jobName);
        EXPECT_EQ(m.software, given.software);
        EXPECT_EQ(m.comments, given.comments);
        EXPECT_EQ(m.saved.year, 2027);
        EXPECT_EQ(m.saved.month, 1);
        EXPECT_EQ(m.saved.day, 5);
        EXPECT_EQ(m.saved.hour, 2);
        EXPECT_EQ(m.saved.minute, 3);
        EXPECT_EQ(m.saved.second, 4);
        EXPECT_EQ(m.jobHours, 65535);
        EXPECT_EQ(m.jobMinutes, 59);
        EXPECT_EQ(m.jobSeconds, 58);
        EXPECT_EQ(m.softwareVersion, 1203);
        EXPECT_EQ(m.softwareLetter, 'c');
        EXPECT_EQ(m.keyColour, given.keyColour);
        EXPECT_EQ(m.aspectNumerator, 16);
        EXPECT_EQ(m.aspectDenominator, 9);
        EXPECT_EQ(m.gammaNumerator, 22);
        EXPECT_EQ(m.gammaDenominator, 10);
        // 2 and 4 channels carry alpha and keep the given 4; 1 and 3 have none, so the written
        // type is 0 whatever was given.
        EXPECT_EQ(m.attributeType, channels % 2 == 0 ? 4 : 0);
        EXPECT_EQ(m.hasPostageStamp, stamp);
        EXPECT_EQ(m.postageStampWidth, stamp ? 5 : 0);
        EXPECT_EQ(m.postageStampHeight, stamp ? 3 : 0);
        EXPECT_TRUE(m.developerTags.empty());
        // The pixels are untouched, and a picture that fits is its own stamp.
        const TgaImage image = morvane::ReadTga(file.data(), file.size());
        EXPECT_EQ(image.info.status, TgaStatus::Ok);
        EXPECT_EQ(PixelsRead(image), picture);
        if (stamp) {
          EXPECT_EQ(PixelsRead(morvane::ReadTgaPostageStamp(file.data(), file.size())), picture);
        }
      }
    }
  }
}

TEST(WriteTgaMetadata, BytesLieWhereTheLayoutPutsThem) {
  TgaMetadata given = EveryField();
  given.imageId = "id";
  const Bytes picture = PictureBytes(3, 2, 4);
  // The same pixels without metadata serve as the reference: 18 bytes of header, 24 of pixels, 26
  // of footer. The checks below find the same runs of bytes in the longer file, moved along by
  // what was added.
  const Bytes plain = Write(PixelsOf(picture, 3, 2, 4), {.runLength = false});
  const Bytes file = Write(PixelsOf(picture, 3, 2, 4), {.runLength = false, .metadata = &given, .postageStamp = true});
  // Header, ID, 24 bytes of pixels, the stamp (2 + 24), the area (495), the footer (26).
  ASSERT_EQ(file.size(), 18 + 2 + 24 + 26 + 495 + 26);
  // The first header byte is the length of the ID, and so the one header byte that may differ from
  // the plain file.
  EXPECT_EQ(file[0], 2);
  EXPECT_EQ(std::memcmp(file.data() + 1, plain.data() + 1, 17), 0) << "the rest of the header";
  EXPECT_EQ(std::string(file.begin() + 18, file.begin() + 20), "id");
  EXPECT_TRUE(std::equal(plain.begin() + 18, plain.end() - 26, file.begin() + 20)) << "the pixel data";
  // The footer begins 26 bytes before the end with two 32-bit offsets, the extension area's and
  // the developer area's; the 18 bytes of signature follow them.
  const std::size_t area = Load32(file, file.size() - 26);
  EXPECT_EQ(area, 18 + 2 + 24 + 26u);
  EXPECT_EQ(Load32(file, file.size() - 22), 0u) << "no developer area";
  EXPECT_TRUE(std::equal(plain.end() - 18, plain.end(), file.end() - 18)) << "the signature";
  EXPECT_EQ(Load16(file, area), 495);
  // Builds the string up to the first zero byte, so it relies on the zero at area + 42 that the
  // next line checks: 2 bytes of size, then 40 of text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[area + 2])), given.author);
  EXPECT_EQ(file[area + 2 + 40], 0) << "the author's zero";
  // Month, day and year are 16-bit values at 367, 369 and 371.
  EXPECT_EQ(Load16(file, area + 367), 1) << "month first";
  EXPECT_EQ(Load16(file, area + 371), 2027);
  EXPECT_EQ((Bytes(file.begin() + area + 470, file.begin() + area + 474)), (Bytes{33, 22, 11, 44})) << "B, G, R, A";
  EXPECT_EQ(Load32(file, area + 482), 0u) << "no colour-correction table";
  EXPECT_EQ(Load32(file, area + 490), 0u) << "no scan-line table";
  const std::size_t stamp = Load32(file, area + 486);
  EXPECT_EQ(stamp, 18 + 2 + 24u);
  EXPECT_EQ(file[stamp], 3);
  EXPECT_EQ(file[stamp + 1], 2);
  // The stamp's pixels equal the file's own pixel data, so they are in the stored order of rows
  // and channels, not in the order given. Two bytes of width and height come before them.
  EXPECT_TRUE(std::equal(plain.begin() + 18, plain.end() - 26, file.begin() + stamp + 2)) << "the stamp, as stored";
  // The last byte of the 495.
  EXPECT_EQ(file[area + 494], 4);

  // An ID alone: no area, no stamp, the footer as without metadata.
  given.hasExtensionArea = false;
  // No stamp is asked for here, since a stamp without an area is refused.
  const Bytes idOnly = Write(PixelsOf(picture, 3, 2, 4), {.runLength = false, .metadata = &given});
  // 70 bytes against 68. The comparison that follows takes its length from `plain`, so the size
  // has to be settled first.
  ASSERT_EQ(idOnly.size(), plain.size() + 2);
  EXPECT_TRUE(std::equal(plain.begin() + 18, plain.end(), idOnly.begin() + 20));
  const TgaMetadata read = morvane::ReadTgaMetadata(idOnly.data(), idOnly.size());
  EXPECT_EQ(read.imageId, "id");
  EXPECT_FALSE(read.hasExtensionArea);
  EXPECT_EQ(read.author, "");
}

// A file written by path holds the bytes written to memory, no more: a raw file's room is taken before its
// first byte, so it must count the ID, the stamp and the area too.
TEST(WriteTgaMetadata, FilesByPathHoldTheSameBytes) {
  const ScratchFolder folder;
  const TgaMetadata given = EveryField();
  // A width of 300 needs a factor of 5, so the stamp is 60 x 2 and truly reduced, and its size is
  // not simply that of the picture.
  const Bytes picture = PictureBytes(300, 7, 4);
  for (const bool runLength : {false, true}) {
    SCOPED_TRACE(runLength ? "run-length" : "raw");
    const TgaWriteOptions options{.runLength = runLength, .metadata = &given, .postageStamp = true};
    const Bytes memory = Write(PixelsOf(picture, 300, 7, 4), options);
    // Both rounds use the same name, so the run-length file is written over the raw one, and bytes
    // left from the first would show.
    const std::string path = (folder.path / "written.tga").string();
    ASSERT_EQ(morvane::WriteTga(path.c_str(), PixelsOf(picture, 300, 7, 4), options), TgaWriteStatus::Ok);
    // The deleter closes the file on every way out, a failed ASSERT included.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    ASSERT_TRUE(file);
    // One byte more than expected is asked for: a file that is too long then reads as
    // memory.size() + 1 instead of passing unnoticed. The spare byte is dropped before the
    // contents are compared.
    Bytes bytes(memory.size() + 1);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file.get()), memory.size());
    bytes.pop_back();
    EXPECT_EQ(bytes, memory);
  }
}

TEST(WriteTgaMetadata, AttributeTypeFollowsThePixelsAlpha) {
  struct Row {
    std::uint8_t channels, given, written;
  };
  // Without alpha the written type is 0. With alpha a given 4 is kept and the other values tried
  // become 3, even 255.
  const Row rows[] = {{1, 4, 0}, {3, 3, 0}, {3, 4, 0}, {2, 0, 3}, {2, 2, 3},  {2, 4, 4},
                      {4, 0, 3}, {4, 1, 3}, {4, 3, 3}, {4, 4, 4}, {4, 255, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.channels) + " channels, attribute type " + std::to_string(row.given));
    TgaMetadata given;
    given.hasExtensionArea = true;
    given.attributeType = row.given;
    const Bytes picture = PictureBytes(2, 2, row.channels);
    const Bytes file = Write(PixelsOf(picture, 2, 2, row.channels), {.metadata = &given});
    EXPECT_EQ(morvane::ReadTgaMetadata(file.data(), file.size()).attributeType, row.written);
  }
}

TEST(WriteTgaMetadata, RefusesMetadataItCannotWrite) {
  // Makes a row's metadata from an otherwise default one with an area, so that each row differs in
  // just what its edit sets.
  const auto edited = [](auto edit) {
    TgaMetadata m;
    m.hasExtensionArea = true;
    edit(m);
    return m;
  };
  struct Row {
    const char* name;
    TgaMetadata metadata;
    bool stamp;
    TgaWriteStatus status;
  };
  const Row rows[] = {
      {"ID of 256 bytes", edited([](TgaMetadata& m) { m.imageId.assign(256, 'i'); }), false,
       TgaWriteStatus::BadMetadata},
      {"ID of 255 bytes", edited([](TgaMetadata& m) { m.imageId.assign(255, 'i'); }), false, TgaWriteStatus::Ok},
      {"author of 41 bytes", edited([](TgaMetadata& m) { m.author.assign(41, 'a'); }), false,
       TgaWriteStatus::BadMetadata},
      {"job name of 41 bytes", edited([](TgaMetadata& m) { m.jobName.assign(41, 'j'); }), false,
       TgaWriteStatus::BadMetadata},
      {"software of 41 bytes", edited([](TgaMetadata& m) { m.software.assign(41, 's'); }), false,
       TgaWriteStatus::BadMetadata},
      {"fourth comment of 81 bytes", edited([](TgaMetadata& m) { m.comments[3].assign(81, 'c'); }), false,
       TgaWriteStatus::BadMetadata},
      {"texts at their longest", edited([](TgaMetadata& m) {
         m.author.assign(40, 'a'), m.jobName.assign(40, 'j'), m.software.assign(40, 's');
         for (auto& line : m.comments) line.assign(80, 'c');
       }),
       true, TgaWriteStatus::Ok},
      {"a long author with no area to hold it",
       edited([](TgaMetadata& m) { m.hasExtensionArea = false, m.author.assign(41, 'a'); }), false,
       TgaWriteStatus::BadMetadata},
      {"a stamp with no area", edited([](TgaMetadata& m) { m.hasExtensionArea = false; }), true,
       TgaWriteStatus::BadMetadata},
  };
  const ScratchFolder folder;
  const Bytes picture = PictureBytes(2, 2, 3);
  const TgaPixels pixels = PixelsOf(picture, 2, 2, 3);
  // Three bytes are shorter than a TGA header, so the size alone tells whether a refused write
  // touched the file.
  const Bytes before = {1, 2, 3};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TgaWriteOptions options{.metadata = &row.metadata, .postageStamp = row.stamp};
    // A vector that is not empty, so that clearing it before the metadata is checked would show.
    Bytes out = {9};
    EXPECT_EQ(morvane::WriteTga(out, pixels, options), row.status);
    if (row.status != TgaWriteStatus::Ok) {
      EXPECT_EQ(out, Bytes{9}) << "the vector as it was";
    }
    // Put back for each row, because an accepted row replaces the file with a real image.
    const std::string path = folder.Write("kept.tga", before).string();
    EXPECT_EQ(morvane::WriteTga(path.c_str(), pixels, options), row.status);
    if (row.status != TgaWriteStatus::Ok) {
      EXPECT_EQ(std::filesystem::file_size(path), before.size()) << "the file as it was";
      // Counts the folder's entries, with {} as the end iterator. One is kept.tga itself; a
      // temporary file left behind would make two.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1) << "nothing left beside it";
    }
  }
  Bytes out;
  // A stamp asked for with no metadata at all is refused like one whose metadata has no area.
  EXPECT_EQ(morvane::WriteTga(out, pixels, {.postageStamp = true}), TgaWriteStatus::BadMetadata);
  EXPECT_STRNE(morvane::TgaWriteStatusText(TgaWriteStatus::BadMetadata),
               morvane::TgaWriteStatusText(TgaWriteStatus::BadPixels));
}

// The stamp of a picture, read back top row first.
Bytes StampOf(const Bytes& picture, std::uint16_t width, std::uint16_t height, std::uint8_t channels, bool runLength,
              TgaRowOrder order = TgaRowOrder::TopFirst) {
  TgaMetadata metadata;
  // The stamp is reached through the extension area, and asking for one without the area is
  // refused.
  metadata.hasExtensionArea = true;
  TgaPixels pixels = PixelsOf(picture, width, height, channels);
  // Declared outside the branch because `pixels` points into it until the write is done.
  Bytes flipped;
  if (order == TgaRowOrder::BottomFirst) {
    const std::size_t row = std::size_t(width) * channels;
    // The test comes before the decrement, so y takes height - 1 down to 0 and the unsigned
    // counter never wraps inside the loop.
    for (std::size_t y = height; y-- > 0;)
      flipped.insert(flipped.end(), picture.begin() + y * row, picture.begin() + (y + 1) * row);
    // Taken only after the last insert, as a growing vector moves its data.
    pixels.data = flipped.data();
    pixels.rowOrder = order;
  }
  const Bytes file = Write(pixels, {.runLength = runLength, .metadata = &metadata, .postageStamp = true});
  const TgaImage stamp = morvane::ReadTgaPostageStamp(file.data(), file.size());
  EXPECT_EQ(stamp.info.status, TgaStatus::Ok);
  return PixelsRead(stamp);
}

TEST(WriteTgaPostageStamp, HandWorkedBlocksRoundHalfUp) {
  // 1 x 65 grey, row y of value y: blocks of two rows counted from the first row stored. Run-length files
  // store the top row first, so the last block is the bottom row alone; raw files the bottom row first, so
  // it is the top row.
  Bytes column(65);
  std::iota(column.begin(), column.end(), 0);
  Bytes topBlocks, bottomBlocks;
  // The factor is (65 + 63) / 64 = 2. Rows 0 and 1 have the mean 0.5 and give 1; rows 2 and 3 give
  // 3. With row 64 alone there are 33 values.
  for (int y = 0; y < 64; y += 2) topBlocks.push_back(static_cast<std::uint8_t>(y + 1));  // (y + y + 1) / 2 up
  topBlocks.push_back(64);
  bottomBlocks.push_back(0);
  // Rows 1 and 2 have the mean 1.5 and give 2, following the 0 of the top row alone.
  for (int y = 1; y < 65; y += 2) bottomBlocks.push_back(static_cast<std::uint8_t>(y + 1));
  EXPECT_EQ(StampOf(column, 1, 65, 1, true), topBlocks);
  EXPECT_EQ(StampOf(column, 1, 65, 1, false), bottomBlocks);
  // Given bottom row first, the same picture makes the same stamp.
  EXPECT_EQ(StampOf(column, 1, 65, 1, false, TgaRowOrder::BottomFirst), bottomBlocks);

  // 66 x 1 RGBA: each pair of pixels, channel by channel, every mean a half rounded up.
  Bytes row;
  for (int x = 0; x < 33; ++x) {
    // v reaches 96 at most, so neither v + 1 nor 254 - v leaves the range of a byte.
    const auto v = static_cast<std::uint8_t>(3 * x);
    row.insert(row.end(), {v, static_cast<std::uint8_t>(255 - v), 10, 1});
    row.insert(row.end(), {static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(254 - v), 11, 2});
  }
  Bytes means;
  for (int x = 0; x < 33; ++x) {
    const auto v = static_cast<std::uint8_t>(3 * x);
    // For v = 3 the pairs are 3 and 4, 252 and 251, 10 and 11, 1 and 2; their means 3.5, 251.5,
    // 10.5 and 1.5 become 4, 252, 11 and 2.
    means.insert(means.end(), {static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(255 - v), 11, 2});
  }
  EXPECT_EQ(StampOf(row, 66, 1, 4, true), means);
  EXPECT_EQ(StampOf(row, 66, 1, 4, false), means);

  // 3 x 3 grey blocks where the factor is 3: 9 values whose mean is 4 + 4/9 rounds down, 4 + 5/9 up.
  Bytes grey(192 * 3, 4);
  for (int i : {0, 1, 2, 192}) grey[static_cast<std::size_t>(i)] = 5;               // block 0: 40, mean 4.44
  for (int i : {3, 4, 5, 192 + 3, 192 + 4}) grey[static_cast<std::size_t>(i)] = 5;  // block 1: 41, mean 4.56
  const Bytes stamp = StampOf(grey, 192, 3, 1, true);
  ASSERT_EQ(stamp.size(), 64u);
  EXPECT_EQ(stamp[0], 4);
  EXPECT_EQ(stamp[1], 5);
  // A block left at 4 throughout stays 4.
  EXPECT_EQ(stamp[2], 4);
}

// Any picture against the mean worked out in floating point, each stamp pixel from the picture's own rows;
// the sums taken by the processor's kernel and the portable one.
TEST(WriteTgaPostageStamp, SizesAndMeansOfLargerPictures) {
  struct Size {
    std::uint16_t width, height;
    std::size_t stampWidth, stampHeight;
  };
  // One factor serves both sides, the larger of the two needed, and partial blocks count: 200 x 10
  // needs 4, giving 50 x 3, and 130 x 70 needs 3, giving 44 x 24. The long thin pictures have
  // factors of 300 and 938, so a block sums many pixels.
  const Size sizes[] = {{64, 64, 64, 64}, {65, 64, 33, 32}, {200, 10, 50, 3},  {130, 70, 44, 24},
                        {1, 300, 1, 60},  {2048, 3, 64, 1}, {1, 19200, 1, 64}, {60000, 2, 64, 1}};
  for (const Size& size : sizes) {
    for (const bool runLength : {false, true}) {
      for (const bool portable : {false, true}) {
        // A named object, so that the choice holds for the rest of the round.
        const morvane::detail::PortableKernels kernels(portable);
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                     (runLength ? ", run-length" : ", raw") + (portable ? ", portable kernels" : ""));
        const std::uint8_t channels = 3;
        const Bytes picture = PictureBytes(size.width, size.height, channels, size.width);
        const Bytes stamp = StampOf(picture, size.width, size.height, channels, runLength);
        ASSERT_EQ(stamp.size(), size.stampWidth * size.stampHeight * channels);
        // Each side over 64 rounded up, at least 1 for these sizes.
        const std::size_t step = std::max((size.width + 63) / 64, (size.height + 63) / 64);
        std::size_t wrong = 0;
        for (std::size_t sy = 0; sy < size.stampHeight; ++sy) {
          // Blocks of rows count from the row stored first: the top for run-length files, else the bottom.
          const std::size_t storedRow = runLength ? sy : size.stampHeight - 1 - sy;
          std::vector<std::size_t> rows;
          for (std::size_t r = storedRow * step; r < std::min<std::size_t>((storedRow + 1) * step, size.height); ++r) {
            rows.push_back(runLength ? r : size.height - 1 - r);
          }
          for (std::size_t sx = 0; sx < size.stampWidth; ++sx) {
            for (std::size_t c = 0; c < channels; ++c) {
              double sum = 0;
              // Counted and not taken as step times step, since blocks at the right and at the
              // last stored rows may be partial.
              double count = 0;
              for (const std::size_t y : rows) {
                for (std::size_t x = sx * step; x < std::min<std::size_t>((sx + 1) * step, size.width); ++x) {
                  sum += picture[(y * size.width + x) * channels + c];
                  ++count;
                }
              }
              // Mismatches are added up so that a broken kernel gives one failure per case and not
              // one for each byte.
              wrong += stamp[(sy * size.stampWidth + sx) * channels + c] != std::floor(sum / count + 0.5);
            }
          }
        }
        EXPECT_EQ(wrong, 0u);
      }
    }
  }
}

// Pillow reads the files written with metadata and a stamp: the ID as its id_section, the pixels as given.
TEST(WriteTgaMetadata, PillowReadsTheIdAndThePixels) {
  const ScratchFolder folder;
  TgaMetadata given = EveryField();
  // The script goes to the shell inside single quotes, so it must hold none itself; its Python
  // strings use double quotes. It prints one line per file: the ID in hex, the mode, the pixels in
  // hex.
  std::string script =
      "import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n    i = Image.open(p)\n"
      "    print(i.info.get(\"id_section\", b\"\").hex(), i.mode, i.tobytes().hex())";
  std::string command = std::string("'") + MORVANE_PILLOW_PYTHON + "' -c '" + script + "'";
  std::vector<std::string> expected;
  // Indexed by the number of channels, so entry 0 is only a filler.
  const char* modes[] = {"", "L", "LA", "RGB", "RGBA"};
  for (const std::uint8_t channels : {1, 2, 3, 4}) {
    for (const bool runLength : {false, true}) {
      // 70 wide needs a factor of 2, so the stamp is 35 x 2 and cannot pass for the picture.
      const Bytes picture = PictureBytes(70, 3, channels, channels);
      const Bytes file =
          Write(PixelsOf(picture, 70, 3, channels), {.runLength = runLength, .metadata = &given, .postageStamp = true});
      const std::string path =
          folder.Write(std::to_string(channels) + std::to_string(runLength) + ".tga", file).string();
      command += " '" + path + "'";
      std::string line;
      char hex[3];
      // The unsigned type matters: a negative char would be widened to ffffffe9, and the
      // three-byte buffer would keep just its first two digits, ff. The comma keeps both steps in
      // the loop's body.
      for (const unsigned char c : given.imageId) std::snprintf(hex, sizeof hex, "%02x", c), line += hex;
      line += std::string(" ") + modes[channels] + " ";
      for (const unsigned char c : picture) std::snprintf(hex, sizeof hex, "%02x", c), line += hex;
      expected.push_back(line);
    }
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::vector<std::string> lines;
  std::string line;
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(pipe.get())) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  // If Python or Pillow fails, lines are missing; stopping here also keeps the loop below from
  // indexing past `expected`.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "file " << i;
}

}  // namespace
