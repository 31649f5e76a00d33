// Reads cut and lying files with whatever allocator the program runs with (glibc's under any settings, or
// one preloaded), each read right after a block of the output's size was filled with 0xA5 and freed, so
// an allocator that recycles it hands it to the reader; then, unsteered, reads a whole image, frees it and
// reads a cut file of the same size, again and again. Every byte of every result is checked.
//
// Usage: heap_reads works|fails|ignored (what madvise does). Exits 0 when every byte is right.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/alloc/cut_and_lying_reads.h"
#include "tests/alloc/madvise_switch.h"
#include "tests/support/mixed_picture.h"

namespace {

// Kept where the compiler cannot see it, so a block filled and freed at once is not left out.
void* volatile LastBlock = nullptr;

// Small blocks that shift where the next block starts; held until the next dirty block is left.
void* Spacers[16] = {};

// A block of `size` bytes that starts 16 bytes past a page where the allocator can be steered there (as
// glibc's mappings of their own do, and as a block of 4096 k - 16 bytes then ends on a page boundary).
void* SteeredBlock(std::uint64_t size) {
  for (void*& spacer : Spacers) {
    void* block = std::malloc(size);
    if (block == nullptr) return nullptr;
    const auto offset = reinterpret_cast<std::uintptr_t>(block) % 4096;
    if (offset == 16) return block;
    std::free(block);
    spacer = std::malloc((4096 + 16 - offset) % 4096 + 4096 - 8);
  }
  return std::malloc(size);
}

// A block of `size` bytes filled with 0xA5 but for its first 32 bytes, as an image whose first row was
// black, and freed: the next block of that size may well be this one.
void LeaveDirtyBlock(std::uint64_t size) {
  for (void*& spacer : Spacers) {
    std::free(spacer);
    spacer = nullptr;
  }
  if (size == 0 || size > (std::uint64_t(64) << 20)) return;
  LastBlock = SteeredBlock(size);
  if (LastBlock == nullptr) return;
  std::memset(LastBlock, 0, size < 32 ? size : 32);
  if (size > 32) std::memset(static_cast<std::uint8_t*>(LastBlock) + 32, 0xA5, size - 32);
  asm volatile("" : : "r"(LastBlock) : "memory");
  std::free(LastBlock);
}

// A whole image, then the same picture cut after 6 bytes of pixel data, read from memory one after the
// other `rounds` times: the cut read's block is the one the whole image just freed, wherever the
// allocator keeps blocks of that size.
void ReadWholeThenCut(const TgaPicture& picture, bool runLength, int rounds) {
  const alloc_reads::Bytes data = runLength ? RunLengthTgaPixels(picture) : RawTgaPixels(picture);
  const alloc_reads::Bytes whole = MakeTgaFile(TgaFieldsOf(picture, runLength), data);
  const alloc_reads::Bytes cut = MakeTgaFile(TgaFieldsOf(picture, runLength), alloc_reads::Bytes(data.begin(), data.begin() + 6));
  const ReferenceImage expected = DecodeTgaReference(cut);
  const std::string name = std::string(runLength ? "run-length " : "raw ") + std::to_string(picture.width) + " x " +
                           std::to_string(picture.height) + " read whole, then cut";
  for (int round = 0; round < rounds; ++round) {
    std::uint16_t width = 0, height = 0;
    std::int8_t bytesPerPixel = 0;
    PixelBuffer first = ReadTgaMemory(whole.data(), whole.size(), width, height, bytesPerPixel);
    if (!first) return alloc_reads::Fail(name, "the whole image was not read");
    first.reset();
    const PixelBuffer pixels = ReadTgaMemory(cut.data(), cut.size(), width, height, bytesPerPixel);
    const std::string mismatch = FindReaderMismatch(expected, pixels.get(), width, height, bytesPerPixel);
    if (!mismatch.empty()) return alloc_reads::Fail(name + ", round " + std::to_string(round), mismatch);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !alloc_reads::SetMadviseAnswer(argv[1])) {
    std::fprintf(stderr, "usage: %s works|fails|ignored\n", argv[0]);
    return 2;
  }
  // First, while nothing has shaped the heap yet.
  for (const bool runLength : {false, true}) {
    ReadWholeThenCut(MixedPicture(40, 34, 3), runLength, 1000);
    ReadWholeThenCut(MixedPicture(184, 230, 3), runLength, 300);
    ReadWholeThenCut(MixedPicture(1100, 990, 3), runLength, 20);
  }
  // A freed block of 31 MiB raises glibc's mmap threshold, so blocks of megabytes come from the heap.
  LastBlock = std::malloc(std::uint64_t(31) << 20);
  std::free(LastBlock);
  for (const alloc_reads::FileCase& c : alloc_reads::CutAndLyingFiles(true)) alloc_reads::CheckFile(c, LeaveDirtyBlock);
  alloc_reads::CheckZeroFilledBlocks(LeaveDirtyBlock);
  std::printf("%d failure(s)\n", alloc_reads::Failures);
  return alloc_reads::Failures == 0 ? 0 : 1;
}
