// The writer's entries: a file written whole, given its name only once complete (renamed over the path),
// or the same bytes appended to a vector.

#include "image/tga_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "image/tga.h"
#include "image/tga_encoder.h"

#if !defined(O_CLOEXEC)
#define O_CLOEXEC 0
#endif
#if !defined(O_NOCTTY)
#define O_NOCTTY 0
#endif
#if !defined(O_BINARY)
#define O_BINARY 0
#endif
#if defined(_WIN32)
#define MORVANE_WRITE_WINDOWS 1
#endif
#if defined(__linux__) && defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
#define MORVANE_UNNAMED_FILES 1
#endif

namespace morvane {

namespace {

class VectorSink final : public detail::TgaByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  bool Put(const std::uint8_t* bytes, std::size_t size) override {
    out_.insert(out_.end(), bytes, bytes + size);
    return true;
  }

 private:
  std::vector<std::uint8_t>& out_;
};

class FileSink final : public detail::TgaByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool Put(const std::uint8_t* bytes, std::size_t size) override {
    while (size > 0) {
      const auto written = ::write(fd_, bytes, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (written == 0) errno = ENOSPC;
        return false;
      }
      bytes += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

 private:
  int fd_;
};

// The folder part of `path`, with its separator ("" for a bare name), where the temporary file goes.
std::string FolderOf(const std::string& path) {
#if defined(MORVANE_WRITE_WINDOWS)
  const auto slash = path.find_last_of("/\\");
#else
  const auto slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name beside `path` that is unlikely to be taken: the creator still makes it exclusively.
std::string NameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned long long mixed = (now * 0x9E3779B97F4A7C15ull) ^ (static_cast<unsigned long long>(::getpid()) << 20) ^
                                   counter.fetch_add(1, std::memory_order_relaxed);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tga-%012llx.tmp", mixed & 0xFFFFFFFFFFFFull);
  return FolderOf(path) + suffix;
}

// The temporaries that have a name at the moment, for RemoveWriteTemporaries. A slot is free, being
// filled by a writer, named (its path complete), or taken by the remover (which never gives it back: the
// process is ending).
enum SlotState : int { SLOT_FREE, SLOT_FILLING, SLOT_NAMED, SLOT_REMOVING };
struct NamedSlot {
  std::atomic<int> state{SLOT_FREE};
  char path[PATH_MAX] = {};
};
constexpr int NAMED_SLOTS = 16;
NamedSlot namedSlots[NAMED_SLOTS];

// Set by tests: no files without a name.
std::atomic<bool> namedOnly{false};

// The slot `name` is kept in, or -1 when none is free or the name is too long (it is then not removed).
int KeepName(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int slot = 0; slot < NAMED_SLOTS; ++slot) {
    int expected = SLOT_FREE;
    if (namedSlots[slot].state.compare_exchange_strong(expected, SLOT_FILLING)) {
      std::memcpy(namedSlots[slot].path, name.c_str(), name.size() + 1);
      namedSlots[slot].state.store(SLOT_NAMED, std::memory_order_release);
      return slot;
    }
  }
  return -1;
}

void ForgetName(int slot) {
  if (slot < 0) return;
  int expected = SLOT_NAMED;
  namedSlots[slot].state.compare_exchange_strong(expected, SLOT_FREE);
}

#if !defined(MORVANE_WRITE_WINDOWS)
// SIGINT, SIGTERM and SIGHUP held back while a temporary gets or loses its name, so a program that removes
// its temporaries when they come never misses one, and one that dies of them dies after the rename.
class NamingSignalsHeld {
 public:
  NamingSignalsHeld() {
    sigset_t naming;
    sigemptyset(&naming);
    sigaddset(&naming, SIGINT);
    sigaddset(&naming, SIGTERM);
    sigaddset(&naming, SIGHUP);
    held_ = ::pthread_sigmask(SIG_BLOCK, &naming, &before_) == 0;
  }
  ~NamingSignalsHeld() {
    const int error = errno;
    if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    errno = error;
  }
  NamingSignalsHeld(const NamingSignalsHeld&) = delete;
  NamingSignalsHeld& operator=(const NamingSignalsHeld&) = delete;

