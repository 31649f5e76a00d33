// Runs each program of examples/ on fixtures and checks what it prints, on both streams, and how it exits:
// the answers a user copying the program would see, and the refusals with their reasons.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path FIXTURES = MORVANE_TEST_FIXTURES;
const fs::path SAMPLE = MORVANE_SAMPLE_DIR;

// The outcome of one run: the exit status (128 + the signal for a program killed by one) and both streams.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs examples/NAME.cpp's program with `args` in the folder `dir`, so that it prints the names it is given.
Outcome RunExample(const std::string& name, const fs::path& dir, const std::vector<std::string>& args) {
  ScratchFolder streams;
  if (streams.path.empty()) return {};
  const std::string program = (fs::path(MORVANE_EXAMPLES_BUILD) / ("morvane_example_" + name)).string();
  const std::string out = (streams.path / "out").string();
  const std::string err = (streams.path / "err").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (outFile < 0 || errFile < 0 || chdir(dir.c_str()) != 0 || dup2(outFile, 1) < 0 || dup2(errFile, 2) < 0) {
      _exit(126);
    }
    // A program that never ends is ended, and so fails its test.
    alarm(30);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return {};
  Outcome outcome;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadFileText(out);
  outcome.err = ReadFileText(err);
  return outcome;
}

struct Case {
  fs::path dir;
  std::vector<std::string> args;
  int exitCode;
  std::string out;
  std::string err;
};

