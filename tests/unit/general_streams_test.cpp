// The general reader's streams beside what it gives from memory: every shared fixture through a pipe, a
// stream read from where it stands, and readers that deliver nothing; and why a path cannot be opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "general_files.h"
#include "process_memory.h"
#include "tests/support/file_contents.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_general_checks.h"
#include "tests/support/tga_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using morvane::TgaStatus;
namespace fs = std::filesystem;

// What ReadTga gives from a pipe that a second thread fills with `bytes`.
morvane::TgaImage ReadThroughPipe(const Bytes& bytes, const morvane::TgaOptions& options = {}) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  std::thread writer([&bytes, end = ends[1]] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t wrote = write(end, bytes.data() + at, bytes.size() - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    close(end);
  });
  std::FILE* stream = fdopen(ends[0], "rb");
  morvane::TgaImage image = morvane::ReadTga(stream, options);
  writer.join();
  std::fclose(stream);
  return image;
}

// Empty when `got` is what ReadTga gives for `bytes` in memory, every field and byte. The images of lying
// headers, which take gigabytes of address space, are held to the reference where their data reaches.
std::string DiffersFromMemory(const morvane::TgaImage& got, const Bytes& bytes) {
  const morvane::TgaImage want = morvane::ReadTga(bytes.data(), bytes.size());
  if (std::string mismatch = FindInfoMismatch(got.info, want.info); !mismatch.empty()) return mismatch;
  if ((got.pixels != nullptr) != (want.pixels != nullptr)) return "a buffer on one side only";
  if (!want.pixels) return {};
  const std::uint64_t size = std::uint64_t(want.info.width) * want.info.height * want.info.channels;
  if (size > (std::uint64_t(64) << 20)) {
    return general_checks::CheckImage(got, DecodeWithOptions(bytes, {}), morvane::TgaRowOrder::TopFirst, {});
  }
  return std::memcmp(got.pixels.get(), want.pixels.get(), size) == 0 ? "" : "the pixels differ";
}

TEST(GeneralStreams, EveryFileThroughAPipeAsFromMemory) {
  const std::vector<general_files::fs::path> files = general_files::SharedTgaFiles();
  if (files.empty()) GTEST_SKIP() << "no shared fixtures at " << general_files::SHARED_FIXTURES;
  for (const auto& file : files) {
    SCOPED_TRACE(general_files::ShortName(file));
    const Bytes bytes = ReadFileBytes(file);
    EXPECT_EQ(DiffersFromMemory(ReadThroughPipe(bytes), bytes), "");
  }
}

TEST(GeneralStreams, AStreamIsReadFromWhereItStandsToItsEndAndLeftOpen) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const Bytes file = MakeTgaFile({.width = 2, .height = 1}, {1, 2, 3, 4, 5, 6});
  Bytes prefixed = {'j', 'u', 'n', 'k'};
  prefixed.insert(prefixed.end(), file.begin(), file.end());
  std::FILE* stream = std::fopen(scratch.Write("prefixed.tga", prefixed).c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  char junk[4];
  ASSERT_EQ(std::fread(junk, 1, 4, stream), 4u);
  EXPECT_EQ(DiffersFromMemory(morvane::ReadTga(stream), file), "");
  // Open, and at its end.
  EXPECT_EQ(std::fgetc(stream), EOF);
  EXPECT_EQ(std::ftell(stream), long(prefixed.size()));
  std::fclose(stream);
  // Through a pipe the same bytes are the same file.
  EXPECT_EQ(DiffersFromMemory(ReadThroughPipe(file), file), "");
}

// Bytes that differ from pixel to pixel, so a byte out of place shows.
Bytes Varied(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  return bytes;
}

