// The writer: files that this library's readers, stb_image and Pillow all read back as the pixels given,
// upright; packets no larger than stb_image_write's; and a path that keeps its old file when a write fails.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/portable_kernels.h"
#include "image/tga.h"
#include "image/tga_encoder.h"
#include "image/tga_reader.h"
#include "tests/support/file_contents.h"
#include "tests/support/rows_reversed.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_format.h"

namespace {

using morvane::TgaPixels;
using morvane::TgaRowOrder;
using morvane::TgaWriteOptions;
using morvane::TgaWriteStatus;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A picture, top row first, rows packed.
struct Picture {
  std::string name;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t channels = 0;
  Bytes pixels;
};

enum class Content { Runs, Distinct, Pairs };

// Runs: runs of random length (1 to 300 pixels, 128-pixel multiples and their neighbours often) of a few
// values. Distinct: no pixel equals the next. Pairs: single pixels and pairs in turn, where run packets
// cost more than raw ones.
Picture MakePicture(std::uint16_t width, std::uint16_t height, std::uint8_t channels, Content content,
                    std::uint32_t seed) {
  Picture picture{"", width, height, channels, Bytes(std::size_t(width) * height * channels)};
  picture.name = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(channels) + "-" +
                 std::to_string(static_cast<int>(content)) + "-" + std::to_string(seed);
  std::mt19937 random(seed);
  const std::size_t count = std::size_t(width) * height;
  std::size_t pixel = 0;
  std::uint32_t value = 0;
  std::size_t segment = 0;
  while (pixel < count) {
    std::size_t length = 1;
    if (content == Content::Runs) {
      const std::uint32_t kind = random() % 4;
      length = kind == 0 ? 128 * (1 + random() % 2) + random() % 3 - 1 : kind == 1 ? 1 + random() % 300 : 1;
      value = random() % 5;
    } else if (content == Content::Distinct) {
      ++value;
    } else {
      length = 1 + segment++ % 2;
      ++value;
    }
    for (std::size_t i = 0; i < length && pixel < count; ++i, ++pixel) {
      for (std::size_t c = 0; c < channels; ++c) {
        picture.pixels[pixel * channels + c] = static_cast<std::uint8_t>(value * 37 + c * 101 + (value >> 8));
      }
    }
  }
  return picture;
}

// The picture laid out as the writer is handed it: in `order`, `padding` bytes after each row.
struct Laid {
  Bytes bytes;
  TgaPixels pixels;
};
Laid LayOut(const Picture& picture, TgaRowOrder order, std::size_t padding) {
  const std::size_t rowBytes = std::size_t(picture.width) * picture.channels;
  const Bytes rows = order == TgaRowOrder::TopFirst ? picture.pixels : RowsReversed(picture.pixels, rowBytes);
  Laid laid;
  laid.bytes.assign((rowBytes + padding) * picture.height + 1, 0xA5);
  for (std::size_t row = 0; row < picture.height; ++row) {
    std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(row * rowBytes), rowBytes,
                laid.bytes.begin() + static_cast<std::ptrdiff_t>(row * (rowBytes + padding)));
  }
  laid.pixels = {laid.bytes.data(), picture.width, picture.height, picture.channels, rowBytes + padding, order};
  return laid;
}

Bytes Written(const TgaPixels& pixels, bool runLength) {
  Bytes file;
  EXPECT_EQ(morvane::WriteTga(file, pixels, TgaWriteOptions{runLength}), TgaWriteStatus::Ok);
  return file;
}

std::vector<Picture> Pictures() {
  std::vector<Picture> pictures;
  for (std::uint8_t channels = 1; channels <= 4; ++channels) {
    pictures.push_back(MakePicture(1, 1, channels, Content::Runs, 1));
    pictures.push_back(MakePicture(1, 37, channels, Content::Runs, 2));
    pictures.push_back(MakePicture(300, 1, channels, Content::Runs, 3));
    pictures.push_back(MakePicture(257, 7, channels, Content::Runs, 4));
    pictures.push_back(MakePicture(131, 5, channels, Content::Distinct, 5));
    pictures.push_back(MakePicture(64, 3, channels, Content::Runs, 6));
  }
  pictures.push_back(MakePicture(200, 4, 1, Content::Pairs, 7));
  pictures.push_back(MakePicture(200, 4, 2, Content::Pairs, 8));
  return pictures;
}

