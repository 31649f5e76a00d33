#pragma once

// Internal to the image code: the writer's encoder, which lays out a whole TGA file (header, pixel rows
// or run-length packets, footer) and hands its bytes on a piece at a time, and the scan for repeated
// pixels that finds its runs. Not installed, not exported from the library.

#include <cstddef>
#include <cstdint>

#include "image/tga.h"

namespace morvane::detail {

// True when this processor runs FindRepeatFast.
bool HasFastRepeatScan();

// The first i in [from, count - 1) where pixel i equals pixel i + 1 (pixels of `bytesPerPixel` bytes, 1 to 4,
// `count` of them at `pixels`), or `count` when there is none. Reads nothing past the last pixel.
std::size_t FindRepeatPortable(const std::uint8_t* pixels, std::size_t from, std::size_t count, int bytesPerPixel);
// The same answer from vector compares. Only to be called when HasFastRepeatScan().
std::size_t FindRepeatFast(const std::uint8_t* pixels, std::size_t from, std::size_t count, int bytesPerPixel);

inline std::size_t FindRepeat(const std::uint8_t* pixels, std::size_t from, std::size_t count, int bytesPerPixel,
                              bool portable) {
  if (!portable && HasFastRepeatScan()) return FindRepeatFast(pixels, from, count, bytesPerPixel);
  return FindRepeatPortable(pixels, from, count, bytesPerPixel);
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

// The largest file WriteTga can make of `pixels` (valid ones) with `options`.
std::uint64_t MaxTgaFileBytes(const TgaPixels& pixels, const TgaWriteOptions& options);

// Encodes `pixels` (valid ones) as the file WriteTga writes, into `sink`. `portable` scans for runs
// without vector compares on every processor, so tests check that both scans give the same bytes.
TgaWriteStatus EncodeTga(const TgaPixels& pixels, const TgaWriteOptions& options, TgaByteSink& sink,
                         bool portable = false);

}  // namespace morvane::detail
