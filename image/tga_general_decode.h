#pragma once

// Internal to the image code: the general reader's decode of a file its header rules accepted, for the
// image and for the postage stamp, which is decoded as an image of its own. Not installed, not exported
// from the library.

#include <cstddef>
#include <cstdint>

#include "image/tga_file.h"
#include "image/tga_header.h"
#include "image/tga_types.h"

namespace morvane::detail {

// The image of `file`, accepted by the general reader's header rules, as ReadTga decodes it: from the whole
// file in memory (`size` bytes at `bytes`), or from the file `tga`, with `supplied` (when not null) taking
// how many of its pixels the file supplied.
TgaImage DecodeGeneralFile(const GeneralTgaFile& file, const std::uint8_t* bytes, std::size_t size,
                           const TgaOptions& options);
TgaImage DecodeGeneralFile(const GeneralTgaFile& file, TgaFile& tga, const TgaOptions& options,
                           std::uint64_t* supplied = nullptr);

}  // namespace morvane::detail