void AppendStbBytes(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Pixel data bytes: the file without its header and footer.
std::size_t PacketBytes(const Bytes& file) { return file.size() - 18 - 26; }

TEST(WriteTga, EveryReaderGetsThePixelsBackUpright) {
  for (const Picture& picture : Pictures()) {
    for (const bool runLength : {false, true}) {
      SCOPED_TRACE(picture.name + (runLength ? " run-length" : " raw"));
      // Both row orders and a padded stride give the same file.
      const Bytes file = Written(LayOut(picture, TgaRowOrder::TopFirst, 0).pixels, runLength);
      EXPECT_EQ(Written(LayOut(picture, TgaRowOrder::BottomFirst, 0).pixels, runLength), file);
      EXPECT_EQ(Written(LayOut(picture, TgaRowOrder::TopFirst, 5).pixels, runLength), file);
      EXPECT_EQ(Written(LayOut(picture, TgaRowOrder::BottomFirst, 3).pixels, runLength), file);
      ASSERT_GE(file.size(), 44u);

      // The header: type, depth, alpha bits and origin; then the footer.
      const bool grey = picture.channels < 3;
      EXPECT_EQ(file[2], (grey ? 3 : 2) + (runLength ? 8 : 0));
      EXPECT_EQ(file[16], 8 * picture.channels);
      EXPECT_EQ(file[17], (picture.channels % 2 == 0 ? 8 : 0) | (runLength ? 0x20 : 0));
      const Bytes footer(file.end() - 26, file.end());
      EXPECT_EQ(std::count(footer.begin(), footer.begin() + 8, 0), 8);
      EXPECT_EQ(std::memcmp(footer.data() + 8, TGA_SIGNATURE, TGA_SIGNATURE_SIZE), 0);

      const morvane::TgaImage image = morvane::ReadTga(file.data(), file.size());
      ASSERT_EQ(image.info.status, morvane::TgaStatus::Ok);
      ASSERT_EQ(image.info.channels, picture.channels);
      EXPECT_EQ(Bytes(image.pixels.get(), image.pixels.get() + picture.pixels.size()), picture.pixels);

      // The viewer's reader gives the rows bottom first, as the texture is uploaded; it takes no 16-bit pixels.
      std::uint16_t width = 0;
      std::uint16_t height = 0;
      std::int8_t bytesPerPixel = 0;
      const PixelBuffer strict = ReadTgaMemory(file.data(), file.size(), width, height, bytesPerPixel);
      if (picture.channels == 2) {
        EXPECT_FALSE(strict);
      } else {
        ASSERT_TRUE(strict);
        ASSERT_EQ(bytesPerPixel, picture.channels);
        const std::size_t rowBytes = std::size_t(picture.width) * picture.channels;
        EXPECT_EQ(Bytes(strict.get(), strict.get() + picture.pixels.size()),
                  RowsReversed(picture.pixels, rowBytes));
      }

      int stbWidth = 0;
      int stbHeight = 0;
      int stbChannels = 0;
      stbi_uc* stb = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &stbWidth, &stbHeight,
                                           &stbChannels, picture.channels);
      ASSERT_NE(stb, nullptr) << stbi_failure_reason();
      EXPECT_EQ(stbWidth, picture.width);
      EXPECT_EQ(stbHeight, picture.height);
      EXPECT_EQ(Bytes(stb, stb + picture.pixels.size()), picture.pixels);
      stbi_image_free(stb);
    }
  }
}

TEST(WriteTga, RunLengthIsNoLargerThanStbImageWriteOrRawPackets) {
  std::vector<Picture> pictures = Pictures();
  for (std::uint32_t seed = 100; seed < 400; ++seed) {
    pictures.push_back(MakePicture(static_cast<std::uint16_t>(1 + seed % 301), static_cast<std::uint16_t>(1 + seed % 3),
                                   static_cast<std::uint8_t>(1 + seed % 4), Content::Runs, seed));
  }
  for (const Picture& picture : pictures) {
    SCOPED_TRACE(picture.name);
    const Bytes file = Written(LayOut(picture, TgaRowOrder::TopFirst, 0).pixels, true);
    Bytes stb;
    stbi_write_tga_with_rle = 1;
    ASSERT_NE(stbi_write_tga_to_func(AppendStbBytes, &stb, picture.width, picture.height, picture.channels,
                                     picture.pixels.data()),
              0);
    // stb_image_write writes no footer.
    EXPECT_LE(PacketBytes(file), stb.size() - 18);
    const std::size_t rawPackets = picture.height * ((picture.width + 127) / 128 + std::size_t(picture.width) * picture.channels);
    EXPECT_LE(PacketBytes(file), rawPackets);
  }
  // A row without two equal pixels side by side is raw packets alone.
  const Picture distinct = MakePicture(300, 2, 3, Content::Distinct, 1);
  EXPECT_EQ(PacketBytes(Written(LayOut(distinct, TgaRowOrder::TopFirst, 0).pixels, true)), 2u * (3 + 900));
}

