#pragma once

// What the allocation checks read, and how: cut files whose outputs have the sizes that allocators place
// in telling ways (4096 k - 16 bytes, the size of a page less an allocator's header, and blocks of megabytes),
// and lying headers, read as streams and from memory through both run-length decoders; every byte of each
// result is held against the reference decoder. `BeforeRead` runs before each read, with the size of the
// output to come, so a program can leave a freed, dirtied block of that size for the reader to get.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image/portable_kernels.h"
#include "image/tga_reader.h"
#include "tests/support/mixed_picture.h"
#include "tests/support/tga_reference.h"
#include "tests/support/tga_writer.h"

namespace alloc_reads {

using Bytes = std::vector<std::uint8_t>;

inline int Failures = 0;

inline void Fail(const std::string& name, const std::string& what) {
  if (Failures++ < 20) std::fprintf(stderr, "%s: %s\n", name.c_str(), what.c_str());
}

struct FileCase {
  std::string name;
  Bytes file;
};

// A picture of exactly `size` bytes at `bytesPerPixel`, at most 4096 pixels wide; none where no such exists.
inline bool PictureOfSize(std::size_t size, int bytesPerPixel, TgaPicture& picture) {
  if (size % std::size_t(bytesPerPixel) != 0) return false;
  const std::size_t pixels = size / std::size_t(bytesPerPixel);
  for (std::size_t height = 1; height <= 65535 && height <= pixels; ++height) {
    if (pixels % height == 0 && pixels / height <= 4096) {
      picture = MixedPicture(std::uint16_t(pixels / height), std::uint16_t(height), bytesPerPixel);
      return true;
    }
  }
  return false;
}

// Whole files of these pictures, and the same cut after no pixel byte, 6 bytes, and a third and a byte
// (a pixel cut in two); then lying headers that claim 1.1 MiB, 12 MiB and 64 MiB with a few bytes.
inline std::vector<FileCase> CutAndLyingFiles(bool withWhole = false) {
  std::vector<TgaPicture> pictures;
  for (const std::size_t size : {std::size_t(4080), std::size_t(8176), std::size_t(16368), std::size_t(126960)}) {
    for (const int bytesPerPixel : {1, 3, 4}) {
      TgaPicture picture;
      if (PictureOfSize(size, bytesPerPixel, picture)) pictures.push_back(std::move(picture));
    }
  }
  pictures.push_back(MixedPicture(1100, 990, 3));
  pictures.push_back(MixedPicture(2048, 1536, 4));
  std::vector<FileCase> files;
  for (const TgaPicture& picture : pictures) {
    for (const bool runLength : {false, true}) {
      const Bytes data = runLength ? RunLengthTgaPixels(picture) : RawTgaPixels(picture);
      const std::string name = std::string(runLength ? "run-length " : "raw ") + std::to_string(picture.width) + " x " +
                               std::to_string(picture.height) + ", " + std::to_string(8 * picture.bytesPerPixel) + " bit";
      const std::size_t third = data.size() / 3 / std::size_t(picture.bytesPerPixel) * std::size_t(picture.bytesPerPixel) + 1;
      std::vector<std::size_t> cuts = {0, 6, third};
      if (withWhole) cuts.push_back(data.size());
      for (const std::size_t kept : cuts) {
        files.push_back({name + ", " + std::to_string(kept) + " data bytes",
                         MakeTgaFile(TgaFieldsOf(picture, runLength), Bytes(data.begin(), data.begin() + kept))});
      }
    }
  }
  struct Claim {
    std::uint16_t width, height;
    std::uint8_t depth;
  };
  for (const Claim claim : {Claim{640, 600, 24}, Claim{2048, 2048, 24}, Claim{4096, 4096, 32}}) {
    const std::string name = "lying " + std::to_string(claim.width) + " x " + std::to_string(claim.height);
    files.push_back({name + ", raw", MakeTgaFile({.width = claim.width, .height = claim.height, .depth = claim.depth},
                                                 {1, 2, 3, 4})});
    files.push_back({name + ", run-length",
                     MakeTgaFile({.imageType = 10, .width = claim.width, .height = claim.height, .depth = claim.depth},
                                 {0xFF, 1, 2, 3, 4})});
  }
  return files;
}

// Reads `c` every way, each read after `beforeRead(output bytes)`, and checks every byte of every result.
template <typename BeforeRead>
void CheckFile(const FileCase& c, BeforeRead&& beforeRead) {
  const ReferenceImage expected = DecodeTgaReference(c.file);
  const auto check = [&](const std::string& how, const PixelBuffer& pixels, std::uint16_t width, std::uint16_t height,
                         std::int8_t bytesPerPixel) {
    const std::string mismatch = FindReaderMismatch(expected, pixels.get(), width, height, bytesPerPixel);
    if (!mismatch.empty()) Fail(c.name + how, mismatch);
  };
  for (const bool portable : {false, true}) {
    const morvane::detail::PortableKernels kernels(portable);
    const std::string decoder = portable ? ", portable decoder" : "";
    std::uint16_t width = 0, height = 0;
    std::int8_t bytesPerPixel = 0;
    {
      Bytes copy = c.file;
      std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
      if (stream == nullptr) return Fail(c.name, "fmemopen failed");
      beforeRead(expected.size);
      const PixelBuffer pixels = ReadTgaStream(stream, width, height, bytesPerPixel);
      std::fclose(stream);
      check(", stream" + decoder, pixels, width, height, bytesPerPixel);
    }
    beforeRead(expected.size);
    const PixelBuffer pixels = ReadTgaMemory(c.file.data(), c.file.size(), width, height, bytesPerPixel);
    check(", memory" + decoder, pixels, width, height, bytesPerPixel);
  }
}

// AllocatePixelBuffer's blocks, on both sides of the size whose whole pages go back, after `beforeRead`.
template <typename BeforeRead>
void CheckZeroFilledBlocks(BeforeRead&& beforeRead) {
  for (const std::uint64_t size : {std::uint64_t(4080), std::uint64_t(1) << 20, (std::uint64_t(12) << 20) + 12345}) {
    beforeRead(size);
    const PixelBuffer block = AllocatePixelBuffer(size);
    for (std::uint64_t at = 0; block && at < size; ++at) {
      if (block[at] != 0) {
        Fail("AllocatePixelBuffer(" + std::to_string(size) + ")", "byte " + std::to_string(at) + " is not 0");
        break;
      }
    }
    if (!block) Fail("AllocatePixelBuffer(" + std::to_string(size) + ")", "no block");
  }
}

}  // namespace alloc_reads
