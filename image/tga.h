#pragma once

// The general TGA reader and the writer. The reader takes every TGA file common image libraries read:
// with or without the TGA 2.0 footer; image types 1, 2, 3 (raw) and 9, 10, 11 (run-length); true colour of
// 15, 16, 24 or 32 bits, grey of 8 bits or 16 (grey and alpha), colour maps of 8- or 16-bit indices with
// entries of 15, 16, 24 or 32 bits; rows stored either way up and either way across; from a path, memory,
// a stdio stream or a reader of the program's own. It gives pixels in one layout whatever the file stored
// (R, G, B, A; grey, then alpha; rows in the order asked for; as many channels as asked for) and says what
// its alpha values are and why it refuses a file. The viewer keeps its own reader (tga_reader.h), which follows the TGA 2.0 subset
// it was built for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tga_types.h"
#include "version.h"

namespace morvane {

// One short English sentence saying what `status` means, for a message or a log line.
MORVANE_API const char* TgaStatusText(TgaStatus status);

// The image in the file at `path`.
MORVANE_API TgaImage ReadTga(const char* path, const TgaOptions& options = {});
// The image in the `size` bytes at `bytes`, a whole file (only read, never past bytes + size).
MORVANE_API TgaImage ReadTga(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options = {});
// The image in the file that `reader` delivers (see TgaReader): exactly what ReadTga gives for all the bytes
// it delivers, which are read as they come, or into memory where the file's end decides what they are.
MORVANE_API TgaImage ReadTga(const TgaReader& reader, const TgaOptions& options = {});
// The same from a stdio stream, read from its current position to its end; the stream is left open.
MORVANE_API TgaImage ReadTga(std::FILE* file, const TgaOptions& options = {});

// What ReadTga would report, from the footer and the header alone: the pixel data is not read or decoded
// and nothing is allocated. Truncated is reported where the file's size shows it (raw pixel data); a cut
// run-length file reports Ok, and OutOfMemory is never reported.
MORVANE_API TgaInfo ReadTgaHeader(const char* path, const TgaOptions& options = {});
MORVANE_API TgaInfo ReadTgaHeader(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options = {});

// Decodes into the caller's memory, sized for `expected` (what ReadTgaHeader returned with the same
// options): expected.height rows of expected.width * expected.channels bytes, rowStride apart. When the
// file now decodes to another width, height or channel count, nothing is written and the result is Changed.
// The rows come in options.rowOrder (rowStride >= the row's size); bytes between rows are never written.
// Returns what ReadTga would report (OutOfMemory only for the decoder's own scratch memory); on a refusal
// nothing is written. The sizes compared are those of the header read in the same open as the pixels, so
// a file replaced at any moment is either the one decoded or Changed.
MORVANE_API TgaStatus ReadTgaInto(const char* path, const TgaInfo& expected, std::uint8_t* out,
                                  std::size_t rowStride, const TgaOptions& options = {});
MORVANE_API TgaStatus ReadTgaInto(const std::uint8_t* bytes, std::size_t size, const TgaInfo& expected,
                                  std::uint8_t* out, std::size_t rowStride, const TgaOptions& options = {});

// What the file at `path` says besides its pixels, from its header, image ID, footer and the areas the
// footer points to: the pixel data is never read, and only the strings and the tag list are allocated.
MORVANE_API TgaMetadata ReadTgaMetadata(const char* path);
MORVANE_API TgaMetadata ReadTgaMetadata(const std::uint8_t* bytes, std::size_t size);

// The postage stamp, decoded as ReadTga decodes the image (its pixels stored raw in the image's depth, colour
// map and row order, options included); Unsupported, with the header's fields, when the file has none.
MORVANE_API TgaImage ReadTgaPostageStamp(const char* path, const TgaOptions& options = {});
MORVANE_API TgaImage ReadTgaPostageStamp(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options = {});

// One short English sentence saying what `status` means.
MORVANE_API const char* TgaWriteStatusText(TgaWriteStatus status);

// Writes a TGA 2.0 file (with the footer). The file appears whole or not at all: it is written beside
// `path` (on Linux as a file without a name, elsewhere under a temporary name) and renamed over `path` only
// once complete, so a failed write leaves whatever was at `path` untouched. Anything at `path` that is not
// a regular file is refused (CannotWrite; errno EISDIR for a directory, EEXIST for the rest) and left as it
// is; a symbolic link is written through, to the file it leads to. A replaced file keeps its permission
// bits and, where this process may set them, its owner and group; one this process may not write is
// refused (EACCES).
MORVANE_API TgaWriteStatus WriteTga(const char* path, const TgaPixels& pixels, const TgaWriteOptions& options = {});
// The same file's bytes, appended to `out`.
MORVANE_API TgaWriteStatus WriteTga(std::vector<std::uint8_t>& out, const TgaPixels& pixels,
                                    const TgaWriteOptions& options = {});

}  // namespace morvane
