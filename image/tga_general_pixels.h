#pragma once

// Internal to the image code: the general reader's pipeline from pixel data to output rows, for every kind of
// file it accepts. Not installed, not exported from the library.

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/pixel_memory.h"
#include "image/tga_types.h"
#include "image/tga_header.h"
#include "image/tga_source.h"

namespace morvane::detail {

// Decodes the pixels of accepted `file` from `source` into the rows at `out`, `stride` bytes apart, in
// options.rowOrder: into a block of the reader's own (`owned`, rows without gaps) or the caller's memory.
// `colourMap` holds the map's bytes as far as the file holds them. What the data does not supply is zeroed;
// in an owned block mostly by ClearUnfilledBytes, which may replace it or release it. Returns Ok, Truncated,
// or OutOfMemory when there is no memory for the decoder's scratch blocks. `supplied`, where given, takes how
// many of the image's pixels the data supplied (all of them unless Truncated).
TgaStatus DecodeGeneralPixels(const GeneralTgaFile& file, std::span<const std::uint8_t> colourMap,
                              PixelDataSource& source, std::uint8_t* out, std::size_t stride, OutputBlock* owned,
                              const TgaOptions& options, std::uint64_t* supplied = nullptr);

}  // namespace morvane::detail
