#pragma once

// Internal to the image code and the tool: the general reader's path entry, also saying how much of the
// image the file held, for a program that will not turn a few bytes into a huge picture. Not installed,
// not exported from the library.

#include <cstdint>

#include "image/tga_types.h"

namespace morvane::detail {

// ReadTga, with `supplied` taking how many of the image's pixels the file supplied: all of them unless the
// status is Truncated (0 when refused).
TgaImage ReadTgaCounted(const char* path, const TgaOptions& options, std::uint64_t& supplied);

}  // namespace morvane::detail
