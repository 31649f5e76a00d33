#pragma once

// Internal to the image code: the run-length decoders both readers share (the one built on the processor's
// vector instructions and the portable one, which gives the same bytes). Not installed, not exported from
// the library.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/pixel_buffer.h"
#include "image/tga_source.h"

namespace morvane::detail {

// Where decoded rows go: the file's stored row s at first + s * step, each row written left to right and
// never past its end, so whatever lies between rows is not touched.
struct DecodedRows {
  std::uint8_t* first = nullptr;
  std::ptrdiff_t step = 0;

  std::uint8_t* Row(std::size_t stored) const { return first + static_cast<std::ptrdiff_t>(stored) * step; }
};

// Called after each stored row is complete, with its stored index: the general reader decodes stored values
// into one scratch row (step 0) and converts each finished row into its place in the image.
struct RowHook {
  void (*done)(void* context, std::size_t stored) = nullptr;
  void* context = nullptr;

  void operator()(std::size_t stored) const {
    if (done != nullptr) done(context, stored);
  }
};

// What a decode says beyond its bytes: the pixels the data supplied whole, in stored order. A pixel cut
// short, and every pixel of a run whose value the data cut short, is not among them, though the bytes
// decoded count them.
struct RunLengthEnd {
  std::uint64_t wholePixels = 0;
};

// The most output bytes, of `size` in all, that `held` bytes of packets of `storedBytes` a pixel can fill
// at `outputBytes` a pixel: 128 pixels per run packet, or per header alone at the very end.
inline std::uint64_t RunLengthFillableBytes(std::uint64_t held, int storedBytes, int outputBytes, std::uint64_t size) {
  const std::uint64_t packets = held / (1 + std::uint64_t(storedBytes)) + 1;
  const std::uint64_t packetBytes = 128 * std::uint64_t(outputBytes);
  return packets > size / packetBytes ? size : packets * packetBytes;
}

// True when this processor runs DecodeRunLengthFast.
bool HasFastRunLengthDecoder();
// True when it runs DecodeRunLengthFast for pixels of `bytesPerPixel` bytes: 1, 3 and 4 wherever it runs it
// at all, 2 only where it has AVX-512.
bool FastRunLengthDecoderTakes(int bytesPerPixel);

// Decodes the run-length packets from `source` into `rows` (width x height pixels of 1 to 4 bytes, not
// cleared), byte for byte as the portable decoder does: red first (2-byte pixels as stored), and whatever
// is written past the pixels the data supplies made 0 again. Returns the output bytes decoded, counted in
// stored order (a pixel cut short counts the bytes it got, its missing ones 0), or none when there is no
// memory for the input block. `rowDone` is called after each complete row; `end`, when given, takes the
// whole pixels. Only to be called when FastRunLengthDecoderTakes(bytesPerPixel).
std::optional<std::uint64_t> DecodeRunLengthFast(PixelDataSource& source, DecodedRows rows, std::uint16_t width,
                                                 std::uint16_t height, int bytesPerPixel, RowHook rowDone = {},
                                                 RunLengthEnd* end = nullptr);

// The same on every processor, and for pixels of 2 bytes too (taken as they are stored, never swapped).
std::optional<std::uint64_t> DecodeRunLengthPortable(PixelDataSource& source, DecodedRows rows, std::uint16_t width,
                                                     std::uint16_t height, int bytesPerPixel, RowHook rowDone = {},
                                                     RunLengthEnd* end = nullptr);

// The fast decoder where the processor runs it and it has the depth, otherwise the portable one.
inline std::optional<std::uint64_t> DecodeRunLength(PixelDataSource& source, DecodedRows rows, std::uint16_t width,
                                                    std::uint16_t height, int bytesPerPixel, RowHook rowDone = {},
                                                    RunLengthEnd* end = nullptr) {
  if (FastRunLengthDecoderTakes(bytesPerPixel)) {
    return DecodeRunLengthFast(source, rows, width, height, bytesPerPixel, rowDone, end);
  }
  return DecodeRunLengthPortable(source, rows, width, height, bytesPerPixel, rowDone, end);
}

}  // namespace morvane::detail
