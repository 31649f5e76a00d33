#pragma once

// The decoders the reader's own tests read every file through: the one this processor takes, and the
// portable one. The portable decoder is an internal entry, so only tests linking the internal library
// include this.

#include "image/tga_reader.h"
#include "image/tga_rle.h"
#include "read_result.h"

inline constexpr StreamReader READERS[] = {ReadTgaStream, morvane::detail::ReadTgaStreamPortable};

// Added to a failure message: which decoder read the file.
inline const char* ReaderName(StreamReader reader) { return reader == ReadTgaStream ? "" : ", portable decoder"; }
