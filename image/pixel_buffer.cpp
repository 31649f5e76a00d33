#include "image/pixel_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>

#include "image/pixel_memory.h"

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

// Where valgrind's client requests are at hand, memcheck is told which pages the kernel made zero; it
// cannot know that pages given back come back as zeros, and would take them for uninitialised memory.
#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define MORVANE_MEMCHECK 1
#endif
#endif

namespace {

using morvane::detail::ByteRange;

// Unfilled ranges with at least this much in whole pages give them back to the kernel; smaller ones are
// written, which costs about as much as faulting the pages in again.
constexpr std::size_t RELEASE_BYTES = std::size_t(1) << 20;

// AddressSanitizer brings an allocator of its own, whose blocks must not be taken for glibc's.
#if defined(__SANITIZE_ADDRESS__)
#define MORVANE_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANE_OWN_ALLOCATOR 1
#endif
#endif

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

// Whether the block is a mapping of its own, as glibc makes for large blocks: the block starts the
// allocator's alignment past a page boundary and its usable end is the mapping's end; blocks that glibc
// carves from its heap never lie so. glibc unmaps such a block when it is freed and never hands it out
// again, so such a block is fresh, unless the allocator filled it (below).
bool IsOwnMapping(std::uint8_t* block) {
#if defined(__GLIBC__) && !defined(MORVANE_OWN_ALLOCATOR)
#if defined(MORVANE_MEMCHECK)
  // Under valgrind its allocator stands in for glibc's.
  if (RUNNING_ON_VALGRIND) return false;
#endif
  constexpr std::size_t ALIGNMENT = std::max(2 * sizeof(std::size_t), alignof(std::max_align_t));
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t page = PageSize();
  return start % page == ALIGNMENT && (start + ::malloc_usable_size(block)) % page == 0;
#else
  (void)block;
  return false;
#endif
}

// glibc fills every block it hands out, mappings of their own too, where a program asks it to
// (MALLOC_PERTURB_ or M_PERTURB, a debugging aid some test runners turn on). A fresh mapping starts with
// a zero byte and a filled one does not; once a filled one is seen, no mapping is taken for fresh again.
std::atomic<bool> OwnMappingsFilled{false};

// Whether every byte of the block that nobody writes reads as zero.
bool IsFreshMapping(std::uint8_t* block) {
  return !OwnMappingsFilled.load(std::memory_order_relaxed) && IsOwnMapping(block);
}

// Asks for huge pages on the 2 MiB pages that lie wholly inside a block that is a mapping of its own,
// never beyond it: the advice stays with the pages after the block is freed, and in a heap a later small
// block, or the allocator's own bookkeeping, would then fault in 2 MiB.
void AdviseHugePages(std::uint8_t* block, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Faulting in a fresh 4 KiB page costs more than filling it; large outputs ask for 2 MiB pages instead.
  constexpr std::uintptr_t HUGE_PAGE_SIZE = std::uintptr_t(2) << 20;
  if (size < 2 * HUGE_PAGE_SIZE) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
  const std::uintptr_t last = (start + size) & ~(HUGE_PAGE_SIZE - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

// Gives whole pages back to the kernel, which maps zero pages on the next touch. False when they do not
// come back as zeros: the memory is not private and anonymous, or the advice fails or is ignored, as in
// some sandboxes and emulators.
bool ReleasePages(std::uint8_t* first, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  // A mark on the first page, which must read as zero once the pages have gone back.
  volatile std::uint8_t* const probe = first;
  *probe = 1;
  if (::madvise(first, bytes, MADV_DONTNEED) != 0 || *probe != 0) return false;
#if defined(MORVANE_MEMCHECK)
  VALGRIND_MAKE_MEM_DEFINED(first, bytes);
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

// Replaces `block` by a block that calloc zero-filled, with the bytes outside `unfilled` copied over:
// calloc does not write a fresh mapping, and a claim the file cannot fill is never written here.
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

}  // namespace

PixelBuffer morvane::detail::AllocateUnclearedPixelBuffer(std::uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max()) return nullptr;
  const std::size_t bytes = std::max<std::size_t>(static_cast<std::size_t>(size), 1);
  PixelBuffer block(static_cast<std::uint8_t*>(std::malloc(bytes)));
  if (!block || !IsOwnMapping(block.get())) return block;
  if (*static_cast<volatile std::uint8_t*>(block.get()) != 0) OwnMappingsFilled.store(true, std::memory_order_relaxed);
  AdviseHugePages(block.get(), bytes);
  return block;
}

bool morvane::detail::ClearUnfilledBytes(PixelBuffer& block, std::uint64_t size, std::span<const ByteRange> unfilled) {
  const bool any = std::any_of(unfilled.begin(), unfilled.end(), [](const ByteRange& r) { return r.begin < r.end; });
  if (!any || IsFreshMapping(block.get())) return true;
  bool cleared = true;
  for (const ByteRange& range : unfilled) {
    cleared = cleared && ClearRange(block.get() + range.begin, static_cast<std::size_t>(range.end - range.begin));
  }
  return cleared || CopyToClearedBlock(block, static_cast<std::size_t>(size), unfilled);
}

PixelBuffer AllocatePixelBuffer(std::uint64_t size) {
  // Small blocks are cleared by calloc: clearing a recycled block that small costs little.
  if (size < RELEASE_BYTES) {
    return PixelBuffer(static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(size, 1), 1)));
  }
  PixelBuffer block = morvane::detail::AllocateUnclearedPixelBuffer(size);
  const ByteRange whole{0, size};
  if (block && !morvane::detail::ClearUnfilledBytes(block, size, {&whole, 1})) return nullptr;
  return block;
}
