#pragma once

// The ways the reader's own tests read every file: as a stream and from memory, each through the kernels
// this processor takes, through the portable ones and through the AVX2 ones. The switch to the portable kernels is internal, so
// only tests linking the internal library include this.

#include "image/portable_kernels.h"
#include "image/tga_reader.h"
#include "read_result.h"

inline constexpr Reader READERS[] = {
    PUBLIC_READERS[0],
    {", portable decoder",
     [](const Bytes& bytes, Pixels pixels) {
       const morvane::detail::PortableKernels portable;
       return ReadAsStream(bytes, pixels, ReadTgaStream);
     }},
    PUBLIC_READERS[1],
    {", from memory, portable decoder",
     [](const Bytes& bytes, Pixels pixels) {
       const morvane::detail::PortableKernels portable;
       return ReadInMemory(bytes, pixels, ReadTgaMemory);
     }},
    // Where the processor has wider kernels than AVX2, the AVX2 ones too.
    {", AVX2 decoder",
     [](const Bytes& bytes, Pixels pixels) {
       const morvane::detail::Avx2Kernels avx2;
       return ReadAsStream(bytes, pixels, ReadTgaStream);
     }},
    {", from memory, AVX2 decoder",
     [](const Bytes& bytes, Pixels pixels) {
       const morvane::detail::Avx2Kernels avx2;
       return ReadInMemory(bytes, pixels, ReadTgaMemory);
     }},
};
