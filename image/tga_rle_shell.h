#pragma once

// Internal to the image code: what both run-length decoders share, the rules they must keep byte for byte
// (rows in stored order, a packet carried over into the next row, what a packet or a run value cut short by
// the end of the file leaves, the clear of what strided stores wrote past the data), so that they differ
// only in how they write pixels. Not installed, not exported from the library.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/tga_rle.h"

namespace morvane::detail {

// The decoder `Decoder` (which derives from this) of pixels of BYTES bytes. Decoder holds its packet bytes
// as input_, which gives Fill() (a whole packet available unless the data ends first), Available(), Next(),
// Skip(count) and TakeHeader() (the next byte, a packet's header). Decoder gives DecodeRow(row, rowEnd),
// which fills a row from packets and returns where the data ran out, or rowEnd; LoadRun(value, count),
// which takes a run's value of `count` bytes (fewer than BYTES when the data cuts it short; the rest are 0);
// and SPILL_BYTES, how far its stores may reach past the last pixel written.
template <typename Decoder, int BYTES>
class RunLengthShell {
 public:
  static constexpr int PIXEL_BYTES = BYTES;

  RunLengthShell(DecodedRows rows, std::uint16_t width, std::uint16_t height, RowHook rowDone)
      : rows_(rows), width_(width), height_(height), rowDone_(rowDone) {}

  // Returns the output bytes decoded, counted in stored order.
  std::uint64_t Decode() {
    const std::size_t rowBytes = std::size_t(width_) * BYTES;
    for (std::size_t stored = 0; stored < height_; ++stored) {
      std::uint8_t* const row = rows_.Row(stored);
      const std::uint8_t* const end = Self().DecodeRow(row, row + rowBytes);
      if (end != row + rowBytes) return std::uint64_t(stored) * rowBytes + static_cast<std::size_t>(end - row);
      rowDone_(stored);
    }
    return std::uint64_t(height_) * rowBytes;
  }

  // The pixels written from a run whose value the data cut short.
  std::uint64_t CutRunPixels() const { return cutRun_ ? cutRunLength_ - pending_ : 0; }

 protected:
  // Reads the next packet header, and a run's value; false once the file has nothing more to give.
  bool StartPacket() {
    if (exhausted_) return false;
    auto& input = Self().input_;
    input.Fill();
    if (input.Available() == 0) return false;
    const std::uint8_t header = input.TakeHeader();
    // The low seven bits count the pixels after the first, so a packet always covers 1 to 128 pixels.
    pending_ = (header & 0x7Fu) + 1u;
    inRun_ = (header & 0x80u) != 0;
    if (inRun_) {
      // A value cut short by the end of the file is still repeated, with its missing bytes as 0.
      const std::size_t available = std::min<std::size_t>(BYTES, input.Available());
      Self().LoadRun(input.Next(), available);
      input.Skip(available);
      exhausted_ = available < BYTES;
      cutRun_ = exhausted_;
      cutRunLength_ = pending_;
    }
    return true;
  }

  // The data ended inside a raw packet at `end`, and the pixels written reach `written`: stop once what
  // lies after them in the row is cleared.
  std::uint8_t* EndInRawPacket(std::uint8_t* end, std::uint8_t* written, const std::uint8_t* rowEnd) {
    ClearSpill(written, rowEnd);
    exhausted_ = true;
    pending_ = 0;
    return end;
  }

  // Strided stores may have left bytes of earlier packets beyond the last decoded pixel of the row.
  static void ClearSpill(std::uint8_t* end, const std::uint8_t* rowEnd) {
    std::memset(end, 0, std::min<std::size_t>(Decoder::SPILL_BYTES, static_cast<std::size_t>(rowEnd - end)));
  }

  const DecodedRows rows_;
  const std::uint16_t width_;
  const std::uint16_t height_;
  const RowHook rowDone_;
  std::size_t pending_ = 0;  // pixels of the current packet not yet written
  bool inRun_ = false;
  bool exhausted_ = false;  // the file ended inside the current packet: stop once it is written
  bool cutRun_ = false;     // the current packet is a run whose value the file cut short
  std::size_t cutRunLength_ = 0;

 private:
  Decoder& Self() { return static_cast<Decoder&>(*this); }
};

// Decodes with Decoder<BYTES>(arguments...) for the one of SIZES that is `bytesPerPixel` (0 bytes for any
// other), and gives `end`, when asked, the whole pixels.
template <template <int> class Decoder, int... SIZES, typename... Arguments>
std::uint64_t DecodeRunLengthRows(int bytesPerPixel, RunLengthEnd* end, Arguments&&... arguments) {
  if (end != nullptr) *end = {};
  std::uint64_t decoded = 0;
  const auto decode = [&](auto decoder) {
    decoded = decoder.Decode();
    if (end != nullptr) end->wholePixels = decoded / decltype(decoder)::PIXEL_BYTES - decoder.CutRunPixels();
    return true;
  };
  ((bytesPerPixel == SIZES && decode(Decoder<SIZES>(arguments...))) || ...);
  return decoded;
}

}  // namespace morvane::detail