Bytes Cut(Bytes bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

// Streams large enough to be decoded as they come, with every ending the data can have: each held to the
// reference through a reader in blocks, one byte at a time, a stdio stream and a pipe.
TEST(GeneralStreams, LargeStreamsDecodedAsTheyComeEndAsFilesDo) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const TgaFields rgb{.width = 400, .height = 300};
  const Bytes pixels = Varied(400 * 300 * 3);
  TgaFields topFirstGrey{.imageType = 3, .width = 640, .height = 480, .depth = 8, .descriptor = 0x30};
  const TgaFields mapped{.imageType = 1, .width = 700, .height = 500, .depth = 8, .colourMapType = 1,
                         .colourMapLength = 256, .colourMapEntryBits = 24};
  Bytes mappedBody = Varied(256 * 3);
  const Bytes indices = Varied(700 * 500);
  mappedBody.insert(mappedBody.end(), indices.begin(), indices.end());
  // Run-length packets of 100 pixels: three raw packets, then a run.
  Bytes packets;
  for (std::size_t pixel = 0; pixel < 500 * 400;) {
    const bool run = (pixel / 100) % 4 == 3;
    packets.push_back(run ? 0xE3 : 0x63);
    const Bytes values = Varied(run ? 3 : 300);
    packets.insert(packets.end(), values.begin(), values.end());
    pixel += 100;
  }
  Bytes withArea = pixels;
  withArea.insert(withArea.end(), 600, 0x5A);  // an area the footer does not point to
  const struct {
    const char* name;
    Bytes file;
    morvane::TgaOptions options;
  } streams[] = {
      {"raw 24-bit with a footer", MakeTgaFile(rgb, pixels), {}},
      {"raw 24-bit as RGBA", MakeTgaFile(rgb, pixels), {.channels = 4}},
      {"raw 24-bit without a footer", MakeTgaFile(rgb, pixels, TgaFooter::NONE), {}},
      {"raw 24-bit, a footer without its zero", MakeTgaFile(rgb, pixels, TgaFooter::FULL_WITHOUT_ZERO), {}},
      {"raw 24-bit, bytes after the pixels", MakeTgaFile(rgb, withArea), {.channels = 1}},
      {"raw 24-bit cut mid-pixel before the footer", MakeTgaFile(rgb, Cut(pixels, 1000)), {}},
      {"raw 24-bit cut by one byte before the footer", MakeTgaFile(rgb, Cut(pixels, 1)), {}},
      {"raw 24-bit cut mid-pixel, a footer without its zero", MakeTgaFile(rgb, Cut(pixels, 2), TgaFooter::FULL_WITHOUT_ZERO), {}},
      {"raw 24-bit cut by a few bytes, no footer", MakeTgaFile(rgb, Cut(pixels, 27), TgaFooter::NONE), {.channels = 4}},
      {"raw 24-bit as RGBA, cut mid-pixel before the footer", MakeTgaFile(rgb, Cut(pixels, 1000)), {.channels = 4}},
      {"raw 24-bit as RGBA, cut at a row's end", MakeTgaFile(rgb, Cut(pixels, 1200 * 7)), {.channels = 4}},
      {"raw 24-bit as RGBA, rows longer than a block, cut in the second", MakeTgaFile({.width = 65000, .height = 4}, Varied(300001)),
       {.channels = 4}},
      {"raw 24-bit as RGBA, top first", MakeTgaFile({.width = 400, .height = 300, .descriptor = 0x20}, pixels), {.channels = 4}},
      {"top-first right-to-left grey", MakeTgaFile(topFirstGrey, Varied(640 * 480)), {.channels = 3}},
      {"colour-mapped", MakeTgaFile(mapped, mappedBody), {}},
      {"colour-mapped, cut", MakeTgaFile(mapped, Cut(mappedBody, 5000), TgaFooter::NONE), {}},
      {"run-length 24-bit", MakeTgaFile({.imageType = 10, .width = 500, .height = 400}, packets), {.channels = 2}},
      {"run-length 24-bit, cut", MakeTgaFile({.imageType = 10, .width = 500, .height = 400}, Cut(packets, 77)), {}},
      {"32-bit as RGB", MakeTgaFile({.width = 300, .height = 300, .depth = 32}, Varied(300 * 300 * 4)), {.channels = 3}},
      {"32-bit read whole for its alpha", MakeTgaFile({.width = 300, .height = 300, .depth = 32}, Varied(300 * 300 * 4)), {}},
      {"a header claiming far more than the stream holds",
       MakeTgaFile({.width = 8000, .height = 8000}, Varied(500000), TgaFooter::NONE), {}},
  };
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.name);
    ASSERT_GT(stream.file.size(), std::size_t(256) << 10);
    const fs::path path = scratch.Write("stream.tga", stream.file);
    EXPECT_EQ(general_checks::CheckEveryEntry(stream.file, path, stream.options), "");
    const GeneralReference ref = DecodeWithOptions(stream.file, stream.options);
    EXPECT_EQ(general_checks::CheckImage(ReadThroughPipe(stream.file, stream.options), ref,
                                         morvane::TgaRowOrder::TopFirst, {}),
              "");
  }
}