TEST(WriteTga, BothRunScansGiveTheSameBytes) {
  struct Sink final : morvane::detail::TgaByteSink {
    Bytes bytes;
    bool Put(const std::uint8_t* data, std::size_t size) override {
      bytes.insert(bytes.end(), data, data + size);
      return true;
    }
  };
  for (const Picture& picture : Pictures()) {
    SCOPED_TRACE(picture.name);
    const Laid laid = LayOut(picture, TgaRowOrder::TopFirst, 0);
    const TgaPixels& pixels = laid.pixels;
    Sink fast;
    Sink portable;
    ASSERT_EQ(morvane::detail::EncodeTga(pixels, {}, fast), TgaWriteStatus::Ok);
    {
      const morvane::detail::PortableKernels kernels;
      ASSERT_EQ(morvane::detail::EncodeTga(pixels, {}, portable), TgaWriteStatus::Ok);
    }
    EXPECT_EQ(fast.bytes, portable.bytes);
  }
  // Rows of every length up to past two vector steps, with one repeat at each place, and with every
  // pixel repeated; the mask's spare bits start set, so a scan that leaves any shows.
  for (int bytes = 1; bytes <= 4; ++bytes) {
    for (std::size_t count = 0; count < 150; ++count) {
      for (std::size_t repeat = 0; repeat <= count + 1; ++repeat) {
        Bytes row(count * bytes);
        for (std::size_t i = 0; i < row.size(); ++i) {
          row[i] = repeat > count ? 7 : static_cast<std::uint8_t>(i / bytes * 7 + i % bytes);
        }
        if (repeat + 1 < count) std::copy_n(row.begin() + repeat * bytes, bytes, row.begin() + (repeat + 1) * bytes);
        const std::size_t words = morvane::detail::RepeatMaskWords(count);
        std::vector<std::uint64_t> fast(words, ~std::uint64_t(0));
        std::vector<std::uint64_t> portable(words, ~std::uint64_t(0));
        morvane::detail::MarkRepeats(row.data(), count, bytes, fast.data());
        morvane::detail::MarkRepeatsPortable(row.data(), count, bytes, portable.data());
        ASSERT_EQ(fast, portable) << bytes << " " << count << " " << repeat;
        for (std::size_t i = 0; i < 64 * words; ++i) {
          const bool expected = i + 1 < count && (repeat > count || i == repeat);
          ASSERT_EQ((portable[i / 64] >> (i % 64)) & 1, expected ? 1u : 0u) << bytes << " " << count << " " << i;
        }
      }
    }
  }
}

TEST(WriteTga, RefusesPixelsItCannotWriteAndWritesEmptyImages) {
  const Bytes data(64, 1);
  struct Case {
    const char* what;
    TgaPixels pixels;
    TgaWriteStatus status;
  };
  const Case cases[] = {
      {"null data", {nullptr, 2, 2, 3, 6}, TgaWriteStatus::BadPixels},
      {"no channels", {data.data(), 2, 2, 0, 6}, TgaWriteStatus::BadPixels},
      {"five channels", {data.data(), 2, 2, 5, 10}, TgaWriteStatus::BadPixels},
      {"short stride", {data.data(), 2, 2, 3, 5}, TgaWriteStatus::BadPixels},
      {"short stride, one row", {data.data(), 2, 1, 4, 7}, TgaWriteStatus::BadPixels},
      {"no rows, no data", {nullptr, 5, 0, 3, 15}, TgaWriteStatus::Ok},
      {"no columns, no data", {nullptr, 0, 5, 1, 0}, TgaWriteStatus::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool runLength : {false, true}) {
      Bytes file = {9};
      EXPECT_EQ(morvane::WriteTga(file, c.pixels, TgaWriteOptions{runLength}), c.status);
      if (c.status != TgaWriteStatus::Ok) {
        EXPECT_EQ(file, Bytes{9});
        continue;
      }
      // Appended after what was there: a header, no pixel data, the footer.
      ASSERT_EQ(file.size(), 1u + 44u);
      const morvane::TgaImage image = morvane::ReadTga(file.data() + 1, file.size() - 1);
      EXPECT_EQ(image.info.status, morvane::TgaStatus::Ok);
      EXPECT_EQ(image.info.width, c.pixels.width);
      EXPECT_EQ(image.info.height, c.pixels.height);
    }
  }
  EXPECT_STRNE(morvane::TgaWriteStatusText(TgaWriteStatus::CannotWrite), morvane::TgaWriteStatusText(TgaWriteStatus::Ok));
}

