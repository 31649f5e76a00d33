// Every block of pixels the image code allocates: the zero-filled ones of AllocatePixelBuffer (pixel_buffer.h)
// and the output blocks the readers fill (pixel_memory.h).

#include "image/pixel_memory.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

// Defined by the build where it found valgrind's header: memcheck is then told which pages the kernel made
// zero, which it cannot know by itself and would take for uninitialised memory. Without it there are simply
// no client requests.
#if defined(MORVANE_MEMCHECK)
#include <valgrind/memcheck.h>
#endif
// MemorySanitizer cannot see it either, and is told the same where the code is built under it.
#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define MORVANE_MSAN 1
#include <sanitizer/msan_interface.h>
#endif
#endif

namespace {

using morvane::detail::ByteRange;
using morvane::detail::OutputBlock;
using morvane::detail::RELEASE_BYTES;

// Set once pages given back have been seen not to come back as zeros (a sandbox or emulator that refuses
// or ignores the advice): from then on, blocks that will stay mostly unfilled come cleared from calloc, so
// that they need no copy afterwards.
std::atomic<bool> ReleaseFails{false};

bool CanReleasePages() {
#if defined(__linux__) && defined(MADV_DONTNEED)
  return !ReleaseFails.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

std::uintptr_t PageSize() {
#if defined(__linux__)
  static const std::uintptr_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? std::uintptr_t(page) : std::uintptr_t(4096);
  }();
  return size;
#else
  return 4096;
#endif
}

// Gives whole pages back to the kernel, which maps zero pages on the next touch. False when they do not
// come back as zeros: the memory is not private and anonymous, or the advice fails or is ignored.
bool ReleasePages(std::uint8_t* first, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  // A mark on the first page, which must read as zero once the pages have gone back.
  volatile std::uint8_t* const probe = first;
  *probe = 1;
  if (::madvise(first, bytes, MADV_DONTNEED) != 0 || *probe != 0) {
    ReleaseFails.store(true, std::memory_order_relaxed);
    return false;
  }
#if defined(MORVANE_MEMCHECK)
  VALGRIND_MAKE_MEM_DEFINED(first, bytes);
#endif
#if defined(MORVANE_MSAN)
  __msan_unpoison(first, bytes);
#endif
  return true;
#else
  (void)first;
  (void)bytes;
  return false;
#endif
}

// Zero-fills `bytes` at `at`: large ranges by giving their whole pages back, writing only the partial
// pages at both ends. False when the pages could not be given back.
bool ClearRange(std::uint8_t* at, std::size_t bytes) {
  const std::uintptr_t page = PageSize();
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + bytes) & ~(page - 1);
  if (last <= first || last - first < RELEASE_BYTES) {
    std::memset(at, 0, bytes);
    return true;
  }
  if (!ReleasePages(reinterpret_cast<std::uint8_t*>(first), last - first)) return false;
  std::memset(at, 0, first - start);
  std::memset(reinterpret_cast<std::uint8_t*>(last), 0, start + bytes - last);
  return true;
}

// Replaces `block` by a block that calloc zero-filled, with the bytes outside `unfilled` copied over.
bool CopyToClearedBlock(PixelBuffer& block, std::size_t size, std::span<const ByteRange> unfilled) {
  std::size_t filled = size;
  for (const ByteRange& range : unfilled) filled -= static_cast<std::size_t>(range.end - range.begin);
  // Nothing to keep: the old block goes first, so both need not fit at once.
  if (filled == 0) block.reset();
  PixelBuffer cleared(static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(size, 1), 1)));
  if (cleared && block) {
    std::size_t kept = 0;
    for (const ByteRange& range : unfilled) {
      if (range.begin == range.end) continue;
      std::memcpy(cleared.get() + kept, block.get() + kept, static_cast<std::size_t>(range.begin) - kept);
      kept = static_cast<std::size_t>(range.end);
    }
    std::memcpy(cleared.get() + kept, block.get() + kept, size - kept);
  }
  block = std::move(cleared);
  return block != nullptr;
}

#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
// Whether this system gives huge pages to a block only when asked (the usual setting): where it gives them
// to every block, asking adds nothing, and where it never does, nothing either.
bool HugePagesOnAdvice() {
  static const bool onAdvice = [] {
    const int setting = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (setting < 0) return false;
    char line[128] = {};
    const ::ssize_t read = ::read(setting, line, sizeof line - 1);
    ::close(setting);
    return read > 0 && std::strstr(line, "[madvise]") != nullptr;
  }();
  return onAdvice;
}
#endif

