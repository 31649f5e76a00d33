#pragma once

// The words of the general TGA reader and the writer: how a read or a write ended, the options each takes,
// what a file says, the image a read gives and the pixels a write takes. The entries that use them are in
// tga.h, which includes this; the image code below the entries includes only this.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pixel_buffer_types.h"

namespace morvane {

// How a read ended.
enum class TgaStatus : std::uint8_t {
  Ok,           // the image; every pixel came from the file
  Truncated,    // the image, but its pixel data ends early: the pixels it does not supply are 0
  CannotOpen,   // the path cannot be opened for reading, or is not a regular file
  NotTga,       // no TGA 2.0 footer, and a header that no TGA file has
  Unsupported,  // a TGA file of a kind this reader does not decode
  TooLarge,     // more pixels than TgaOptions::maxPixels
  OutOfMemory,  // no memory for the image
  Changed,      // ReadTgaInto: the file now decodes to another size than the caller's memory was made for
};

enum class TgaRowOrder : std::uint8_t {
  TopFirst,     // the picture's top row first, as image libraries and most image APIs give it
  BottomFirst,  // the picture's bottom row first, as OpenGL's glTexImage2D takes it
};

// What a file says about the values ReadTga gives as alpha.
enum class TgaAlpha : std::uint8_t {
  None,           // the decoded image has no alpha channel
  Straight,       // alpha, colour not multiplied by it
  Premultiplied,  // alpha, colour already multiplied by it (extension area attribute type 4)
  Undeclared,     // a fourth (or, for grey, second) value the file does not declare as alpha
};

// What becomes of alpha the file does not declare (TgaAlpha::Undeclared); declared alpha is never changed.
enum class TgaUndeclaredAlpha : std::uint8_t {
  OpaqueIfAllZero,  // undeclared alpha stays as stored, unless every pixel the file supplies has 0 there: then 255
  AsStored,         // undeclared alpha as stored
  Opaque,           // undeclared alpha always 255
};

struct TgaOptions {
  TgaRowOrder rowOrder = TgaRowOrder::TopFirst;
  std::uint64_t maxPixels = 0;  // images of more pixels (width * height) are refused as TooLarge; 0: no limit
  std::uint8_t channels = 0;  // 0: as the file decodes; 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA: converted to that
  TgaUndeclaredAlpha undeclaredAlpha = TgaUndeclaredAlpha::OpaqueIfAllZero;
};

// What a file's footer and header say, and what ReadTga makes of them.
struct TgaInfo {
  TgaStatus status = TgaStatus::NotTga;  // what ReadTga reports for the file (see ReadTgaHeader)
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t channels = 0;        // of the image ReadTga gives with these options: 1 grey, 2 grey and alpha,
                                    // 3 RGB, 4 RGBA (options.channels when not 0); 0 when refused
  std::uint8_t imageType = 0;       // the header's image type
  std::uint8_t pixelDepth = 0;      // the header's bits per stored pixel, or per colour-map index
  std::uint8_t colourMapDepth = 0;  // the header's bits per colour-map entry; 0 when the file has no colour map
  bool topFirst = false;            // the stored rows begin with the picture's top (image descriptor bit 5)
  bool rightToLeft = false;         // each stored row runs right to left (image descriptor bit 4)
  bool hasFooter = false;           // the file ends in the TGA 2.0 footer
  std::uint8_t fileChannels = 0;    // of the image as the file decodes; 0 when refused
  std::uint8_t attributeBits = 0;   // the image descriptor's bits 0-3
  TgaAlpha alpha = TgaAlpha::None;  // what the file says about the alpha values of the image ReadTga gives
  int systemError = 0;              // for CannotOpen: why (an errno value); 0 otherwise
};

struct TgaImage {
  TgaInfo info;
  // info.height rows of info.width * info.channels bytes, no gaps, in options.rowOrder, left to right;
  // channels in the order R, G, B, A (grey, then alpha). Present exactly when info.status is Ok or Truncated.
  PixelBuffer pixels;
};

// Reads the file through `read`, which fills up to `size` bytes at `into` and returns how many it filled,
// 0 at the end of the data (or on an error). Gives exactly what ReadTga gives for all the bytes `read`
// delivers before it returns 0.
struct TgaReader {
  void* context = nullptr;
  std::size_t (*read)(void* context, std::uint8_t* into, std::size_t size) = nullptr;
};

// Pixels to write: `height` rows of `width * channels` bytes (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA,
// channels in that order), each `rowStride` bytes after the one before, in `rowOrder`.
struct TgaPixels {
  const std::uint8_t* data = nullptr;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t channels = 0;
  std::size_t rowStride = 0;
  TgaRowOrder rowOrder = TgaRowOrder::TopFirst;
};

// A date and time as a file stores it; all 0 when the file does not say.
struct TgaDateTime {
  std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// One entry of a file's developer area: a tagged block of bytes the format leaves to the program that wrote it.
struct TgaDeveloperTag {
  std::uint16_t tag = 0;
  std::uint32_t offset = 0;  // from the start of the file
  std::uint32_t size = 0;
};

// Everything a file says besides its pixels: the image ID after the header, and what its footer points to
// (the extension area, the postage stamp's size, the developer area's tags). Texts are as stored: no
// character-set conversion, no trimming.
struct TgaMetadata {
  TgaStatus status = TgaStatus::NotTga;  // Ok, or the refusal ReadTgaHeader gives (CannotOpen, NotTga, Unsupported)
  int systemError = 0;                   // for CannotOpen: why (an errno value); 0 otherwise
  std::string imageId;                   // the header's idLength bytes after it (fewer when the file is cut)
  // The extension area: present when the footer points to a whole one of at least its 495 bytes before the
  // footer. Every field below but the developer tags stays at its default without it.
  bool hasExtensionArea = false;
  std::string author, jobName, software;  // up to 40 bytes each, to the first zero byte
  std::array<std::string, 4> comments;    // up to 80 bytes each, to the first zero byte
  TgaDateTime saved;
  std::uint16_t jobHours = 0, jobMinutes = 0, jobSeconds = 0;
  std::uint16_t softwareVersion = 0;         // the version times 100, as stored (0: not given)
  char softwareLetter = 0;                   // as stored; 0 or ' ': none
  std::array<std::uint8_t, 4> keyColour{};   // R, G, B, A
  std::uint16_t aspectNumerator = 0, aspectDenominator = 0;  // a denominator of 0: not given
  std::uint16_t gammaNumerator = 0, gammaDenominator = 0;    // a denominator of 0: not given
  std::uint8_t attributeType = 0;            // what the alpha values are: 3 straight, 4 premultiplied, ...
  // The postage stamp, a small raw copy of the picture: present when the extension area points to one of at
  // least 1 x 1 pixels whose size lies before the footer.
  bool hasPostageStamp = false;
  std::uint8_t postageStampWidth = 0, postageStampHeight = 0;
  // The developer area's entries that lie wholly before the footer, in file order.
  std::vector<TgaDeveloperTag> developerTags;
};

struct TgaWriteOptions {
  bool runLength = true;  // run-length packets (image types 10 and 11) or raw pixels (2 and 3)
  // The image ID and, when metadata->hasExtensionArea, an extension area with its fields (the attribute
  // type as the pixels' alpha says: 3, or 4 when the metadata gives 4; 0 without alpha). nullptr: neither.
  const TgaMetadata* metadata = nullptr;
  // Also a postage stamp: the picture reduced to fit 64 x 64, each pixel the rounded mean of the block it
  // covers. Needs metadata with an extension area.
  bool postageStamp = false;
};

enum class TgaWriteStatus : std::uint8_t {
  Ok,
  BadPixels,    // null data with a non-empty image, channels not 1 to 4, or rowStride below the row's size
  CannotWrite,  // the file could not be created or written in full (the message of errno says why)
  OutOfMemory,
  // An image ID over 255 bytes, a text over 40 bytes (a comment line over 80), or a postage stamp asked for
  // without metadata that has an extension area.
  BadMetadata,
};

}  // namespace morvane
