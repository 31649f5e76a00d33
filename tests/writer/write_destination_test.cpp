// Writing by path to what is already there: anything but a regular file is left alone, symbolic links are
// written through, a replaced file keeps its mode and owner, and a write killed part way leaves the old file
// and nothing else. Opening never gives the process a controlling terminal.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image/tga.h"
#include "image/tga_reader.h"
#include "image/tga_write.h"
#include "tests/support/file_contents.h"
#include "tests/support/scratch_folder.h"

namespace {

using morvane::TgaPixels;
using morvane::TgaWriteOptions;
using morvane::TgaWriteStatus;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const Bytes OLD = {'o', 'l', 'd'};

// A small RGB picture of distinct pixels.
struct Small {
  Bytes bytes = Bytes(5 * 3 * 3);
  TgaPixels pixels;
  Small() {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    pixels = {bytes.data(), 5, 3, 3, 15, morvane::TgaRowOrder::TopFirst};
  }
  Bytes File() const {
    Bytes file;
    EXPECT_EQ(morvane::WriteTga(file, pixels), TgaWriteStatus::Ok);
    return file;
  }
};

// Writes by path, for as long as this lives, as on a file system with no files without a name (`named`) or
// as this one does.
class TemporaryKind {
 public:
  explicit TemporaryKind(bool named) { morvane::detail::UseNamedTemporaries(named); }
  ~TemporaryKind() { morvane::detail::UseNamedTemporaries(false); }
  TemporaryKind(const TemporaryKind&) = delete;
  TemporaryKind& operator=(const TemporaryKind&) = delete;
};

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool MakeSocket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool made = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return made;
}

