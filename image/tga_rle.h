#pragma once

// Internal to the image code: the run-length decoder built on the processor's vector instructions, and
// the entry that lets tests decode with the portable one whatever the processor.

#include <cstdint>
#include <cstdio>
#include <optional>

#include "image/pixel_buffer.h"

namespace morvane::detail {

// True when this processor runs DecodeRunLengthFast.
bool HasFastRunLengthDecoder();

// Decodes the run-length packets that follow in `file` into `out` (width x height pixels of 1, 3 or 4
// bytes, not cleared), byte for byte as the portable decoder does: stored rows in reversed positions, red
// first, and whatever is written past the pixels the file supplies made 0 again. `exhausted`: the file has
// no pixel data. Returns the output bytes decoded, counted in stored order (a pixel cut short counts the
// bytes it got, its missing ones 0), or none when there is no memory for the input block. Only to be called
// when HasFastRunLengthDecoder().
std::optional<std::uint64_t> DecodeRunLengthFast(std::FILE* file, bool exhausted, std::uint8_t* out,
                                                 std::uint16_t width, std::uint16_t height, int bytesPerPixel);

// ReadTgaStream with the portable run-length decoder on every processor, so tests check both decoders.
PixelBuffer ReadTgaStreamPortable(std::FILE* file, std::uint16_t& width, std::uint16_t& height,
                                  std::int8_t& bytesPerPixel);

}  // namespace morvane::detail
