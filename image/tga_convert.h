#pragma once

// Internal to the image code: how the general reader turns stored values into its output pixels (15- and
// 16-bit true colour, colour-map indices, rows stored right to left, the channel count asked for, alpha the
// file does not declare), one finished row at a time. Not installed, not exported from the library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "image/pixel_alpha.h"
#include "image/pixel_buffer.h"
#include "image/tga_header.h"

namespace morvane::detail {

// Turns stored rows, as the decoders leave them (pixels of 3 and 4 bytes red first, others as stored), into
// output rows that run left to right, through tables built once per image. Each pixel goes through two
// steps on its way: its stored value becomes the file's decoded pixel, and that pixel becomes the delivered
// one (undeclared alpha made opaque or watched for all zero, then the channels converted).
class RowConverter {
 public:
  // For `file`, accepted by the general reader; `colourMap` holds as much of a colour-mapped file's map as
  // the file does (entries it does not hold whole are 0). False when there is no memory for the palette.
  bool Prepare(const GeneralTgaFile& file, std::span<const std::uint8_t> colourMap, TgaUndeclaredAlpha undeclared);

  // The stored values are the output pixels and rows run left to right: rows decode straight into the
  // output with nothing to convert.
  bool InPlace() const {
    return kind_ == Kind::Copy && !mirrored_ && inChannels_ == outChannels_ && alphaStep_ == AlphaStep::None;
  }

  // The stored values are the output pixels, only watched for undeclared alpha that is 0 throughout: rows
  // may decode straight into the output, each then given to Watch.
  bool WatchesInPlace() const {
    return kind_ == Kind::Copy && !mirrored_ && inChannels_ == outChannels_ && alphaStep_ == AlphaStep::WatchForAllZero;
  }

  // Takes the alpha of `count` output pixels at `row` into the watch (see AlphaStillAllZero).
  void Watch(const std::uint8_t* row, std::size_t count) const { alphaSeen_ |= OrAlphaBytes(row, count, outChannels_); }
  // Takes alpha values watched elsewhere, or-ed together, into the watch.
  void Watched(std::uint8_t alpha) const { alphaSeen_ |= alpha; }

  // RGB rows widened to RGBA, which Convert may do in place: from a stored row that ends where its output
  // row does (its first byte `width` bytes into the output row).
  bool WidensInPlace() const { return WidensRgb(); }

  // Raw rows may come as the file stores them, red and blue not swapped, where this converter swaps them
  // on its way (3-byte pixels widened to RGBA): then true, and every later Convert takes rows so.
  bool TakeRowsAsStored() {
    rowsAsStored_ = WidensRgb();
    return rowsAsStored_;
  }

  // Undeclared alpha stays as stored unless every supplied pixel has 0 there: true when every pixel
  // converted so far had alpha 0, so the image's alpha is then made 255.
  bool AlphaStillAllZero() const { return alphaStep_ == AlphaStep::WatchForAllZero && alphaSeen_ == 0; }

  // Converts the first `count` stored pixels of a row (at most its width) into their output positions in
  // `row`: the start of the row, or its end when rows are stored right to left. Writes nothing else of
  // the row.
  void Convert(const std::uint8_t* stored, std::uint8_t* row, std::size_t count) const;

 private:
  enum class Kind : std::uint8_t { Copy, Rgb16, Rgb16Table, Mapped8, Mapped16 };
  // What happens to the decoded pixel's alpha before the channels are converted.
  enum class AlphaStep : std::uint8_t { None, Opaque, WatchForAllZero };

  bool WidensRgb() const { return kind_ == Kind::Copy && storedBytes_ == 3 && outChannels_ == 4 && !mirrored_; }

  template <int IN, typename Pixel>
  void EmitConverted(std::uint8_t* out, std::size_t count, Pixel pixel) const;

  Kind kind_ = Kind::Copy;
  AlphaStep alphaStep_ = AlphaStep::None;
  bool mirrored_ = false;
  bool rowsAsStored_ = false;
  int storedBytes_ = 0;
  int inChannels_ = 0;   // of the file's decoded pixels
  int outChannels_ = 0;  // of the delivered ones
  mutable std::uint32_t alphaSeen_ = 0;  // the alpha values watched so far, or-ed together
  std::size_t width_ = 0;
  std::uint16_t first_ = 0;   // the colour map's first index
  std::uint32_t entries_ = 0; // palette entries in use: the map's length, and one all-zero entry after them
  PixelBuffer table_;         // output pixels, four bytes each in output order: the palette, or every 16-bit value
};

}  // namespace morvane::detail
