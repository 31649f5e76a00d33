#pragma once

// Internal to the image code: the general reader's entries with the run-length decoder chosen by the caller,
// so tests check both decoders whatever the processor. Not installed, not exported from the library.

#include <cstddef>
#include <cstdint>

#include "image/tga.h"
#include "image/tga_file.h"
#include "image/tga_header.h"

namespace morvane::detail {

// ReadTga and ReadTgaInto; `portable`: the portable run-length decoder on every processor.
TgaImage ReadTgaWith(const char* path, const TgaOptions& options, bool portable);
TgaImage ReadTgaWith(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options, bool portable);
TgaStatus ReadTgaIntoWith(const char* path, std::uint8_t* out, std::size_t rowStride, const TgaOptions& options,
                          bool portable);
TgaStatus ReadTgaIntoWith(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out, std::size_t rowStride,
                          const TgaOptions& options, bool portable);

// The image of `file`, accepted by the general reader's header rules, as ReadTga decodes it: from the whole
// file in memory, or from the file `tga`.
TgaImage DecodeGeneralFile(const GeneralTgaFile& file, const std::uint8_t* bytes, std::size_t size,
                           const TgaOptions& options, bool portable = false);
TgaImage DecodeGeneralFile(const GeneralTgaFile& file, TgaFile& tga, const TgaOptions& options,
                           bool portable = false);

}  // namespace morvane::detail