void ExpectRuns(const std::string& name, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string command = name;
    for (const std::string& arg : c.args) command += " " + arg;
    SCOPED_TRACE(command + " in " + c.dir.string());
    const Outcome outcome = RunExample(name, c.dir, c.args);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

// The sample texture without its 26-byte footer, which only the general reader takes: an older TGA file.
Bytes WithoutFooter(const fs::path& path) {
  const std::string bytes = ReadFileText(path);
  return Bytes(bytes.begin(), bytes.end() - 26);
}

// 2 x 2 pixels of 32 bits stored top row first (descriptor bit 5), blue, green, red, alpha: 1 to 16.
Bytes TopFirst32() {
  Bytes pixels;
  for (int b = 1; b <= 16; ++b) pixels.push_back(std::uint8_t(b));
  return MakeTgaFile({.width = 2, .height = 2, .depth = 32, .descriptor = 0x28}, pixels);
}

// A scratch folder holding `files`; `written` is false when the folder or any of them could not be made.
struct FolderOf : ScratchFolder {
  bool written = !path.empty();
  FolderOf(std::initializer_list<std::pair<std::string, Bytes>> files) {
    for (const auto& [name, bytes] : files) written = written && !Write(name, bytes).empty();
  }
};

const std::string CANNOT_OPEN = "The file cannot be opened for reading, or is not a regular file.";
const std::string UNSUPPORTED = "The file is a kind of TGA image this reader does not decode.";
const std::string ENDS_EARLY = "The file ends early: the pixels it does not hold are black.";
const std::string NOT_LOADED = "the viewer does not load it (header read: ";

TEST(Examples, read_texture) {
  const FolderOf scratch({{"old.tga", WithoutFooter(SAMPLE / "texture.tga")}});
  ASSERT_TRUE(scratch.written);
  ExpectRuns("read_texture", {
      {SAMPLE, {"texture.tga"}, 0, "texture.tga: 128 x 128, 3 channels\n", ""},
      {scratch.path, {"old.tga"}, 0, "old.tga: 128 x 128, 3 channels\n", ""},
      {FIXTURES, {"grey8-7x3.tga"}, 0, "grey8-7x3.tga: 7 x 3, 1 channel\ngrey8-7x3.tga: " + ENDS_EARLY + "\n", ""},
      {FIXTURES, {"raw15-cmap15.tga"}, 1, "", "raw15-cmap15.tga: " + UNSUPPORTED + "\n"},
      {FIXTURES, {"missing.tga"}, 1, "", "missing.tga: " + CANNOT_OPEN + "\n"},
      {FIXTURES, {}, 2, "", "usage: read_texture FILE.tga\n"},
  });
}

TEST(Examples, load_rgba_texture) {
  // One 32-bit pixel of alpha 0 that the file does not declare as alpha: it comes out opaque.
  const FolderOf scratch({{"top.tga", TopFirst32()},
                          {"unset.tga", MakeTgaFile({.width = 1, .height = 1, .depth = 32}, {10, 20, 30, 0})}});
  ASSERT_TRUE(scratch.written);
  ExpectRuns("load_rgba_texture", {
      {SAMPLE, {"texture.tga"}, 0,
       "texture.tga: 128 x 128 RGBA from 3 channels, alpha straight; bottom-left pixel 210 40 40 255\n", ""},
      // Stored top row first: the bottom row's first pixel is stored third, blue first.
      {scratch.path, {"top.tga"}, 0, "top.tga: 2 x 2 RGBA from 4 channels, alpha straight; bottom-left pixel 11 10 9 12\n", ""},
      {scratch.path, {"unset.tga"}, 0,
       "unset.tga: 1 x 1 RGBA from 4 channels, alpha undeclared; bottom-left pixel 30 20 10 255\n", ""},
      {FIXTURES, {"grey8-7x3.tga"}, 0,
       "grey8-7x3.tga: 7 x 3 RGBA from 1 channel, alpha straight; bottom-left pixel 1 1 1 255\ngrey8-7x3.tga: " +
           ENDS_EARLY + "\n",
       ""},
      {FIXTURES, {"raw15-cmap15.tga"}, 1, "", "raw15-cmap15.tga: " + UNSUPPORTED + "\n"},
      {FIXTURES, {"missing.tga"}, 1, "", "missing.tga: " + CANNOT_OPEN + "\n"},
      {FIXTURES, {}, 2, "", "usage: load_rgba_texture FILE.tga\n"},
  });
}

TEST(Examples, read_from_stream) {
  const FolderOf scratch({{"old.tga", WithoutFooter(SAMPLE / "texture.tga")}});
  ASSERT_TRUE(scratch.written);
  ExpectRuns("read_from_stream", {
      {SAMPLE, {"texture.tga"}, 0, "texture.tga: 128 x 128, 3 channels, footer\n", ""},
      {scratch.path, {"old.tga"}, 0, "old.tga: 128 x 128, 3 channels\n", ""},
      {FIXTURES, {"grey8-7x3.tga"}, 0, "grey8-7x3.tga: 7 x 3, 1 channel, footer\ngrey8-7x3.tga: " + ENDS_EARLY + "\n", ""},
      {FIXTURES, {"raw15-cmap15.tga"}, 1, "", "raw15-cmap15.tga: " + UNSUPPORTED + "\n"},
      {FIXTURES, {"missing.tga"}, 1, "", "missing.tga: No such file or directory\n"},
      {FIXTURES, {}, 2, "", "usage: read_from_stream FILE.tga\n"},
  });
}

TEST(Examples, read_from_memory) {
  const FolderOf scratch({
      {"old.tga", WithoutFooter(SAMPLE / "texture.tga")},
      {"notes.tga", Bytes{'n', 'o', 't', 'e', 's', '\n'}},
  });
  ASSERT_TRUE(scratch.written);
  ExpectRuns("read_from_memory", {
      {SAMPLE, {"texture.tga"}, 0,
       "texture.tga: 49196 bytes\nReadTga: 128 x 128, 3 channels\nReadTgaMemory: 128 x 128, 3 bytes per pixel\n", ""},
      // The viewer's reader takes what the general one refuses, and the other way round.
      {FIXTURES, {"raw15-cmap15.tga"}, 0,
       "raw15-cmap15.tga: 43 bytes\nReadTga: " + UNSUPPORTED + "\nReadTgaMemory: 3 x 1, 1 byte per pixel\n", ""},
      {scratch.path, {"old.tga"}, 0,
       "old.tga: 49170 bytes\nReadTga: 128 x 128, 3 channels\nReadTgaMemory: refused\n", ""},
      {scratch.path, {"notes.tga"}, 1,
       "notes.tga: 6 bytes\nReadTga: The file is not a TGA image.\nReadTgaMemory: refused\n", ""},
      {scratch.path, {"missing.tga"}, 1, "", "missing.tga: No such file or directory\n"},
  });
}

TEST(Examples, folder_headers) {
  // Names sorted as bytes, either case of the extension, other files left out.
  const FolderOf scratch({
      {"b.tga", TopFirst32()},
      {"A.TGA", WithoutFooter(SAMPLE / "texture.tga")},
      {"c.tga.txt", TopFirst32()},
  });
  ASSERT_TRUE(scratch.written);
  ExpectRuns("folder_headers", {
      {scratch.path, {"."}, 0, "A.TGA: 128 x 128, 3 channels\nb.tga: 2 x 2, 4 channels\n", ""},
      // One refused file makes the exit status 1; raw files that end early say so, run-length ones cannot.
      {FIXTURES, {"."}, 1,
       "cmap8-rle-id.tga: 4 x 4, 3 channels\n"
       "grey8-7x3.tga: 7 x 3, 1 channel, ends early\n"
       "raw15-cmap15.tga: " + UNSUPPORTED + "\n"
       "raw32-3x2.tga: 3 x 2, 4 channels, ends early\n"
       "rle24-cross-rows.tga: 5 x 3, 3 channels\n"
       "rle32-short.tga: 2 x 2, 4 channels\n", ""},
      {scratch.path, {"missing"}, 1, "", "missing: No such file or directory\n"},
  });
}

TEST(Examples, decode_into_buffer) {
  // The atlas is 64 x 64 with its slot at (8, 4): 56 x 60 pixels fit exactly, one more column does not, and
  // 65 x 65 is more pixels than the atlas holds.
  const FolderOf scratch({
      {"top-first.tga", TopFirst32()},
      {"56x60.tga", MakeTgaFile({.width = 56, .height = 60, .depth = 32}, {})},
      {"57x60.tga", MakeTgaFile({.width = 57, .height = 60, .depth = 32}, {})},
      {"65x65.tga", MakeTgaFile({.width = 65, .height = 65, .depth = 32}, {})},
  });
  ASSERT_TRUE(scratch.written);
  ExpectRuns("decode_into_buffer", {
      // Bottom row first: the stored second row's first pixel, blue 9 green 10 red 11 alpha 12.
      {scratch.path, {"top-first.tga"}, 0, "top-first.tga: 2 x 2 at (8, 4), bottom-left pixel 11 10 9 12\n", ""},
      // The footer's bytes cut the pixel data short: 4 of the 6 pixels, the bottom row's first of them.
      {FIXTURES, {"raw32-3x2.tga"}, 0, "raw32-3x2.tga: 3 x 2 at (8, 4), bottom-left pixel 14 13 12 15\n", ""},
      {scratch.path, {"56x60.tga"}, 0, "56x60.tga: 56 x 60 at (8, 4), bottom-left pixel 0 0 0 0\n", ""},
      {scratch.path, {"57x60.tga"}, 1, "", "57x60.tga: 57 x 60, 4 channels: not an RGBA texture that fits the atlas\n"},
      {scratch.path, {"65x65.tga"}, 1, "", "65x65.tga: The image has more pixels than the reader was allowed.\n"},
      {FIXTURES, {"rle24-cross-rows.tga"}, 1, "",
       "rle24-cross-rows.tga: 5 x 3, 3 channels: not an RGBA texture that fits the atlas\n"},
      {FIXTURES, {"raw15-cmap15.tga"}, 1, "", "raw15-cmap15.tga: " + UNSUPPORTED + "\n"},
  });
}

TEST(Examples, write_texture) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  // 18 header bytes, 16 x 8 pixels of 4 bytes and the 26-byte footer. Written twice: the second replaces the first.
  const std::string written = "texture.tga: reads back the same\nraw in memory: 556 bytes, reads back the same\n";
  ExpectRuns("write_texture", {
      {scratch.path, {"texture.tga"}, 0, written, ""},
      {scratch.path, {"texture.tga"}, 0, written, ""},
      {scratch.path, {"missing/texture.tga"}, 1, "", "missing/texture.tga: No such file or directory\n"},
  });
  // The viewer takes the file: run-length rows come back reversed, so its first pixel is the picture's
  // bottom-left, in the checkerboard's white square (the top-left one is blue).
  ExpectRuns("viewer_reader", {
      {scratch.path, {"texture.tga"}, 0, "texture.tga: 16 x 8, 4 bytes per pixel, first pixel 255 255 255 255\n", ""},
  });
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(scratch.path), fs::directory_iterator()),
            std::vector<fs::path>{scratch.path / "texture.tga"});
}

