#pragma once

// Internal to the image code: the writer's encoder, which lays out a whole TGA file (header, pixel rows
// or run-length packets, footer) and hands its bytes on a piece at a time, and the scan for repeated
// pixels that finds its runs. Not installed, not exported from the library.

#include <cstddef>
#include <cstdint>

#include "image/tga_types.h"

namespace morvane::detail {

// True when this processor runs MarkRepeatsFast.
bool HasFastRepeatScan();

// 64-bit words of a row's repeat mask for `width` pixels: one bit per pixel and a spare word.
inline std::size_t RepeatMaskWords(std::size_t width) { return width / 64 + 2; }

// Sets bit i of `mask` (RepeatMaskWords(width) words, bit i of word i / 64 at i % 64) where pixel i of the
// `width` pixels of `bytesPerPixel` bytes (1 to 4) at `row` equals pixel i + 1, and clears every other bit.
// Reads nothing past the last pixel.
void MarkRepeatsPortable(const std::uint8_t* row, std::size_t width, int bytesPerPixel, std::uint64_t* mask);
// The same mask from vector compares. Only to be called when HasFastRepeatScan().
void MarkRepeatsFast(const std::uint8_t* row, std::size_t width, int bytesPerPixel, std::uint64_t* mask);

// The vector scan where the processor runs it, otherwise the portable one.
inline void MarkRepeats(const std::uint8_t* row, std::size_t width, int bytesPerPixel, std::uint64_t* mask) {
  if (HasFastRepeatScan()) return MarkRepeatsFast(row, width, bytesPerPixel, mask);
  MarkRepeatsPortable(row, width, bytesPerPixel, mask);
}

// Where the encoder's bytes go, in order.
class TgaByteSink {
 public:
  // False when the bytes could not be taken; the encoder then stops and reports CannotWrite.
  virtual bool Put(const std::uint8_t* bytes, std::size_t size) = 0;

 protected:
  ~TgaByteSink() = default;
};

// True when `pixels` can be written (see TgaWriteStatus::BadPixels).
bool ValidTgaPixels(const TgaPixels& pixels);
// True when the metadata and the stamp `options` ask for can be written (see TgaWriteStatus::BadMetadata).
bool ValidTgaMetadata(const TgaWriteOptions& options);

// The largest file WriteTga can make of `pixels` (valid ones) with `options`.
std::uint64_t MaxTgaFileBytes(const TgaPixels& pixels, const TgaWriteOptions& options);

// Encodes `pixels` (valid ones) as the file WriteTga writes, into `sink`.
TgaWriteStatus EncodeTga(const TgaPixels& pixels, const TgaWriteOptions& options, TgaByteSink& sink);

}  // namespace morvane::detail
