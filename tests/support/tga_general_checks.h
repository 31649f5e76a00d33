#pragma once

// Holds every entry of the general reader against the reference decoder for one file: ReadTga, ReadTgaHeader
// and ReadTgaInto, by path and from memory, in both row orders.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "image/tga.h"
#include "tests/support/tga_general_reference.h"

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
  return ref.Returned() && !AllocatePixelBuffer(ref.ImageBytes());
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

// Every entry, by `path` (a file holding `file`) and from memory, against the reference; empty when all agree.
inline std::string CheckEveryEntry(std::span<const std::uint8_t> file, const std::filesystem::path& path,
                                   std::uint64_t maxPixels = 0, const Limits& limits = {}) {
  const GeneralReference ref = DecodeGeneralReference(file, maxPixels);
  TgaInfo headerWant = ref.info;
  headerWant.status = ref.headerStatus;
  std::string out;
  for (const TgaRowOrder order : {TgaRowOrder::TopFirst, TgaRowOrder::BottomFirst}) {
    const TgaOptions options{order, maxPixels};
    const auto note = [&](const char* entry, const std::string& mismatch) {
      if (!mismatch.empty()) out += std::string(entry) + " (" + OrderName(order) + "): " + mismatch + "\n";
    };
    note("ReadTga from memory", CheckImage(morvane::ReadTga(file.data(), file.size(), options), ref, order, limits));
    note("ReadTga by path", CheckImage(morvane::ReadTga(path.c_str(), options), ref, order, limits));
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

}  // namespace general_checks