TEST(WriteTgaPath, LeavesWhatIsNotARegularFileAsItWas) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const Small small;
  const fs::path& s = scratch.path;
  ASSERT_EQ(mkdir((s / "folder.tga").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((s / "fifo.tga").c_str(), 0644), 0);
  ASSERT_TRUE(MakeSocket(s / "socket.tga"));
  // A device node of the folder's own where this process may make one; /dev/null through a link always.
  const bool device = mknod((s / "null.tga").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  fs::create_symlink("/dev/null", s / "to-dev-null.tga");
  fs::create_symlink("fifo.tga", s / "to-fifo.tga");
  fs::create_symlink(s / "folder.tga", s / "to-folder.tga");
  const std::vector<std::string> before = Names(s);

  struct Case {
    const char* name;
    int error;
  };
  for (const bool named : {false, true}) {
  const TemporaryKind kind(named);
  for (const Case& c : {Case{"folder.tga", EISDIR}, Case{"folder.tga/", EISDIR}, Case{"fifo.tga", EEXIST},
                        Case{"socket.tga", EEXIST}, Case{"null.tga", EEXIST}, Case{"to-dev-null.tga", EEXIST},
                        Case{"to-fifo.tga", EEXIST}, Case{"to-folder.tga", EISDIR}}) {
    if (!device && std::strcmp(c.name, "null.tga") == 0) continue;
    SCOPED_TRACE(std::string(c.name) + (named ? ", named temporary" : ""));
    const fs::path path = s / c.name;
    struct stat was {};
    ASSERT_EQ(lstat(path.c_str(), &was), 0);
    errno = 0;
    EXPECT_EQ(morvane::WriteTga(path.c_str(), small.pixels), TgaWriteStatus::CannotWrite);
    EXPECT_EQ(errno, c.error);
    struct stat now {};
    ASSERT_EQ(lstat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(Names(s), before);
  }
  }
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
  EXPECT_TRUE(fs::is_empty(s / "folder.tga"));
}

TEST(WriteTgaPath, WritesThroughSymbolicLinks) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const Small small;
  const fs::path& s = scratch.path;
  fs::create_directory(s / "sub");
  ASSERT_FALSE(scratch.Write("sub/target.tga", OLD).empty());
  ASSERT_EQ(chmod((s / "sub" / "target.tga").c_str(), 0640), 0);
  // A relative link in another folder, a chain of two, and a link to a file not there yet.
  fs::create_directory(s / "links");
  fs::create_symlink("../sub/target.tga", s / "links" / "relative.tga");
  fs::create_symlink("links/relative.tga", s / "chain.tga");
  fs::create_symlink("sub/created.tga", s / "dangling.tga");
  fs::create_symlink("loop-b.tga", s / "loop-a.tga");
  fs::create_symlink("loop-a.tga", s / "loop-b.tga");

  for (const char* name : {"links/relative.tga", "chain.tga", "links/relative.tga "}) {
    SCOPED_TRACE(name);
    // The last with a named temporary, which goes beside the file the links lead to.
    const TemporaryKind kind(name[std::strlen(name) - 1] == ' ');
    const std::string link = std::string(name).substr(0, std::string(name).find(' '));
    ASSERT_FALSE(scratch.Write("sub/target.tga", OLD).empty());
    EXPECT_EQ(morvane::WriteTga((s / link).c_str(), small.pixels), TgaWriteStatus::Ok);
    EXPECT_TRUE(fs::is_symlink(s / link));
    EXPECT_EQ(ReadFileBytes(s / "sub" / "target.tga"), small.File());
    struct stat status {};
    ASSERT_EQ(stat((s / "sub" / "target.tga").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
  }
  EXPECT_EQ(fs::read_symlink(s / "links" / "relative.tga"), "../sub/target.tga");
  EXPECT_EQ(fs::read_symlink(s / "chain.tga"), "links/relative.tga");

  EXPECT_EQ(morvane::WriteTga((s / "dangling.tga").c_str(), small.pixels), TgaWriteStatus::Ok);
  EXPECT_TRUE(fs::is_symlink(s / "dangling.tga"));
  EXPECT_EQ(ReadFileBytes(s / "sub" / "created.tga"), small.File());

  errno = 0;
  EXPECT_EQ(morvane::WriteTga((s / "loop-a.tga").c_str(), small.pixels), TgaWriteStatus::CannotWrite);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(Names(s), (std::vector<std::string>{"chain.tga", "dangling.tga", "links", "loop-a.tga", "loop-b.tga", "sub"}));
  EXPECT_EQ(Names(s / "sub"), (std::vector<std::string>{"created.tga", "target.tga"}));
}

TEST(WriteTgaPath, KeepsTheReplacedFilesModeAndOwner) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const Small small;
  const fs::path path = scratch.path / "texture.tga";
  // Whatever the umask says: it is for new files.
  const mode_t mask = umask(077);
  for (const mode_t mode : {0600u, 0640u, 0604u, 0755u, 0444u, 02755u, 0660u}) {
    SCOPED_TRACE(mode);
    // The last with a named temporary.
    const TemporaryKind kind(mode == 0660u);
    ASSERT_FALSE(scratch.Write("texture.tga", OLD).empty());
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    // A process that may not write a read-only file is refused it (see below); root may.
    if ((mode & 0200) == 0 && geteuid() != 0) continue;
    EXPECT_EQ(morvane::WriteTga(path.c_str(), small.pixels), TgaWriteStatus::Ok);
    EXPECT_EQ(ReadFileBytes(path), small.File());
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
  }
  umask(mask);
  if (geteuid() == 0) {
    // Root keeps another user's owner and group, and the set-user-ID bit that goes with them.
    ASSERT_FALSE(scratch.Write("texture.tga", OLD).empty());
    ASSERT_EQ(chown(path.c_str(), 65534, 65533), 0);
    ASSERT_EQ(chmod(path.c_str(), 04750), 0);
    EXPECT_EQ(morvane::WriteTga(path.c_str(), small.pixels), TgaWriteStatus::Ok);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65533u);
    EXPECT_EQ(status.st_mode & 07777, 04750u);
  }
  EXPECT_EQ(Names(scratch.path), std::vector<std::string>{"texture.tga"});
}

// Runs `body` in a child as a user other than root (nobody, where this process is root) and returns whether
// it exited 0.
template <typename Body>
bool AsOrdinaryUser(const fs::path& folder, Body body) {
  if (geteuid() == 0 && chown(folder.c_str(), 65534, 65534) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file its owner made read-only is not replaced by a process that may not write it, as cp would not.
TEST(WriteTgaPath, LeavesAReadOnlyFileToOneWhoMayNotWriteIt) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const Small small;
  const fs::path path = scratch.path / "texture.tga";
  EXPECT_TRUE(AsOrdinaryUser(scratch.path, [&] {
    if (scratch.Write("texture.tga", OLD).empty() || chmod(path.c_str(), 0444) != 0) return false;
    errno = 0;
    const bool refused = morvane::WriteTga(path.c_str(), small.pixels) == TgaWriteStatus::CannotWrite && errno == EACCES;
    struct stat status {};
    return refused && ReadFileBytes(path) == OLD && stat(path.c_str(), &status) == 0 && (status.st_mode & 07777) == 0444 &&
           Names(scratch.path) == std::vector<std::string>{"texture.tga"};
  }));
}

// How far process `pid` has written the file open on its descriptor `fd`, when that file lies in `folder`
// (names that no longer or not yet exist included): its offset, and its size (which space set aside for it
// can make whole at once). False for any other descriptor.
bool WritingIn(pid_t pid, const std::string& fd, const std::string& folder, long long& offset, long long& size) {
  const std::string entry = "/proc/" + std::to_string(pid) + "/fd/" + fd;
  char target[4096];
  const ssize_t length = readlink(entry.c_str(), target, sizeof target - 1);
  if (length <= 0 || std::string(target, static_cast<std::size_t>(length)).rfind(folder + "/", 0) != 0) return false;
  struct stat status {};
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  std::string key;
  if (stat(entry.c_str(), &status) != 0 || !(info >> key >> offset) || key != "pos:") return false;
  size = static_cast<long long>(status.st_size);
  return true;
}

// A write ended while its file is part written (written neither not at all nor to its end) leaves the old
// file as it was and no other: killed, where the file has no name until complete; ended by SIGINT, SIGTERM
// or SIGHUP in a program that removes its temporaries, where it has one.
TEST(WriteTgaPath, AWriteEndedPartWayLeavesTheOldFileAndNothingElse) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const fs::path path = scratch.path / "texture.tga";
  // 64 MiB of raw pixels: long enough to be caught part way.
  Bytes bytes(std::size_t(4096) * 4096 * 4, 0x5A);
  const TgaPixels pixels{bytes.data(), 4096, 4096, 4, 4096 * 4, morvane::TgaRowOrder::TopFirst};
  const std::string folder = fs::canonical(scratch.path).string();
  struct Case {
    int signal;
    bool named;
  };
  for (const Case c : {Case{SIGKILL, false}, Case{SIGTERM, false}, Case{SIGTERM, true}, Case{SIGINT, true},
                       Case{SIGHUP, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.named ? ", named temporary" : ""));
    int ended = 0;
    for (int attempt = 0; attempt < 20 && ended == 0; ++attempt) {
      ASSERT_FALSE(scratch.Write("texture.tga", OLD).empty());
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        morvane::detail::UseNamedTemporaries(c.named);
        // As a program started with the signal's default action (a test run under nohup ignores SIGHUP).
        std::signal(c.signal, SIG_DFL);
        if (c.signal != SIGKILL) morvane::detail::RemoveWriteTemporariesOnSignals();
        _exit(morvane::WriteTga(path.c_str(), pixels, TgaWriteOptions{false}) == TgaWriteStatus::Ok ? 0 : 1);
      }
      bool caught = false;
      bool exited = false;
      int status = 0;
      const auto start = std::chrono::steady_clock::now();
      while (!caught && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        exited = waitpid(child, &status, WNOHANG) == child;
        if (exited) break;
        const std::string fds = "/proc/" + std::to_string(child) + "/fd";
        if (DIR* listing = opendir(fds.c_str())) {
          while (const dirent* entry = readdir(listing)) {
            long long offset = 0;
            long long size = 0;
            if (WritingIn(child, entry->d_name, folder, offset, size) && offset > 0 && offset < size) caught = true;
          }
          closedir(listing);
        }
        if (caught) kill(child, c.signal);
      }
      if (!exited) {
        ASSERT_EQ(waitpid(child, &status, 0), child);
      }
      if (!caught) continue;
      ++ended;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
      EXPECT_EQ(ReadFileBytes(path), OLD);
      EXPECT_EQ(Names(scratch.path), std::vector<std::string>{"texture.tga"});
    }
    EXPECT_GT(ended, 0) << "no write was caught part way";
  }
}