TEST(Examples, viewer_reader) {
  const FolderOf scratch({
      {"old.tga", WithoutFooter(SAMPLE / "texture.tga")},
      {"16-bit.tga", MakeTgaFile({.width = 3, .height = 2, .depth = 16}, Bytes(12))},
  });
  ASSERT_TRUE(scratch.written);
  ExpectRuns("viewer_reader", {
      {SAMPLE, {"texture.tga"}, 0, "texture.tga: 128 x 128, 3 bytes per pixel, first pixel 210 40 40\n", ""},
      // Run-length rows come back reversed: the first pixel is the last row's, the run of 128.
      {FIXTURES, {"rle24-cross-rows.tga"}, 0,
       "rle24-cross-rows.tga: 5 x 3, 3 bytes per pixel, first pixel 15 14 13\n", ""},
      // Colour maps are skipped: the index, 2, of the last row.
      {FIXTURES, {"cmap8-rle-id.tga"}, 0, "cmap8-rle-id.tga: 4 x 4, 1 byte per pixel, first pixel 2\n", ""},
      // Refused: no footer, 16-bit pixels, no file; what the header gave before the reader stopped.
      {scratch.path, {"old.tga"}, 1, "", "old.tga: " + NOT_LOADED + "0 x 0, 0 bytes per pixel)\n"},
      {scratch.path, {"16-bit.tga"}, 1, "", "16-bit.tga: " + NOT_LOADED + "3 x 2, 2 bytes per pixel)\n"},
      {scratch.path, {"missing.tga"}, 1, "", "missing.tga: " + NOT_LOADED + "0 x 0, 0 bytes per pixel)\n"},
  });
}

