// The general reader's streams beside what it gives from memory: every shared fixture through a pipe, a
// stream read from where it stands, and readers that deliver nothing; and why a path cannot be opened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../scratch_folder.h"
#include "fuzz/tga_general_checks.h"
#include "general_files.h"
#include "tools/tga_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using morvane::TgaStatus;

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
    const Bytes bytes = general_files::FileBytes(file);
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