// Files in `folder` other than `keep`.
std::vector<std::string> OtherFiles(const fs::path& folder, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(WriteTga, ReplacesTheFileWholeOrLeavesItAsItWas) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const Picture picture = MakePicture(257, 40, 3, Content::Distinct, 9);
  const Laid laid = LayOut(picture, TgaRowOrder::TopFirst, 0);
  const TgaPixels& pixels = laid.pixels;
  const Bytes old = {'o', 'l', 'd'};
  const fs::path path = scratch.Write("texture.tga", old);
  ASSERT_FALSE(path.empty());

  // A file system that takes no more than 4 KiB from this process: the write fails part way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const TgaWriteStatus status = morvane::WriteTga(path.c_str(), pixels, TgaWriteOptions{false});
    _exit(status == TgaWriteStatus::CannotWrite && errno == EFBIG ? 0 : 1);
  }
  int childStatus = 0;
  ASSERT_EQ(waitpid(child, &childStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
  EXPECT_EQ(ReadFileBytes(path), old);
  EXPECT_TRUE(OtherFiles(scratch.path, "texture.tga").empty());

  // A missing folder, and a path that is a folder.
  errno = 0;
  EXPECT_EQ(morvane::WriteTga((scratch.path / "missing" / "x.tga").c_str(), pixels), TgaWriteStatus::CannotWrite);
  EXPECT_EQ(errno, ENOENT);
  fs::create_directory(scratch.path / "folder.tga");
  EXPECT_EQ(morvane::WriteTga((scratch.path / "folder.tga").c_str(), pixels), TgaWriteStatus::CannotWrite);
  EXPECT_TRUE(fs::is_directory(scratch.path / "folder.tga"));
  EXPECT_TRUE(fs::is_empty(scratch.path / "folder.tga"));
  fs::remove(scratch.path / "folder.tga");
  EXPECT_TRUE(OtherFiles(scratch.path, "texture.tga").empty());

  // A write that succeeds replaces the old file with the bytes written to memory; a new file has the
  // umask's mode (a replaced one keeps its own: see the destinations' tests).
  const mode_t mask = umask(027);
  EXPECT_EQ(morvane::WriteTga(path.c_str(), pixels), TgaWriteStatus::Ok);
  const fs::path fresh = scratch.path / "fresh.tga";
  EXPECT_EQ(morvane::WriteTga(fresh.c_str(), pixels), TgaWriteStatus::Ok);
  umask(mask);
  EXPECT_EQ(ReadFileBytes(path), Written(pixels, true));
  EXPECT_EQ(ReadFileBytes(fresh), Written(pixels, true));
  struct stat status {};
  ASSERT_EQ(stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  fs::remove(fresh);
  EXPECT_TRUE(OtherFiles(scratch.path, "texture.tga").empty());
}

// Files of several pieces: rows cut at a piece's end go on whole in the next, to a file as to memory.
TEST(WriteTga, FilesLargerThanAPieceComeOutWhole) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  // 3300-byte rows, which no piece size divides; distinct pixels keep run-length files near 5 MiB too,
  // runs of every length make the cut fall inside packets.
  for (const Content content : {Content::Distinct, Content::Runs}) {
    const Picture picture = MakePicture(1100, 1600, 3, content, 10);
    const Laid laid = LayOut(picture, TgaRowOrder::BottomFirst, 0);
    for (const bool runLength : {false, true}) {
      SCOPED_TRACE(picture.name + (runLength ? " run-length" : " raw"));
      const Bytes file = Written(laid.pixels, runLength);
      const fs::path path = scratch.path / "large.tga";
      ASSERT_EQ(morvane::WriteTga(path.c_str(), laid.pixels, TgaWriteOptions{runLength}), TgaWriteStatus::Ok);
      EXPECT_EQ(ReadFileBytes(path), file);
      const morvane::TgaImage image = morvane::ReadTga(file.data(), file.size());
      ASSERT_EQ(image.info.status, morvane::TgaStatus::Ok);
      EXPECT_EQ(Bytes(image.pixels.get(), image.pixels.get() + picture.pixels.size()), picture.pixels);
    }
  }
}

// Pillow reads every file as the pixels given: the files and the pixels expected of each go to a folder that
// pillow_reads.py checks.
TEST(WriteTga, PillowReadsEveryFileAsThePixelsGiven) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  std::size_t files = 0;
  for (const Picture& picture : Pictures()) {
    for (const bool runLength : {false, true}) {
      const std::string name = picture.name + (runLength ? "-rle" : "-raw");
      const Bytes file = Written(LayOut(picture, TgaRowOrder::BottomFirst, 2).pixels, runLength);
      ASSERT_FALSE(scratch.Write(name + ".tga", file).empty());
      ASSERT_FALSE(scratch.Write(name + ".expected", picture.pixels).empty());
      ++files;
    }
  }
  const std::string command = std::string(MORVANE_PYTHON) + " " + MORVANE_PILLOW_SCRIPT + " " + scratch.path.string();
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output, "checked " + std::to_string(files) + " files\n");
}

}  // namespace