std::size_t BlockBytes(std::uint64_t size) { return std::max<std::size_t>(static_cast<std::size_t>(size), 1); }

}  // namespace

morvane::detail::HugePageAdvice::HugePageAdvice(std::uint8_t* block, std::uint64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  // Faulting in a fresh 4 KiB page costs more than filling it; large outputs ask for 2 MiB pages instead.
  constexpr std::uintptr_t HUGE_PAGE_SIZE = std::uintptr_t(2) << 20;
  if (block == nullptr || size < 2 * HUGE_PAGE_SIZE || !HugePagesOnAdvice()) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
  const std::uintptr_t last = (start + static_cast<std::uintptr_t>(size)) & ~(HUGE_PAGE_SIZE - 1);
  if (last <= first || ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) != 0) return;
  first_ = reinterpret_cast<std::uint8_t*>(first);
  bytes_ = last - first;
#else
  (void)block;
  (void)size;
#endif
}

morvane::detail::HugePageAdvice::HugePageAdvice(HugePageAdvice&& other) noexcept
    : first_(std::exchange(other.first_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

morvane::detail::HugePageAdvice& morvane::detail::HugePageAdvice::operator=(HugePageAdvice&& other) noexcept {
  if (this != &other) {
    Withdraw();
    first_ = std::exchange(other.first_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

morvane::detail::HugePageAdvice::~HugePageAdvice() { Withdraw(); }

// Where huge pages come only on advice, pages advised against get none either: the addresses are left as
// they were before, and the huge pages already faulted in stay with the block.
void morvane::detail::HugePageAdvice::Withdraw() noexcept {
#if defined(__linux__) && defined(MADV_NOHUGEPAGE)
  if (bytes_ != 0) ::madvise(first_, static_cast<std::size_t>(bytes_), MADV_NOHUGEPAGE);
#endif
  first_ = nullptr;
  bytes_ = 0;
}

PixelBuffer morvane::detail::AllocateUnclearedPixelBuffer(std::uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max()) return nullptr;
  return PixelBuffer(static_cast<std::uint8_t*>(std::malloc(BlockBytes(size))));
}

OutputBlock morvane::detail::AllocateOutputBlock(std::uint64_t size, std::uint64_t fillable) {
  if (size > std::numeric_limits<std::size_t>::max()) return {};
  // Whether a block comes back fresh from the allocator only the allocator knows, and it tells only
  // through calloc. A block its data cannot nearly fill is taken from calloc where its unfilled pages
  // cannot be given back afterwards; where they can, malloc serves it, and the pages that recycled memory
  // brings are given back rather than written, so the claim costs neither time nor resident memory.
  const bool mostlyUnfilled = fillable < size && size - fillable >= RELEASE_BYTES;
  if (mostlyUnfilled && !CanReleasePages()) {
    return {PixelBuffer(static_cast<std::uint8_t*>(std::calloc(BlockBytes(size), 1))), true, {}};
  }
  OutputBlock block{AllocateUnclearedPixelBuffer(size), false, {}};
  // A block its data leaves mostly unfilled gets no huge pages, which would make the few bytes written
  // resident 2 MiB at a time.
  if (!mostlyUnfilled) block.advice = HugePageAdvice(block.pixels.get(), size);
  return block;
}

bool morvane::detail::ClearUnfilledBytes(OutputBlock& block, std::uint64_t size, std::span<const ByteRange> unfilled) {
  if (block.zeroed) return true;
  bool cleared = true;
  for (const ByteRange& range : unfilled) {
    if (range.begin == range.end) continue;
    cleared = cleared && ClearRange(block.pixels.get() + range.begin, static_cast<std::size_t>(range.end - range.begin));
  }
  return cleared || CopyToClearedBlock(block.pixels, static_cast<std::size_t>(size), unfilled);
}

morvane::PixelBuffer morvane::AllocatePixelBuffer(std::uint64_t size) {
  // Small blocks are cleared by calloc: clearing a recycled block that small costs little.
  if (size < RELEASE_BYTES) {
    return PixelBuffer(static_cast<std::uint8_t*>(std::calloc(BlockBytes(size), 1)));
  }
  morvane::detail::OutputBlock block = morvane::detail::AllocateOutputBlock(size, 0);
  const ByteRange whole{0, size};
  if (!block.pixels || !morvane::detail::ClearUnfilledBytes(block, size, {&whole, 1})) return nullptr;
  return std::move(block.pixels);
}
