#pragma once

// Holds every entry of the general reader against the reference decoder for one file: ReadTga, ReadTgaHeader
// and ReadTgaInto, by path and from memory, and ReadTga from a stdio stream and through a reader (in
// blocks, and one byte at a time), in both row orders, with any options.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "image/tga.h"
#include "tests/support/tga_general_reference.h"
#include "tests/support/tga_options_reference.h"

namespace general_checks {

using morvane::TgaInfo;
using morvane::TgaOptions;
using morvane::TgaRowOrder;
using morvane::TgaStatus;

// ReadTgaInto is given rows this many bytes longer than their pixels, and this many bytes after the last.
constexpr std::size_t ROW_GAP = 5;
constexpr std::size_t TAIL = 16;
constexpr std::uint8_t GUARD = 0xA5;
// How much checking an image gets: images over `intoBytes` are not decoded into a caller's buffer, and those
// over `fullCheckBytes` are checked where the data reaches and at their ends.
struct Limits {
  std::uint64_t intoBytes = std::uint64_t(64) << 20;
  std::uint64_t fullCheckBytes = std::uint64_t(16) << 20;
};

inline const char* OrderName(TgaRowOrder order) { return order == TgaRowOrder::TopFirst ? "top first" : "bottom first"; }

// A read that ended in OutOfMemory is right when the image's buffer cannot be had.
inline bool NoMemoryForIt(const GeneralReference& ref) {
  return ref.Returned() && !morvane::AllocatePixelBuffer(ref.ImageBytes());
}

inline std::string CheckImage(const morvane::TgaImage& image, const GeneralReference& ref, TgaRowOrder order,
                              const Limits& limits) {
  if (image.info.status == TgaStatus::OutOfMemory && NoMemoryForIt(ref)) {
    TgaInfo want = ref.info;
    want.status = TgaStatus::OutOfMemory;
    std::string mismatch = FindInfoMismatch(image.info, want);
    return mismatch + (image.pixels ? "a buffer with OutOfMemory" : "");
  }
  if (std::string mismatch = FindInfoMismatch(image.info, ref.info); !mismatch.empty()) return mismatch;
  if ((image.pixels != nullptr) != ref.Returned()) return image.pixels ? "a buffer on a refusal" : "no buffer";
  if (!image.pixels) return {};
  return FindGeneralMismatch(ref, image.pixels.get(), ref.RowBytes(), order, limits.fullCheckBytes);
}

// Decodes into a buffer of rows ROW_GAP bytes apart, filled with GUARD; the bytes between rows and after the
// last must keep it, and on a refusal every byte must.
inline std::string CheckInto(TgaStatus status, const std::vector<std::uint8_t>& out, const GeneralReference& ref,
                             TgaRowOrder order) {
  const std::size_t stride = ref.RowBytes() + ROW_GAP;
  if (status == TgaStatus::OutOfMemory) return "OutOfMemory";
  if (status != ref.info.status) {
    return "status " + std::to_string(int(status)) + ", expected " + std::to_string(int(ref.info.status));
  }
  const bool wrote = ref.Returned();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool pixel = wrote && i < stride * ref.info.height && i % stride < ref.RowBytes();
    if (!pixel && out[i] != GUARD) return "byte " + std::to_string(i) + " outside the rows was written";
  }
  return wrote ? FindGeneralMismatch(ref, out.data(), stride, order) : std::string();
}

// Bytes in memory delivered through a TgaReader at most `block` bytes a call.
struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t block = 1;
  std::size_t at = 0;

  static std::size_t Read(void* context, std::uint8_t* into, std::size_t size) {
    auto& self = *static_cast<MemoryReader*>(context);
    const std::size_t count = std::min({size, self.block, self.bytes.size() - self.at});
    if (count != 0) std::memcpy(into, self.bytes.data() + self.at, count);
    self.at += count;
    return count;
  }
  morvane::TgaReader Reader() { return {this, &MemoryReader::Read}; }
};

// Files up to this size are also read through a reader one byte at a time.
constexpr std::size_t ONE_BYTE_READS = std::size_t(1) << 20;

