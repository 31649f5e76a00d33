#pragma once

// Internal to the image code: a reader's bytes as pixel data that never takes the footer for pixels, for
// the general reader's streams. Not installed, not exported from the library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/tga_types.h"
#include "image/tga_header.h"

namespace morvane::detail {

// The bytes of `first` (already read, the caller's while this lives), then all that `reader` delivers,
// handed out as they come but for the last TGA_FOOTER_SIZE, which are held back until the reader ends:
// then the footer among them, if there is one, ends the data, and is never handed out.
// Precondition: `first` holds at least TGA_FOOTER_SIZE bytes.
class HeldBackStream {
 public:
  HeldBackStream(const TgaReader& reader, std::span<const std::uint8_t> first);

  // Up to `count` bytes of the data into `out`; fewer only once the data ends.
  std::size_t Read(std::uint8_t* out, std::size_t count);

  // Nothing more can be read: the reader has ended and every byte of the data was handed out.
  bool Exhausted() const { return ended_ && dataHeld_ == 0; }
  // Once the reader has ended: the bytes it and `first` gave, and the footer's size among them (0: none).
  std::uint64_t Delivered() const { return delivered_; }
  std::size_t FooterSize() const { return footerSize_; }
  // Once the reader has ended: the data's bytes handed out or still to come.
  std::uint64_t DataBytes() const { return handedOut_ + dataHeld_; }

 private:
  // Up to `count` bytes from `first`, then the reader, into `out`; fewer only where the reader ends.
  std::size_t Pull(std::uint8_t* out, std::size_t count);
  // The reader has ended with the last bytes out[0, count) and then held_: finds the footer and hands back
  // (zeroed) what of out it took. Returns the bytes of out that are data.
  std::size_t Finish(std::uint8_t* out, std::size_t count);
  std::size_t HandOutHeld(std::uint8_t* out, std::size_t count);

  TgaReader reader_;
  std::span<const std::uint8_t> first_;
  std::array<std::uint8_t, TGA_FOOTER_SIZE> held_{};
  std::size_t heldCount_ = 0;
  std::size_t dataHeld_ = 0;  // after the end: how many of held_ are data
  bool ended_ = false;
  std::uint64_t delivered_ = 0;
  std::uint64_t handedOut_ = 0;
  std::size_t footerSize_ = 0;
};

}  // namespace morvane::detail
