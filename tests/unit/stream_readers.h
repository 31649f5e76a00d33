#pragma once

// The ways the reader's own tests read every file: as a stream and from memory, each through the decoder
// this processor takes and through the portable one. The portable decoder is an internal entry, so only
// tests linking the internal library include this.

#include "image/tga_reader.h"
#include "image/tga_rle.h"
#include "read_result.h"

inline constexpr Reader READERS[] = {
    PUBLIC_READERS[0],
    {", portable decoder",
     [](const Bytes& bytes, Pixels pixels) {
       return ReadAsStream(bytes, pixels, morvane::detail::ReadTgaStreamPortable);
     }},
    PUBLIC_READERS[1],
    {", from memory, portable decoder",
     [](const Bytes& bytes, Pixels pixels) {
       return ReadInMemory(bytes, pixels, morvane::detail::ReadTgaMemoryPortable);
     }},
};
