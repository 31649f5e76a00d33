// Reads cut and lying files in a program whose malloc hands out only dirty blocks: every block is filled
// with 0xA5 after its first 32 bytes, as memory used and freed before is, and is placed the way an allocator places a mapping of
// its own (a header's width past a page, or ending on a page boundary), with malloc_usable_size saying
// exactly the size asked for. Only calloc's blocks are zero. So a reader that takes any block for fresh
// by its address, its usable size or the allocator's habits hands back 0xA5 where zeros belong.
//
// Usage: dirty_malloc_reads works|fails|ignored (what madvise does). Exits 0 when every byte is right.

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/alloc/cut_and_lying_reads.h"
#include "tests/alloc/madvise_switch.h"

namespace {

constexpr std::uintptr_t PAGE = 4096;
constexpr std::size_t HEADER = 16;  // the block's size and a mark, just before it
constexpr std::size_t MARK = 0x6d6f7276616e65;
constexpr std::size_t CLEAN_HEAD = 32;
constexpr std::uintptr_t ARENA_BYTES = std::uintptr_t(64) << 30;

std::atomic<std::uintptr_t> Arena{0};
std::atomic<std::uintptr_t> Cursor{0};
std::atomic<unsigned> Count{0};

std::uintptr_t ArenaStart() {
  std::uintptr_t start = Arena.load();
  if (start != 0) return start;
  void* mapping = ::mmap(nullptr, ARENA_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) std::abort();
  std::uintptr_t expected = 0;
  if (!Arena.compare_exchange_strong(expected, reinterpret_cast<std::uintptr_t>(mapping))) {
    ::munmap(mapping, ARENA_BYTES);
    return expected;
  }
  Cursor.store(reinterpret_cast<std::uintptr_t>(mapping));
  return reinterpret_cast<std::uintptr_t>(mapping);
}

// A new block of `size` bytes aligned to `alignment`, never at an address handed out before. Every other
// one starts a header's width past a page, the rest end on a page boundary; `fill` its bytes.
void* Take(std::size_t size, std::size_t alignment, int fill) {
  const std::uintptr_t arena = ArenaStart();
  alignment = alignment < HEADER ? HEADER : alignment;
  const std::size_t span = HEADER + size + 2 * alignment + 2 * PAGE;
  const std::uintptr_t base = Cursor.fetch_add((span + PAGE - 1) & ~(PAGE - 1));
  if (base + span > arena + ARENA_BYTES) std::abort();
  std::uintptr_t at = 0;
  if (Count.fetch_add(1) % 2 == 0) {
    at = (base + PAGE + HEADER + alignment - 1) & ~(alignment - 1);
  } else {
    const std::uintptr_t end = (base + HEADER + size + alignment + PAGE) & ~(PAGE - 1);
    at = (end - size) & ~(alignment - 1);
  }
  auto* header = reinterpret_cast<std::size_t*>(at - HEADER);
  header[0] = size;
  header[1] = MARK;
  // The first bytes zero, as those of a freed block that went back into a heap's top: a reader that
  // looks at them to tell a fresh block must not be fooled.
  std::memset(reinterpret_cast<void*>(at), 0, size < CLEAN_HEAD ? size : CLEAN_HEAD);
  if (size > CLEAN_HEAD) std::memset(reinterpret_cast<std::uint8_t*>(at) + CLEAN_HEAD, fill, size - CLEAN_HEAD);
  return reinterpret_cast<void*>(at);
}

std::size_t SizeOf(void* block) {
  const auto* header = reinterpret_cast<const std::size_t*>(static_cast<std::uint8_t*>(block) - HEADER);
  if (header[1] != MARK) std::abort();
  return header[0];
}

// The block's whole pages go back to the kernel (never through the madvise above); its address is not
// handed out again.
void Release(void* block) {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + PAGE - 1) & ~(PAGE - 1);
  const std::uintptr_t last = (start + SizeOf(block)) & ~(PAGE - 1);
  if (last > first) ::syscall(SYS_madvise, first, last - first, MADV_DONTNEED);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept { return Take(size, HEADER, 0xA5); }
void free(void* block) noexcept {
  if (block != nullptr) Release(block);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return Take(count * size, HEADER, 0);
}
void* realloc(void* block, std::size_t size) noexcept {
  void* moved = Take(size, HEADER, 0xA5);
  if (block != nullptr) {
    const std::size_t old = SizeOf(block);
    std::memcpy(moved, block, old < size ? old : size);
    Release(block);
  }
  return moved;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return Take(size, alignment, 0xA5); }
void* memalign(std::size_t alignment, std::size_t size) noexcept { return Take(size, alignment, 0xA5); }
int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  *block = Take(size, alignment, 0xA5);
  return 0;
}
void* valloc(std::size_t size) noexcept { return Take(size, PAGE, 0xA5); }
void* pvalloc(std::size_t size) noexcept { return Take((size + PAGE - 1) & ~(PAGE - 1), PAGE, 0xA5); }
std::size_t malloc_usable_size(void* block) noexcept { return block == nullptr ? 0 : SizeOf(block); }

}  // extern "C"

int main(int argc, char** argv) {
  if (argc != 2 || !alloc_reads::SetMadviseAnswer(argv[1])) {
    std::fprintf(stderr, "usage: %s works|fails|ignored\n", argv[0]);
    return 2;
  }
  const auto nothing = [](std::uint64_t) {};
  for (const alloc_reads::FileCase& c : alloc_reads::CutAndLyingFiles()) alloc_reads::CheckFile(c, nothing);
  alloc_reads::CheckZeroFilledBlocks(nothing);
  std::printf("%d failure(s)\n", alloc_reads::Failures);
  return alloc_reads::Failures == 0 ? 0 : 1;
}