// Every entry, by `path` (a file holding `file`) and from memory, against the reference with `options` in
// both row orders; empty when all agree.
inline std::string CheckEveryEntry(std::span<const std::uint8_t> file, const std::filesystem::path& path,
                                   const TgaOptions& given, const Limits& limits = {}) {
  const GeneralReference ref = DecodeWithOptions(file, given);
  TgaInfo headerWant = ref.info;
  headerWant.status = ref.headerStatus;
  std::string out;
  for (const TgaRowOrder order : {TgaRowOrder::TopFirst, TgaRowOrder::BottomFirst}) {
    TgaOptions options = given;
    options.rowOrder = order;
    const auto note = [&](const char* entry, const std::string& mismatch) {
      if (!mismatch.empty()) out += std::string(entry) + " (" + OrderName(order) + "): " + mismatch + "\n";
    };
    note("ReadTga from memory", CheckImage(morvane::ReadTga(file.data(), file.size(), options), ref, order, limits));
    note("ReadTga by path", CheckImage(morvane::ReadTga(path.c_str(), options), ref, order, limits));
    {
      MemoryReader blocks{file, 4093};
      note("ReadTga through a reader", CheckImage(morvane::ReadTga(blocks.Reader(), options), ref, order, limits));
    }
    if (file.size() <= ONE_BYTE_READS) {
      MemoryReader bytes{file, 1};
      note("ReadTga through a reader of one byte a call",
           CheckImage(morvane::ReadTga(bytes.Reader(), options), ref, order, limits));
    }
    if (std::FILE* stream = std::fopen(path.c_str(), "rb")) {
      note("ReadTga from a stream", CheckImage(morvane::ReadTga(stream, options), ref, order, limits));
      std::fclose(stream);
    } else {
      note("ReadTga from a stream", "the file cannot be opened");
    }
    note("ReadTgaHeader from memory",
         FindInfoMismatch(morvane::ReadTgaHeader(file.data(), file.size(), options), headerWant));
    note("ReadTgaHeader by path", FindInfoMismatch(morvane::ReadTgaHeader(path.c_str(), options), headerWant));
    if (ref.Returned() && ref.ImageBytes() + ref.info.height * ROW_GAP > limits.intoBytes) continue;
    const std::size_t stride = ref.RowBytes() + ROW_GAP;
    // A refusal writes nothing, so it is given only the tail.
    std::vector<std::uint8_t> into(ref.Returned() ? stride * ref.info.height + TAIL : TAIL, GUARD);
    note("ReadTgaInto from memory",
         CheckInto(morvane::ReadTgaInto(file.data(), file.size(), ref.info, into.data(), stride, options), into, ref,
                   order));
    into.assign(into.size(), GUARD);
    note("ReadTgaInto by path",
         CheckInto(morvane::ReadTgaInto(path.c_str(), ref.info, into.data(), stride, options), into, ref, order));
    // Memory sized for another picture: a decoded file is Changed and nothing is written; a refusal is
    // that refusal.
    TgaInfo other = ref.info;
    other.width = std::uint16_t(other.width + 1);
    other.channels = std::uint8_t(other.channels % 4 + 1);
    const TgaStatus changed = ref.Returned() ? TgaStatus::Changed : ref.info.status;
    for (const bool byPath : {false, true}) {
      into.assign(into.size(), GUARD);
      const TgaStatus status = byPath ? morvane::ReadTgaInto(path.c_str(), other, into.data(), stride, options)
                                      : morvane::ReadTgaInto(file.data(), file.size(), other, into.data(), stride, options);
      if (status != changed || std::count(into.begin(), into.end(), GUARD) != std::ptrdiff_t(into.size())) {
        note(byPath ? "ReadTgaInto by path, other sizes" : "ReadTgaInto from memory, other sizes",
             "status " + std::to_string(int(status)) + ", expected " + std::to_string(int(changed)) +
                 ", or bytes written");
      }
    }
  }
  return out;
}

inline std::string CheckEveryEntry(std::span<const std::uint8_t> file, const std::filesystem::path& path,
                                   std::uint64_t maxPixels = 0, const Limits& limits = {}) {
  return CheckEveryEntry(file, path, TgaOptions{.maxPixels = maxPixels}, limits);
}

// The option sets every file is checked with: each channel count, and each way with undeclared alpha.
inline std::vector<TgaOptions> EveryConversion() {
  std::vector<TgaOptions> all;
  for (std::uint8_t channels = 0; channels <= 4; ++channels) all.push_back({.channels = channels});
  all.push_back({.undeclaredAlpha = morvane::TgaUndeclaredAlpha::AsStored});
  all.push_back({.channels = 2, .undeclaredAlpha = morvane::TgaUndeclaredAlpha::Opaque});
  all.push_back({.channels = 4, .undeclaredAlpha = morvane::TgaUndeclaredAlpha::Opaque});
  return all;
}

}  // namespace general_checks
