#include "image/pixel_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)

// Below this a block comes from calloc: clearing a recycled block that small costs little.
constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t(1) << 20;

// Faulting in a fresh 4 KiB page costs more than filling it; large outputs ask for 2 MiB pages instead.
constexpr std::uintptr_t HUGE_PAGE_SIZE = std::uintptr_t(2) << 20;

// AddressSanitizer brings an allocator of its own, which would mark every byte of a larger request.
#if defined(__SANITIZE_ADDRESS__)
#define MORVANE_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANE_OWN_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(MORVANE_OWN_ALLOCATOR)
// glibc keeps a freed block of up to this size in its heap (and from then on serves blocks that size
// from there, dirty); a request beyond it gets a mapping of its own, unmapped again on release, and
// does not move that bound. Large blocks ask for at least this much: untouched pages cost nothing.
constexpr std::size_t FRESH_MAPPING_BYTES = sizeof(long) == 8 ? std::size_t(32) << 20 : std::size_t(512) << 10;
#else
constexpr std::size_t FRESH_MAPPING_BYTES = 0;
#endif

std::uintptr_t PageSize() {
  static const std::uintptr_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? std::uintptr_t(page) : std::uintptr_t(4096);
  }();
  return size;
}

// Whether the block is a mapping of its own, as glibc makes for large blocks: the block starts two
// words past a page boundary and its usable end is the mapping's end. Other allocators' blocks, and
// blocks that glibc carves from its heap, do not pass.
bool IsOwnMapping(std::uint8_t* block) {
#if defined(__GLIBC__)
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t page = PageSize();
  return start % page == 2 * sizeof(std::size_t) && (start + ::malloc_usable_size(block)) % page == 0;
#else
  (void)block;
  return false;
#endif
}

// Asks for huge pages on the 2 MiB pages that lie wholly inside the block, never beyond it, and only
// when the block is a mapping of its own: the advice stays with the pages after the block is freed,
// and in a heap a later small block, or the allocator's own bookkeeping, would then fault in 2 MiB.
void AdviseHugePages(std::uint8_t* block, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  if (size < 2 * HUGE_PAGE_SIZE || !IsOwnMapping(block)) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
  const std::uintptr_t last = (start + size) & ~(HUGE_PAGE_SIZE - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

// Clears `bytes` at `at` where they are not zero yet. Reading a page that was never touched maps the
// shared zero page, so an untouched end costs neither memory nor a page of its own.
void ClearWhereSet(std::uint8_t* at, std::size_t bytes) {
  if (std::any_of(at, at + bytes, [](std::uint8_t byte) { return byte != 0; })) std::memset(at, 0, bytes);
}

// Zero-fills a malloc block without writing its pages: the whole pages inside it go back to the
// kernel, which maps zero pages on the next touch, so a block recycled from a heap costs what the
// caller fills, as fresh memory does. Only the partial pages at both ends are cleared by hand.
// False when the pages do not come back as zeros (the memory is not private and anonymous, or the
// advice is ignored, as some emulators do); then the caller clears the block itself.
bool ReleaseToZero(std::uint8_t* block, std::size_t size) {
  const std::uintptr_t page = PageSize();
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + size) & ~(page - 1);
  if (last <= first) return false;
  // A mark on the first whole page, which must read as zero once the pages have gone back.
  volatile std::uint8_t* const probe = reinterpret_cast<std::uint8_t*>(first);
  *probe = 1;
  if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0 || *probe != 0) return false;
  ClearWhereSet(block, first - start);
  ClearWhereSet(reinterpret_cast<std::uint8_t*>(last), start + size - last);
  return true;
}

PixelBuffer AllocateLargeBlock(std::size_t size) {
  PixelBuffer block;
  // Where the larger request is refused (an address-space limit, say), the block itself may still fit.
  if (size < FRESH_MAPPING_BYTES) block.reset(static_cast<std::uint8_t*>(std::malloc(FRESH_MAPPING_BYTES)));
  if (!block) block.reset(static_cast<std::uint8_t*>(std::malloc(size)));
  if (!block) return nullptr;
  if (!ReleaseToZero(block.get(), size)) std::memset(block.get(), 0, size);
  AdviseHugePages(block.get(), size);
  return block;
}

#endif  // __linux__

}  // namespace

PixelBuffer AllocatePixelBuffer(std::uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max()) return nullptr;
  const std::size_t bytes = std::max<std::size_t>(static_cast<std::size_t>(size), 1);
#if defined(__linux__)
  if (bytes >= LARGE_BLOCK_BYTES) return AllocateLargeBlock(bytes);
#endif
  return PixelBuffer(static_cast<std::uint8_t*>(std::calloc(bytes, 1)));
}