// A header claiming 65535 x 65535 pixels followed by 300 KiB: decoded as it comes, the image holds what the
// stream delivered and the rest is zero, and the process's resident memory grows by what the data fills.
TEST(GeneralStreams, ALyingHeaderCostsWhatTheStreamDelivers) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer's allocator maps large blocks its own way";
  const Bytes file = MakeTgaFile({.width = 65535, .height = 65535, .descriptor = 0x20}, Varied(300 << 10), TgaFooter::NONE);
  general_checks::MemoryReader blocks{file, 65536};
  const std::uint64_t before = ResidentBytes();
  const morvane::TgaImage image = morvane::ReadTga(blocks.Reader());
  const std::uint64_t growth = ResidentBytes() - before;
  ASSERT_EQ(int(image.info.status), int(TgaStatus::Truncated));
  EXPECT_EQ(general_checks::CheckImage(image, DecodeWithOptions(file, {}), morvane::TgaRowOrder::TopFirst, {}), "");
  EXPECT_LT(growth, std::uint64_t(16) << 20);
}

TEST(GeneralStreams, NothingDeliveredIsNoTgaFile) {
  const morvane::TgaReader silent{nullptr, [](void*, std::uint8_t*, std::size_t) { return std::size_t(0); }};
  for (const morvane::TgaImage& image :
       {morvane::ReadTga(silent), morvane::ReadTga(morvane::TgaReader{}), morvane::ReadTga(static_cast<std::FILE*>(nullptr))}) {
    EXPECT_EQ(int(image.info.status), int(TgaStatus::NotTga));
    EXPECT_EQ(image.info.systemError, 0);
    EXPECT_FALSE(image.pixels);
  }
}

// CannotOpen's reason for `path`: from ReadTga, which ReadTgaHeader must agree with.
int OpenError(const std::string& path) {
  const morvane::TgaImage image = morvane::ReadTga(path.c_str());
  const morvane::TgaInfo header = morvane::ReadTgaHeader(path.c_str());
  if (image.info.status != TgaStatus::CannotOpen || header.status != TgaStatus::CannotOpen) return -1;
  return image.info.systemError == header.systemError ? image.info.systemError : -2;
}

TEST(GeneralOpenErrors, EachPathThatCannotBeOpenedSaysWhy) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::string fifo = (scratch.path / "fifo.tga").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = scratch.Write("file.tga", MakeTgaFile({.width = 1, .height = 1}, {1, 2, 3})).string();
  EXPECT_EQ(OpenError((scratch.path / "missing.tga").string()), ENOENT);
  EXPECT_EQ(OpenError(file + "/below.tga"), ENOTDIR);
  EXPECT_EQ(OpenError(scratch.path.string()), EISDIR);
  EXPECT_EQ(OpenError(fifo), ENOTSUP);
  EXPECT_EQ(OpenError("/dev/zero"), ENOTSUP);
  // A socket cannot be opened at all (open says ENXIO); it is still a thing that is not a file.
  const std::string socketPath = (scratch.path / "socket.tga").string();
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(OpenError(socketPath), ENOTSUP);
  close(listening);
  // A file that opens has no reason to give.
  EXPECT_EQ(morvane::ReadTga(file.c_str()).info.systemError, 0);
  EXPECT_EQ(morvane::ReadTgaHeader(file.c_str()).systemError, 0);
}

TEST(GeneralOpenErrors, AFileTheUserMayNotReadIsPermissionDenied) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::string file = scratch.Write("private.tga", MakeTgaFile({.width = 1, .height = 1}, {1, 2, 3})).string();
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(OpenError(file), EACCES);
    return;
  }
  // Root reads any file: the reading is done by a child that has become a user without the permission.
  ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    _exit(OpenError(file) == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 255) << "the child could not give up root";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
