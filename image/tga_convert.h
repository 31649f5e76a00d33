#pragma once

// Internal to the image code: how the general reader turns stored values into its output pixels (15- and
// 16-bit true colour, colour-map indices, rows stored right to left), one finished row at a time. Not
// installed, not exported from the library.

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/pixel_buffer.h"
#include "image/tga_header.h"

namespace morvane::detail {

// Turns stored rows, as the decoders leave them (pixels of 3 and 4 bytes red first, others as stored), into
// output rows that run left to right, through tables built once per image.
class RowConverter {
 public:
  // For `file`, accepted by the general reader; `colourMap` holds as much of a colour-mapped file's map as
  // the file does (entries it does not hold whole are 0). False when there is no memory for the palette.
  bool Prepare(const GeneralTgaFile& file, std::span<const std::uint8_t> colourMap);

  // The stored values are the output pixels and rows run left to right: rows decode straight into the
  // output with nothing to convert.
  bool InPlace() const { return kind_ == Kind::Copy && !mirrored_; }

  // Converts the first `count` stored pixels of a row (at most its width) into their output positions in
  // `row`: the start of the row, or its end when rows are stored right to left. Writes nothing else of
  // the row.
  void Convert(const std::uint8_t* stored, std::uint8_t* row, std::size_t count) const;

 private:
  enum class Kind : std::uint8_t { Copy, Rgb16, Mapped8, Mapped16 };

  Kind kind_ = Kind::Copy;
  bool mirrored_ = false;
  int storedBytes_ = 0;
  int channels_ = 0;
  std::size_t width_ = 0;
  std::uint16_t first_ = 0;   // the colour map's first index
  std::uint32_t entries_ = 0; // palette entries in use: the map's length, and one all-zero entry after them
  PixelBuffer table_;         // output pixels, four bytes each in output order: palette or channel scales
};

}  // namespace morvane::detail