// What a program may be given by mistake: a folder, a FIFO no one writes, a device that never ends and a
// file that grows while it is read. Each program ends on them with exit status 1 and a message (a program
// that reads the file itself reads at most a bounded size), and none waits or reads forever. folder_headers
// takes a folder, and write_texture writes a growing file over as it would any other.
TEST(Examples, EveryExampleEndsOnWhatIsNoTexture) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const fs::path fifo = scratch.path / "fifo.tga";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = scratch.path / "folder.tga";
  ASSERT_TRUE(fs::create_directory(folder));
  const fs::path growing = scratch.path / "growing.tga";

  for (const fs::directory_entry& entry : fs::directory_iterator(MORVANE_EXAMPLES_SOURCE)) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string name = entry.path().stem().string();
    std::vector<std::pair<std::string, fs::path>> given = {{"a FIFO", fifo}, {"/dev/zero", "/dev/zero"}};
    if (name != "folder_headers") given.emplace_back("a folder", folder);
    if (name != "write_texture") given.emplace_back("a growing file", growing);
    for (const auto& [what, path] : given) {
      SCOPED_TRACE(name + " on " + what);
      // Zeros appended as fast as they go while the program runs, up to 80 MiB.
      std::atomic<bool> done{false};
      std::thread writer;
      if (path == growing) {
        const int file = open(growing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        writer = std::thread([file, &done] {
          const std::vector<char> zeros(std::size_t(64) << 10);
          for (std::size_t written = 0; !done && written < (std::size_t(80) << 20); written += zeros.size()) {
            if (write(file, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) break;
          }
          close(file);
        });
      }
      const Outcome outcome = RunExample(name, scratch.path, {path.string()});
      done = true;
      if (writer.joinable()) writer.join();
      EXPECT_EQ(outcome.exitCode, 1);
      // The message names what it was given, on a line of its own.
      const std::string said = outcome.err.empty() ? outcome.out : outcome.err;
      EXPECT_NE(said.find(path.string() + ": "), std::string::npos) << said;
      EXPECT_TRUE(!said.empty() && said.back() == '\n') << said;
      fs::remove(growing);
    }
  }
}

// Each program in examples/ has its test above, under its own name, and is built.
TEST(Examples, EveryExampleIsRun) {
  std::set<std::string> tested;
  const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
  for (int suite = 0; suite < tests.total_test_suite_count(); ++suite) {
    const testing::TestSuite& s = *tests.GetTestSuite(suite);
    if (std::string(s.name()) != "Examples") continue;
    for (int test = 0; test < s.total_test_count(); ++test) tested.insert(s.GetTestInfo(test)->name());
  }
  int examples = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(MORVANE_EXAMPLES_SOURCE)) {
    if (entry.path().extension() != ".cpp") continue;
    ++examples;
    const std::string name = entry.path().stem().string();
    EXPECT_TRUE(tested.count(name)) << "examples/" << name << ".cpp has no TEST(Examples, " << name << ")";
    EXPECT_TRUE(fs::exists(fs::path(MORVANE_EXAMPLES_BUILD) / ("morvane_example_" + name))) << name << " is not built";
  }
  EXPECT_GE(examples, 6);
}

}  // namespace
