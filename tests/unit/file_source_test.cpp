// Reading by path: files held whole (up to WHOLE_FILE_BYTES, in one read) and files read where they are
// needed must give what the same bytes give from memory and from a stream, on both sides of the size where
// the way changes, however few bytes each read hands out, and a file cut while it is read gives what the
// bytes read hold.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/tga.h"
#include "image/tga_file.h"
#include "image/portable_kernels.h"
#include "image/tga_rle.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_writer.h"
#include "tests/unit/read_result.h"

namespace fs = std::filesystem;
using morvane::detail::WHOLE_FILE_BYTES;

namespace {

// A file to cut while it is read: the read or pread number `atRead` (from 1) on a descriptor of it finds it
// cut to `cutTo` bytes first. Set by the test, taken by the interposed reads below.
struct ArmedCut {
  std::atomic<bool> armed{false};
  dev_t device = 0;
  ino_t inode = 0;
  int atRead = 1;
  off_t cutTo = 0;
  std::string path;
};
ArmedCut armedCut;

void CutIfArmed(int descriptor) {
  if (!armedCut.armed.load()) return;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || status.st_dev != armedCut.device || status.st_ino != armedCut.inode) return;
  if (--armedCut.atRead > 0) return;
  armedCut.armed = false;
  if (::truncate(armedCut.path.c_str(), armedCut.cutTo) != 0) ADD_FAILURE() << "truncate failed";
}

// A file whose reads are counted, and cut short to `most` bytes each where it is not 0, as network and FUSE
// file systems hand them out. Set by the test, taken by the interposed reads below.
struct WatchedFile {
  std::atomic<bool> on{false};
  dev_t device = 0;
  ino_t inode = 0;
  std::size_t most = 0;
  int reads = 0;
  int preads = 0;
};
WatchedFile watched;

// The bytes to ask of a read of `count` bytes on `descriptor`, counted where it is the watched file.
std::size_t Watch(int descriptor, std::size_t count, int WatchedFile::*calls) {
  if (!watched.on.load()) return count;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || status.st_dev != watched.device || status.st_ino != watched.inode) {
    return count;
  }
  ++(watched.*calls);
  return watched.most != 0 ? std::min(count, watched.most) : count;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Every read of the process passes through here, so a test can cut a file between the reader's fstat and
// its reads, as another program writing the file would, and count a file's reads or cut them short.
extern "C" ssize_t read(int descriptor, void* out, size_t count) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  CutIfArmed(descriptor);
  return next(descriptor, out, Watch(descriptor, count, &WatchedFile::reads));
}
extern "C" ssize_t pread(int descriptor, void* out, size_t count, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  CutIfArmed(descriptor);
  return next(descriptor, out, Watch(descriptor, count, &WatchedFile::preads), offset);
}
extern "C" ssize_t pread64(int descriptor, void* out, size_t count, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  CutIfArmed(descriptor);
  return next(descriptor, out, Watch(descriptor, count, &WatchedFile::preads), offset);
}

namespace {

ReadResult ReadByPath(const fs::path& file, bool portable) {
  ReadResult result;
  const morvane::detail::PortableKernels kernels(portable);
  PixelBuffer buffer = ReadTgaImage(file.c_str(), result.width, result.height, result.bytesPerPixel);
  TakeBuffer(result, std::move(buffer), Pixels::COPY);
  return result;
}

void ExpectSameResult(const ReadResult& actual, const ReadResult& expected) {
  EXPECT_EQ(actual.accepted, expected.accepted);
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  EXPECT_EQ(actual.bytesPerPixel, expected.bytesPerPixel);
  EXPECT_TRUE(actual.pixels == expected.pixels) << "the pixels differ";
}

// Random bytes, and run-length packets of random kinds and lengths (short ones mostly, as photographs have
// them) holding `bytes` bytes exactly; `pixels` takes how many pixels they decode to.
Bytes RandomBytes(std::mt19937& random, std::size_t count) {
  Bytes bytes(count);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}
Bytes RandomPackets(std::mt19937& random, std::size_t bytes, int bytesPerPixel, std::size_t& pixels) {
  Bytes packets;
  pixels = 0;
  const auto pixelBytes = std::size_t(bytesPerPixel);
  while (packets.size() < bytes) {
    const std::size_t left = bytes - packets.size();
    const bool run = random() % 2 == 0 && left >= 1 + pixelBytes;
    const std::size_t most = run ? 128 : std::min<std::size_t>(random() % 4 == 0 ? 128 : 12, (left - 1) / pixelBytes);
    // Too few bytes left for a whole packet: a raw packet's header and a cut value end the data.
    const std::size_t count = most == 0 ? 1 : 1 + random() % most;
    packets.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (count - 1)));
    const Bytes values = RandomBytes(random, std::min(left - 1, run ? pixelBytes : count * pixelBytes));
    packets.insert(packets.end(), values.begin(), values.end());
    pixels += count;
  }
  return packets;
}

constexpr std::uint16_t WIDTH = 1024;