// In a new session, without a controlling terminal: opening a terminal's device to read or write a picture
// must not make it the session's controlling terminal.
TEST(OpeningFiles, NeverMakesATerminalTheControllingTerminal) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setsid() < 0) _exit(100);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(101);
    const char* terminal = ptsname(master);
    if (terminal == nullptr) _exit(102);
    const auto hasTerminal = [] {
      const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY);
      if (tty >= 0) close(tty);
      return tty >= 0;
    };
    if (hasTerminal()) _exit(103);
    std::uint8_t out[16];
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::int8_t bytesPerPixel = 0;
    const Small small;
    // Each opening in turn; the exit status names the first that took the terminal.
    const std::vector<std::function<void()>> openings = {
        [&] { (void)morvane::ReadTgaHeader(terminal); },
        [&] { (void)morvane::ReadTga(terminal); },
        [&] { (void)morvane::ReadTgaInto(terminal, {}, out, sizeof out); },
        [&] { (void)ReadTgaInfo(terminal, width, height, bytesPerPixel); },
        [&] { (void)ReadTgaImage(terminal, width, height, bytesPerPixel); },
        [&] { (void)morvane::WriteTga(terminal, small.pixels); },
    };
    for (std::size_t i = 0; i < openings.size(); ++i) {
      openings[i]();
      if (hasTerminal()) _exit(static_cast<int>(i + 1));
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "opening " << WEXITSTATUS(status) << " took the terminal (0: none; 100+: set-up)";
}

}  // namespace