 private:
  sigset_t before_;
  bool held_ = false;
};
#else
// No such signals to hold.
struct NamingSignalsHeld {
  NamingSignalsHeld() {}
  ~NamingSignalsHeld() {}
};
#endif

// What a write to a path replaces or creates.
struct Destination {
  std::string path;   // the path given, or the file its symbolic links lead to
  bool exists = false;
  struct stat status {};  // of the file replaced, when it exists
};

#if !defined(MORVANE_WRITE_WINDOWS)
// Follows `path` through symbolic links to the name the last of them gives, as opening it would; the name
// need not exist (a dangling link's file is created). False with errno set (ELOOP for a loop).
bool FollowLinks(std::string& path) {
  constexpr int MAX_LINKS = 40;
  for (int links = 0; links <= MAX_LINKS; ++links) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) + 64, '\0');
    while (true) {
      const ::ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0) return false;
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      target.resize(target.size() * 2);
    }
    path = !target.empty() && target[0] == '/' ? target : FolderOf(path) + target;
  }
  errno = ELOOP;
  return false;
}
#endif

// The errno that refuses what stands at `destination` now, or 0 when a regular file or nothing does: a
// directory (EISDIR) or anything else that is not a regular file (EEXIST) is never replaced.
int RefuseNonFile(Destination& destination) {
  destination.exists = false;
#if !defined(MORVANE_WRITE_WINDOWS)
  if (::lstat(destination.path.c_str(), &destination.status) != 0) return errno == ENOENT ? 0 : errno;
#else
  if (::stat(destination.path.c_str(), &destination.status) != 0) return errno == ENOENT ? 0 : errno;
#endif
  destination.exists = true;
  if (S_ISDIR(destination.status.st_mode)) return EISDIR;
  if (!S_ISREG(destination.status.st_mode)) return EEXIST;
  return 0;
}

// Where a write to `path` lands, or the errno that refuses it. A file that this process may not write is
// left alone, as cp leaves it: its owner made it read-only, and the folder's permission to replace it does
// not say otherwise.
int InspectDestination(const char* path, Destination& destination) {
  destination.path = path;
#if !defined(MORVANE_WRITE_WINDOWS)
  if (!FollowLinks(destination.path)) return errno;
#endif
  if (const int refused = RefuseNonFile(destination)) return refused;
#if !defined(MORVANE_WRITE_WINDOWS)
  if (destination.exists && ::faccessat(AT_FDCWD, destination.path.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM)) {
    return EACCES;
  }
#endif
  return 0;
}

// The file the bytes go to until it is put in place: without a name where the system can (a process killed
// while it writes then leaves nothing behind), otherwise under a name beside the destination.
struct Temporary {
  int fd = -1;
  std::string name;  // empty while it has none
  int slot = -1;     // where RemoveWriteTemporaries finds the name

  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  // What is still here was not put in place: its name is removed and the file closed.
  ~Temporary() { Discard(); }

  void Discard() {
    const int error = errno;
    if (!name.empty()) {
      const NamingSignalsHeld held;
      ::unlink(name.c_str());
      ForgetName(slot);
      name.clear();
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
    errno = error;
  }
};

#if defined(MORVANE_UNNAMED_FILES)
// Whether a file without a name can be given one: linking the descriptor itself takes a privilege most
// processes lack, so they link its entry under /proc, which a chroot may not have.
bool UnnamedFilesLinkable() {
  static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
  return linkable;
}

// Gives the unnamed file `fd` the name `name`; false with errno set (EEXIST when the name is taken).
bool LinkUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  char entry[40];
  std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, entry, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}
#endif

