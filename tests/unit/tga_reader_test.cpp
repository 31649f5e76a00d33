#include "image/tga_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "image/tga_rle.h"
#include "read_result.h"

namespace {

namespace fs = std::filesystem;

// The 26-byte TGA 2.0 footer: extension and developer area offsets (none), then the signature.
const Bytes FOOTER = {0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                      'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

struct Header {
  std::uint8_t imageType = 2;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t depth = 24;
  std::uint8_t idLength = 0;
  std::uint8_t colourMapType = 0;
  std::uint16_t colourMapLength = 0;
  std::uint8_t colourMapEntrySize = 0;
  std::uint8_t descriptor = 0;
};

// Header, then `body` (image ID, colour map and pixel data), then the footer unless `footer` is false.
Bytes TgaFile(const Header& h, const Bytes& body, bool footer = true) {
  Bytes file = {h.idLength, h.colourMapType, h.imageType, 0x11, 0x22,  // first entry index: ignored
                std::uint8_t(h.colourMapLength), std::uint8_t(h.colourMapLength >> 8), h.colourMapEntrySize,
                0x33, 0x44, 0x55, 0x66,  // x and y origin: ignored
                std::uint8_t(h.width), std::uint8_t(h.width >> 8), std::uint8_t(h.height),
                std::uint8_t(h.height >> 8), h.depth, h.descriptor};
  file.insert(file.end(), body.begin(), body.end());
  if (footer) file.insert(file.end(), FOOTER.begin(), FOOTER.end());
  return file;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "morvane-reader-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path Write(const std::string& name, const Bytes& bytes) const {
    const fs::path file = path_ / name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return file;
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// `portable`: through the portable run-length decoder, whatever the processor.
ReadResult Read(const Bytes& bytes, bool portable = false) {
  const TempDir dir;
  const fs::path file = dir.Write("image.tga", bytes);
  if (!portable) return ReadWholeImage(file);
  ReadResult result;
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  const PixelBuffer buffer =
      morvane::detail::ReadTgaStreamPortable(stream, result.width, result.height, result.bytesPerPixel);
  if (stream != nullptr) std::fclose(stream);
  result.accepted = buffer != nullptr;
  if (buffer) {
    const std::uint64_t size = PixelBufferSize(result.width, result.height, result.bytesPerPixel);
    result.pixels.assign(buffer.get(), buffer.get() + size);
  }
  return result;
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
      {"no footer is refused before the header is read", TgaFile({.width = 1, .height = 1}, {1, 2, 3}, false), false,
       0, 0, 0, {}},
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
                .colourMapLength = 2, .colourMapEntrySize = 15},
               {9, 9, 9, 8, 8, 8, 8, 5, 6}),
       true, 2, 1, 1, {5, 6}},
      {"a colour map of 24-bit entries is skipped, indices returned",
       TgaFile({.imageType = 9, .width = 2, .height = 1, .depth = 8, .colourMapType = 1, .colourMapLength = 1,
                .colourMapEntrySize = 24},
               {7, 7, 7, 0x81, 4}),
       true, 2, 1, 1, {4, 4}},
      {"a colour map length is ignored when there is no colour map",
       TgaFile({.imageType = 3, .width = 1, .height = 1, .depth = 8, .colourMapLength = 9, .colourMapEntrySize = 32},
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

TEST(ReadTgaImage, DecodesAndRefusesAsTheFormatSays) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const ReadResult result = Read(c.file);
    EXPECT_EQ(result.accepted, c.accepted);
    EXPECT_EQ(result.width, c.width);
    EXPECT_EQ(result.height, c.height);
    EXPECT_EQ(result.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(result.pixels, c.pixels);
  }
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

TEST(ReadTgaImage, FilesThatAreNotImagesAreRefusedWithZeroSizes) {
  const TempDir dir;
  const fs::path empty = dir.Write("empty.tga", {});
  fs::create_directory(dir.Path() / "folder.tga");
  fs::create_symlink(dir.Path() / "nowhere.tga", dir.Path() / "dangling.tga");
  fs::create_symlink(dir.Path() / "loop-b.tga", dir.Path() / "loop-a.tga");
  fs::create_symlink(dir.Path() / "loop-a.tga", dir.Path() / "loop-b.tga");
  ASSERT_EQ(mkfifo((dir.Path() / "pipe.tga").c_str(), 0600), 0);
  for (const char* name : {"missing.tga", "empty.tga", "folder.tga", "dangling.tga", "loop-a.tga",
                           "pipe.tga"}) {
    SCOPED_TRACE(name);
    const ReadResult result = ReadWholeImage(dir.Path() / name);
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
// `maxSpan` and `maxRaw` bound the stretches of the picture and the raw packets of its encoding.
Bytes RandomPicture(std::mt19937& random, std::size_t pixels, int bytesPerPixel, std::size_t maxSpan = 40) {
  Bytes picture(pixels * bytesPerPixel);
  std::size_t i = 0;
  while (i < pixels) {
    const std::size_t span = std::min<std::size_t>(pixels - i, 1 + random() % maxSpan);
    const bool flat = random() % 2 == 0;
    for (std::size_t k = 0; k < span; ++k, ++i) {
      for (int b = 0; b < bytesPerPixel; ++b) {
        picture[i * bytesPerPixel + b] = flat && k > 0 ? picture[(i - 1) * bytesPerPixel + b] : std::uint8_t(random());
      }
    }
  }
  return picture;
}

Bytes EncodeRunLength(std::mt19937& random, const Bytes& picture, int bytesPerPixel, std::size_t maxRaw = 128) {
  Bytes packets;
  const std::size_t pixels = picture.size() / bytesPerPixel;
  auto same = [&](std::size_t a, std::size_t b) {
    return std::equal(picture.begin() + a * bytesPerPixel, picture.begin() + (a + 1) * bytesPerPixel,
                      picture.begin() + b * bytesPerPixel);
  };
  for (std::size_t i = 0; i < pixels;) {
    std::size_t run = 1;
    while (i + run < pixels && run < 128 && same(i, i + run)) ++run;
    if (run > 1 || random() % 3 == 0) {
      packets.push_back(std::uint8_t(0x80 | (run - 1)));
      packets.insert(packets.end(), picture.begin() + i * bytesPerPixel, picture.begin() + (i + 1) * bytesPerPixel);
      i += run;
    } else {
      const std::size_t count = std::min<std::size_t>({pixels - i, 128, 1 + random() % maxRaw});
      packets.push_back(std::uint8_t(count - 1));
      packets.insert(packets.end(), picture.begin() + i * bytesPerPixel,
                     picture.begin() + (i + count) * bytesPerPixel);
      i += count;
    }
  }
  return packets;
}

Bytes Swapped(Bytes pixels, int bytesPerPixel) {
  for (std::size_t i = 0; bytesPerPixel > 2 && i < pixels.size(); i += bytesPerPixel) std::swap(pixels[i], pixels[i + 2]);
  return pixels;
}

TEST(ReadTgaImage, RawAndRunLengthFilesOfOnePictureDifferInRowOrder) {
  std::mt19937 random(7);
  const struct {
    std::uint16_t width, height;
  } shapes[] = {{1, 1}, {1, 9}, {5, 3}, {16, 16}, {61, 7}, {300, 5}, {1031, 3}};
  for (const int bytesPerPixel : {1, 3, 4}) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.height << " x " << bytesPerPixel);
      const Bytes picture = RandomPicture(random, std::size_t(shape.width) * shape.height, bytesPerPixel);
      const auto depth = std::uint8_t(8 * bytesPerPixel);
      const Header raw = {.imageType = 2, .width = shape.width, .height = shape.height, .depth = depth};
      Header encoded = raw;
      encoded.imageType = 10;
      const Bytes expected = Swapped(picture, bytesPerPixel);
      EXPECT_EQ(Read(TgaFile(raw, picture)).pixels, expected);
      const Bytes packets = EncodeRunLength(random, picture, bytesPerPixel);
      for (const bool portable : {false, true}) {
        EXPECT_EQ(Read(TgaFile(encoded, packets), portable).pixels,
                  RowsReversed(expected, std::size_t(shape.width) * bytesPerPixel))
            << (portable ? "portable decoder" : "decoder this processor takes");
      }
    }
  }
}

// Many input blocks of packets: bands of short packets, as a photograph gives, between bands of long ones,
// so the decoders switch between their paths for dense and sparse packets from block to block.
TEST(ReadTgaImage, RunLengthFilesOfManyBlocksOfDenseAndSparsePackets) {
  std::mt19937 random(11);
  constexpr std::uint16_t WIDTH = 3000, HEIGHT = 60, BAND = 12;
  for (const int bytesPerPixel : {1, 3, 4}) {
    SCOPED_TRACE(bytesPerPixel);
    Bytes picture, packets;
    for (std::size_t band = 0; band < HEIGHT / BAND; ++band) {
      const bool dense = band % 2 == 0;
      const Bytes part = RandomPicture(random, std::size_t(WIDTH) * BAND, bytesPerPixel, dense ? 6 : 60);
      const Bytes encoded = EncodeRunLength(random, part, bytesPerPixel, dense ? 6 : 128);
      picture.insert(picture.end(), part.begin(), part.end());
      packets.insert(packets.end(), encoded.begin(), encoded.end());
    }
    const Header header = {.imageType = 10, .width = WIDTH, .height = HEIGHT, .depth = std::uint8_t(8 * bytesPerPixel)};
    const Bytes expected = RowsReversed(Swapped(picture, bytesPerPixel), std::size_t(WIDTH) * bytesPerPixel);
    for (const bool portable : {false, true}) {
      EXPECT_EQ(Read(TgaFile(header, packets), portable).pixels, expected) << (portable ? "portable decoder" : "");
    }
  }
}

TEST(ReadTgaImage, RunLengthFileCutShortKeepsWhatItDecodedAndZeroes) {
  // 40 x 4 pixels promised. A run of 43 covers stored row 0 and 3 pixels of row 1; then the footer is read
  // as packets: 0 (raw, one pixel 0 0 0), 0 (raw, 0 0 0), 'T' (raw, 85 pixels) which gets only the 17 bytes
  // "RUEVISION-XFILE.\0": five whole pixels and a sixth of '.', 0 and a missing byte. The rest stays 0.
  Bytes stored(40 * 4 * 3, 0);
  for (std::size_t i = 0; i < 43; ++i) stored[3 * i] = 3, stored[3 * i + 1] = 2, stored[3 * i + 2] = 1;
  const std::string text = "RUEVISION-XFILE";
  for (std::size_t k = 0; k < 5; ++k) {
    for (std::size_t b = 0; b < 3; ++b) stored[3 * (45 + k) + b] = std::uint8_t(text[3 * k + 2 - b]);
  }
  stored[3 * 50 + 2] = '.';
  for (const bool portable : {false, true}) {
    const Bytes file = TgaFile({.imageType = 10, .width = 40, .height = 4}, {0x80 | 42, 1, 2, 3});
    const ReadResult result = Read(file, portable);
    ASSERT_TRUE(result.accepted);
    EXPECT_EQ(result.pixels, RowsReversed(stored, 40 * 3)) << (portable ? "portable decoder" : "");
  }
}

TEST(ReadTgaImage, LyingHeaderCostsOnlyWhatTheFileHolds) {
  // 65535 x 65535 x 4 promised (16 GiB), 4 pixels supplied: the buffer is handed out lazily and only the
  // pixels the file reaches are written.
  const ReadResult raw = [] {
    const TempDir dir;
    ReadResult result;
    PixelBuffer buffer = ReadTgaImage(
        dir.Write("bomb.tga", TgaFile({.width = 65535, .height = 65535, .depth = 32}, {1, 2, 3, 4})).c_str(),
        result.width, result.height, result.bytesPerPixel);
    if (buffer) {
      result.accepted = true;
      result.pixels.assign(buffer.get(), buffer.get() + 64);
      const std::uint64_t size = PixelBufferSize(result.width, result.height, result.bytesPerPixel);
      result.pixels.push_back(buffer[size - 1]);
    }
    return result;
  }();
  if (!raw.accepted) GTEST_SKIP() << "this machine does not hand out 16 GiB of address space";
  EXPECT_EQ(raw.width, 65535);
  EXPECT_EQ(raw.bytesPerPixel, 4);
  EXPECT_EQ(Bytes(raw.pixels.begin(), raw.pixels.begin() + 4), (Bytes{3, 2, 1, 4}));
  EXPECT_EQ(raw.pixels.back(), 0);
}

// 65535 x 65535 x 3 promised: the output cannot fit under the cap. A read must not read the pixels at all.
TEST_F(AllocationFailureTest, ReaderReturnsNoneWithTheHeaderValues) {
  const TempDir dir;
  const fs::path file = dir.Write("huge.tga", TgaFile({.imageType = 10, .width = 65535, .height = 65535}, {0x80, 1, 2, 3}));
  EXPECT_EXIT(
      {
        if (!CapAddressSpace(std::uint64_t(256) << 20)) std::_Exit(2);
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::int8_t bytesPerPixel = 0;
        const PixelBuffer buffer = ReadTgaImage(file.c_str(), width, height, bytesPerPixel);
        std::_Exit(buffer == nullptr && width == 65535 && height == 65535 && bytesPerPixel == 3 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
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
