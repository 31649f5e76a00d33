#pragma once

// Pictures for the benchmarks and their files, written with the project's TGA writer on the spot. The
// pictures are the writer's own (red first, rows in file order), so they go to it and to the readers' checks
// as they are.

#include <cstdint>
#include <span>
#include <vector>

#include "tests/support/tga_writer.h"

enum class TgaEncoding { RAW, RUN_LENGTH };

// Smooth gradients broken into short flat and noisy stretches: runs and raw packets of about 5 pixels
// on average, in random order, as a photograph gives.
TgaPicture MakePhotoPicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel, std::uint64_t seed);

// Independent random bytes: run-length encoding finds no runs.
TgaPicture MakeNoisePicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel, std::uint64_t seed);

// Blocks of 128 pixels of one value each: run-length encoding gives only 128-pixel runs.
TgaPicture MakeFlatPicture(std::uint16_t width, std::uint16_t height, int bytesPerPixel);

// The whole file: header (top-left origin bit set, so other decoders keep the stored row order), pixel
// data raw or as run-length packets that stop at each row's end, and the TGA 2.0 footer.
std::vector<std::uint8_t> EncodeTgaFile(const TgaPicture& picture, TgaEncoding encoding);

// A file whose header claims `width` x `height` but which carries only `payload` after the header.
std::vector<std::uint8_t> EncodeShortTgaFile(std::uint16_t width, std::uint16_t height, int bytesPerPixel,
                                             TgaEncoding encoding, std::span<const std::uint8_t> payload);

// What the reader returns for `picture` read from a file of `encoding`: its pixels, rows reversed for
// run-length files.
std::vector<std::uint8_t> ExpectedReaderPixels(const TgaPicture& picture, TgaEncoding encoding);