// Opens the temporary for `destination`. A file that replaces another is made readable by its owner alone
// until it has the old one's mode; a new one has the mode the umask gives. False with errno set.
bool OpenTemporary(const Destination& destination, Temporary& temporary) {
  const mode_t mode = destination.exists ? 0600 : 0666;
#if defined(MORVANE_UNNAMED_FILES)
  if (!namedOnly.load(std::memory_order_relaxed) && UnnamedFilesLinkable()) {
    const std::string folder = FolderOf(destination.path);
    temporary.fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, mode);
    if (temporary.fd >= 0) return true;
    // Systems and file systems without unnamed files: a name from the start.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = NameBeside(destination.path);
    const NamingSignalsHeld held;
    // Exclusively: an existing file or a link planted under the name is never followed or reused.
    temporary.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_BINARY, mode);
    if (temporary.fd >= 0) {
      temporary.slot = KeepName(name);
      temporary.name = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Gives the file the replaced one's permission bits and, where this process may set them, its owner and
// group; the set-user-ID, set-group-ID and sticky bits only go with the owner and group they came with.
bool KeepOwnerAndMode(int fd, const Destination& destination) {
#if !defined(MORVANE_WRITE_WINDOWS)
  if (!destination.exists) return true;
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  const uid_t owner = destination.status.st_uid;
  const gid_t group = destination.status.st_gid;
  bool same = now.st_uid == owner && now.st_gid == group;
  if (!same) {
    same = ::fchown(fd, owner, group) == 0;
    if (!same && now.st_gid != group) (void)::fchown(fd, static_cast<uid_t>(-1), group);
  }
  return ::fchmod(fd, destination.status.st_mode & (same ? 07777 : 0777)) == 0;
#else
  (void)fd;
  (void)destination;
  return true;
#endif
}

// Replaces `path` with `from` in one step, also on Windows, where rename() refuses an existing `path`.
// False with errno set otherwise, also when the paths find no memory.
bool RenameOver(const std::string& from, const std::string& path) {
  std::error_code error;
  try {
    std::filesystem::rename(from, path, error);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  if (error) errno = error.value() != 0 ? error.value() : EIO;
  return !error;
}

// Puts the complete file in place of `destination`, unless something other than a regular file has come
// there meanwhile. The file is closed first: a file system that reports write errors only then keeps the
// old file. False with errno set; the temporary is then the caller's to discard.
bool PutInPlace(Temporary& temporary, Destination& destination) {
  const NamingSignalsHeld held;
#if defined(MORVANE_UNNAMED_FILES)
  if (temporary.name.empty()) {
    // A new file is linked straight under its name: there is no temporary name at all.
    if (!destination.exists && LinkUnnamed(temporary.fd, destination.path)) {
      const int fd = temporary.fd;
      temporary.fd = -1;
      if (::close(fd) == 0) return true;
      const int error = errno;
      ::unlink(destination.path.c_str());
      errno = error;
      return false;
    }
    if (!destination.exists && errno != EEXIST) return false;
    for (int attempt = 0; temporary.name.empty(); ++attempt) {
      std::string name = NameBeside(destination.path);
      if (LinkUnnamed(temporary.fd, name)) {
        temporary.name = std::move(name);
      } else if (errno != EEXIST || attempt == 100) {
        return false;
      }
    }
  }
#endif
  const int fd = temporary.fd;
  temporary.fd = -1;
  if (::close(fd) != 0) return false;
  if (const int refused = RefuseNonFile(destination)) {
    errno = refused;
    return false;
  }
  if (!RenameOver(temporary.name, destination.path)) return false;
  ForgetName(temporary.slot);
  temporary.name.clear();
  return true;
}

TgaWriteStatus WriteFile(const char* path, const TgaPixels& pixels, const TgaWriteOptions& options) {
  Destination destination;
  if (const int refused = InspectDestination(path, destination)) {
    errno = refused;
    return TgaWriteStatus::CannotWrite;
  }
  Temporary temporary;
  if (!OpenTemporary(destination, temporary)) return TgaWriteStatus::CannotWrite;
#if defined(__linux__)
  // A raw file's size is known before its first byte: the file system then takes its blocks in one step
  // rather than a page at a time as the bytes come. Where it cannot, the writes that follow say why.
  if (!options.runLength) {
    (void)::fallocate(temporary.fd, 0, 0, static_cast<off_t>(detail::MaxTgaFileBytes(pixels, options)));
  }
#endif
  FileSink sink(temporary.fd);
  TgaWriteStatus status = detail::EncodeTga(pixels, options, sink);
  if (status == TgaWriteStatus::Ok &&
      (!KeepOwnerAndMode(temporary.fd, destination) || !PutInPlace(temporary, destination))) {
    status = TgaWriteStatus::CannotWrite;
  }
  return status;
}

}  // namespace

namespace detail {

void RemoveWriteTemporaries() noexcept {
  for (NamedSlot& slot : namedSlots) {
    int expected = SLOT_NAMED;
    if (slot.state.compare_exchange_strong(expected, SLOT_REMOVING)) ::unlink(slot.path);
  }
}

#if !defined(MORVANE_WRITE_WINDOWS)
extern "C" void RemoveWriteTemporariesAndEnd(int signal) {
  RemoveWriteTemporaries();
  // The handler went back to the default as it was called (SA_RESETHAND): the signal, delivered once this
  // returns, ends the program as it would have without it.
  ::raise(signal);
}
#endif

void RemoveWriteTemporariesOnSignals() {
#if !defined(MORVANE_WRITE_WINDOWS)
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction ending {};
    ending.sa_handler = RemoveWriteTemporariesAndEnd;
    ending.sa_flags = SA_RESETHAND;
    sigemptyset(&ending.sa_mask);
    ::sigaction(signal, &ending, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
#endif
}

void UseNamedTemporaries(bool named) { namedOnly.store(named, std::memory_order_relaxed); }

}  // namespace detail

const char* TgaWriteStatusText(TgaWriteStatus status) {
  switch (status) {
    case TgaWriteStatus::Ok: return "The file was written.";
    case TgaWriteStatus::BadPixels: return "The pixels cannot be written: no data, channels not 1 to 4, or rows shorter than their width.";
    case TgaWriteStatus::CannotWrite: return "The file could not be created or written in full.";
    case TgaWriteStatus::OutOfMemory: return "There was not enough memory to write the file.";
    case TgaWriteStatus::BadMetadata: return "The metadata cannot be written: an image ID over 255 bytes, a text longer than its field, or a postage stamp without an extension area.";
  }
  return "Unknown write status.";
}

TgaWriteStatus WriteTga(std::vector<std::uint8_t>& out, const TgaPixels& pixels, const TgaWriteOptions& options) {
  if (!detail::ValidTgaPixels(pixels)) return TgaWriteStatus::BadPixels;
  if (!detail::ValidTgaMetadata(options)) return TgaWriteStatus::BadMetadata;
  const std::size_t before = out.size();
  try {
    // The whole file's room at once: pages the encoding does not reach are never touched.
    out.reserve(before + detail::MaxTgaFileBytes(pixels, options));
    VectorSink sink(out);
    const TgaWriteStatus status = detail::EncodeTga(pixels, options, sink);
    if (status != TgaWriteStatus::Ok) out.resize(before);
    return status;
  } catch (const std::bad_alloc&) {
    out.resize(before);
    return TgaWriteStatus::OutOfMemory;
  } catch (const std::length_error&) {
    out.resize(before);
    return TgaWriteStatus::OutOfMemory;
  }
}

TgaWriteStatus WriteTga(const char* path, const TgaPixels& pixels, const TgaWriteOptions& options) {
  if (!detail::ValidTgaPixels(pixels)) return TgaWriteStatus::BadPixels;
  if (!detail::ValidTgaMetadata(options)) return TgaWriteStatus::BadMetadata;
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return TgaWriteStatus::CannotWrite;
  }
  try {
    return WriteFile(path, pixels, options);
  } catch (const std::bad_alloc&) {
    return TgaWriteStatus::OutOfMemory;
  } catch (const std::length_error&) {
    return TgaWriteStatus::OutOfMemory;
  }
}

}  // namespace morvane
