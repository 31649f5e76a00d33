#include "image/pixel_buffer.h"

#include <algorithm>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Faulting in a fresh 4 KiB page costs more than filling it; large outputs ask for 2 MiB pages instead.
constexpr std::uint64_t HUGE_PAGE_SIZE = std::uint64_t(2) << 20;

void AdviseHugePages([[maybe_unused]] std::uint8_t* block, [[maybe_unused]] std::uint64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size < 2 * HUGE_PAGE_SIZE) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
  const std::uintptr_t last = (start + size) & ~(HUGE_PAGE_SIZE - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

PixelBuffer AllocatePixelBuffer(std::uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max()) return nullptr;
  const std::size_t bytes = std::max<std::size_t>(static_cast<std::size_t>(size), 1);
  PixelBuffer block(static_cast<std::uint8_t*>(std::calloc(bytes, 1)));
  if (block) AdviseHugePages(block.get(), bytes);
  return block;
}