// Pixel data of `dataBytes` bytes after an 18-byte header and before the 26-byte footer. `whole`: the header
// claims no more rows than the data fills (raw data then ends in a few bytes of padding, run-length data in
// packets that are not needed); otherwise it claims more.
Bytes FileWithPixelData(std::mt19937& random, std::size_t dataBytes, int bytesPerPixel, bool runLength, bool whole) {
  std::size_t pixels = dataBytes / std::size_t(bytesPerPixel);
  const Bytes data = runLength ? RandomPackets(random, dataBytes, bytesPerPixel, pixels) : RandomBytes(random, dataBytes);
  const auto height = static_cast<std::uint16_t>(pixels / WIDTH + (whole ? 0 : 40));
  const std::uint8_t type = static_cast<std::uint8_t>((bytesPerPixel == 1 ? 3 : 2) + (runLength ? 8 : 0));
  return MakeTgaFile({.imageType = type, .width = WIDTH, .height = height, .depth = std::uint8_t(8 * bytesPerPixel)},
                     data);
}

TEST(FileSource, PathReadsMatchMemoryAndStreamOnBothSidesOfTheWholeFileSize) {
  const ScratchFolder folder;
  std::mt19937 random(22);
  constexpr std::size_t FRAME = TGA_HEADER_SIZE + TGA_FOOTER_SIZE;
  // Files of exactly these sizes, and larger ones whose raw pixels span several unbuffered reads.
  const std::size_t sizes[] = {WHOLE_FILE_BYTES - 1, WHOLE_FILE_BYTES, WHOLE_FILE_BYTES + 1, (std::size_t(5) << 20) / 2};
  for (const std::size_t size : sizes) {
    for (const int bytesPerPixel : {1, 3, 4}) {
      for (const bool runLength : {false, true}) {
        for (const bool whole : {true, false}) {
          SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(bytesPerPixel) + " bytes a pixel" +
                       (runLength ? ", run-length" : ", raw") + (whole ? ", whole" : ", cut"));
          const Bytes bytes = FileWithPixelData(random, size - FRAME, bytesPerPixel, runLength, whole);
          ASSERT_EQ(bytes.size(), size);
          const fs::path file = folder.Write("texture.tga", bytes);
          const ReadResult expected = ReadInMemory(bytes);
          ASSERT_TRUE(expected.accepted);
          ExpectSameResult(ReadByPath(file, false), expected);
          ExpectSameResult(ReadByPath(file, true), expected);
          ExpectSameResult(ReadAsStream(bytes), expected);
          ExpectSameResult(ReadFileInfo(file), ReadMemoryInfo(bytes));
        }
      }
    }
  }
}

TEST(FileSource, DevicesAreRefusedAndNoDescriptorIsLeftOpen) {
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/tty"}) {
    SCOPED_TRACE(device);
    EXPECT_FALSE(ReadWholeImage(device).accepted);
    EXPECT_FALSE(ReadFileInfo(device).accepted);
  }
  // Files held whole and files read where needed, read and refused, by both entries.
  const ScratchFolder folder;
  std::mt19937 random(7);
  const fs::path small = folder.Write("small.tga", FileWithPixelData(random, 1000, 3, true, true));
  const fs::path large = folder.Write("large.tga", FileWithPixelData(random, WHOLE_FILE_BYTES, 3, false, true));
  Bytes refused = FileWithPixelData(random, WHOLE_FILE_BYTES, 3, false, true);
  refused.back() = 1;
  const fs::path unsigned_ = folder.Write("no-footer.tga", refused);
  const auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = openDescriptors();
  for (const fs::path& file : {small, large, unsigned_, fs::path("/dev/zero")}) {
    ReadWholeImage(file);
    ReadFileInfo(file);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// Reads `file` by path, cut to `cutTo` bytes at its reader's read number `atRead`.
ReadResult ReadCut(const fs::path& file, int atRead, std::size_t cutTo, bool portable) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    ADD_FAILURE() << "no file " << file;
    return {};
  }
  armedCut.device = status.st_dev;
  armedCut.inode = status.st_ino;
  armedCut.atRead = atRead;
  armedCut.cutTo = static_cast<off_t>(cutTo);
  armedCut.path = file.string();
  armedCut.armed = true;
  ReadResult result = ReadByPath(file, portable);
  EXPECT_FALSE(armedCut.armed) << "the file was not cut: fewer reads than " << atRead;
  armedCut.armed = false;
  return result;
}

TEST(FileSource, AFileCutWhileItIsReadGivesWhatTheBytesReadHold) {
  const ScratchFolder folder;
  std::mt19937 random(3);

  // A file held whole, cut before its one read to a shorter file that ends in a signature of its own: the
  // read gives that shorter file, whatever the size fstat told.
  for (const bool runLength : {false, true}) {
    Bytes bytes = FileWithPixelData(random, 60000, 3, runLength, false);
    const std::size_t cut = 40000;
    std::copy(TGA_SIGNATURE, TGA_SIGNATURE + TGA_SIGNATURE_SIZE - 1, bytes.begin() + cut - 18);
    bytes[cut - 1] = 0;
    const Bytes shorter(bytes.begin(), bytes.begin() + cut);
    for (const bool portable : {false, true}) {
      SCOPED_TRACE(std::string(runLength ? "run-length" : "raw") + (portable ? ", portable decoder" : ""));
      ExpectSameResult(ReadCut(folder.Write("held-whole.tga", bytes), 1, cut, portable), ReadInMemory(shorter));
    }
  }

  // Files read where needed, cut after their footer and header are read, before their pixel data: the
  // pixel data is what is left and the rest of the image 0, as if zeros followed what is left.
  for (const bool runLength : {false, true}) {
    for (const bool portable : {false, true}) {
      for (const std::size_t cut : {std::size_t(18), std::size_t(300001), std::size_t(700000)}) {
        SCOPED_TRACE(std::string(runLength ? "run-length" : "raw") + ", cut to " + std::to_string(cut));
        const Bytes bytes = FileWithPixelData(random, std::size_t(1) << 20, 3, runLength, true);
        // Zeros finish a packet cut short and then decode as packets of zero pixels, enough of them to fill
        // the image; the footer after them is never reached.
        Bytes zeroFilled(bytes.begin(), bytes.begin() + cut);
        zeroFilled.resize(cut + std::size_t(WIDTH) * (bytes[14] | bytes[15] << 8) * 4 + 1024);
        zeroFilled.insert(zeroFilled.end(), bytes.end() - 26, bytes.end());
        // The footer's read and the header's come first.
        ExpectSameResult(ReadCut(folder.Write("read-where-needed.tga", bytes), 3, cut, portable),
                         ReadInMemory(zeroFilled));
      }
    }
  }
}

}  // namespace

namespace {

// Starts counting the reads of `file`, each cut to `most` bytes unless that is 0.
void WatchFile(const fs::path& file, std::size_t most) {
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  watched.device = status.st_dev;
  watched.inode = status.st_ino;
  watched.most = most;
  watched.reads = 0;
  watched.preads = 0;
  watched.on = true;
}

// A file of at most WHOLE_FILE_BYTES is read with one read, as one snapshot of a file that may be changing;
// a larger one only where it is needed, by offset. Both readers, on both sides of the bound.
TEST(FileSource, FilesUpToTheBoundAreReadInOneCall) {
  const ScratchFolder folder;
  std::mt19937 random(34);
  constexpr std::size_t FRAME = TGA_HEADER_SIZE + TGA_FOOTER_SIZE;
  for (const std::size_t size : {WHOLE_FILE_BYTES - 1, WHOLE_FILE_BYTES, WHOLE_FILE_BYTES + 1}) {
    const fs::path file = folder.Write("bound.tga", FileWithPixelData(random, size - FRAME, 3, false, true));
    ASSERT_EQ(fs::file_size(file), size);
    const bool whole = size <= WHOLE_FILE_BYTES;
    for (const bool general : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + (general ? "ReadTga" : "ReadTgaImage"));
      WatchFile(file, 0);
      if (general) {
        EXPECT_EQ(int(morvane::ReadTga(file.c_str()).info.status), int(morvane::TgaStatus::Ok));
      } else {
        EXPECT_TRUE(ReadWholeImage(file).accepted);
      }
      watched.on = false;
      EXPECT_EQ(watched.reads, whole ? 1 : 0);
      if (whole) {
        EXPECT_EQ(watched.preads, 0);
      } else {
        EXPECT_GE(watched.preads, 3);  // footer, header, pixel data
      }
    }
  }
}

// Reads that hand out a few bytes at a time still read every byte: the file is whole, not cut.
TEST(FileSource, ShortReadsReadTheWholeFile) {
  const ScratchFolder folder;
  std::mt19937 random(35);
  for (const std::size_t dataBytes : {std::size_t(40000), WHOLE_FILE_BYTES + 40000}) {
    for (const bool runLength : {false, true}) {
      SCOPED_TRACE(std::to_string(dataBytes) + " bytes of pixel data" + (runLength ? ", run-length" : ", raw"));
      const Bytes bytes = FileWithPixelData(random, dataBytes, 3, runLength, true);
      const fs::path file = folder.Write("short-reads.tga", bytes);
      const ReadResult expected = ReadInMemory(bytes);
      const morvane::TgaImage general = morvane::ReadTga(bytes.data(), bytes.size());
      ASSERT_EQ(int(general.info.status), int(morvane::TgaStatus::Ok));
      WatchFile(file, 5);
      ExpectSameResult(ReadByPath(file, false), expected);
      ExpectSameResult(ReadByPath(file, true), expected);
      const morvane::TgaImage byPath = morvane::ReadTga(file.c_str());
      watched.on = false;
      EXPECT_GT(watched.reads + watched.preads, 1000);
      ASSERT_EQ(int(byPath.info.status), int(morvane::TgaStatus::Ok));
      const std::size_t size = std::size_t(general.info.width) * general.info.height * general.info.channels;
      EXPECT_EQ(0, std::memcmp(byPath.pixels.get(), general.pixels.get(), size));
    }
  }
}

}  // namespace
