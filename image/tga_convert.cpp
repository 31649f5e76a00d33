#include "image/tga_convert.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/pixel_memory.h"

namespace morvane::detail {

namespace {

// A 5-bit channel as 8 bits: c * 255 / 31, rounded down.
constexpr std::array<std::uint8_t, 32> MakeChannelScale() {
  std::array<std::uint8_t, 32> scale{};
  for (unsigned c = 0; c < 32; ++c) scale[c] = static_cast<std::uint8_t>(c * 255 / 31);
  return scale;
}
constexpr std::array<std::uint8_t, 32> CHANNEL_SCALE = MakeChannelScale();

// Output pixels are handled as 32-bit words holding their bytes in memory order, whatever the machine's
// byte order, so they can be stored with one move.
std::uint32_t PixelWord(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  const std::array<std::uint8_t, 4> bytes{b0, b1, b2, b3};
  std::uint32_t word;
  std::memcpy(&word, bytes.data(), 4);
  return word;
}

std::uint32_t LoadWord(const std::uint8_t* at) {
  std::uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}

std::uint16_t LoadStored16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

// A 15- or 16-bit value (5 bits each of blue, green, red from the low bits up; bit 15 dropped) as R, G, B.
std::uint32_t Rgb16Word(std::uint16_t value) {
  return PixelWord(CHANNEL_SCALE[(value >> 10) & 31u], CHANNEL_SCALE[(value >> 5) & 31u], CHANNEL_SCALE[value & 31u], 0);
}

// One colour-map entry of `depth` bits, stored as the file holds it, in the output layout.
std::uint32_t EntryWord(const std::uint8_t* entry, std::uint8_t depth) {
  switch (depth) {
    case 24: return PixelWord(entry[2], entry[1], entry[0], 0);
    case 32: return PixelWord(entry[2], entry[1], entry[0], entry[3]);
    default: return Rgb16Word(LoadStored16(entry));
  }
}

// Writes `count` output pixels of CH bytes from `pixel(s)`, the word of stored pixel s: output pixel i takes
// stored pixel i, or count - 1 - i when MIRRORED. Pixels of 2 bytes or more go in 4-byte stores, each
// running into the next pixel, which overwrites it; the last is stored alone, so nothing past it is touched.
template <int CH, bool MIRRORED, typename Pixel>
void Emit(std::uint8_t* out, std::size_t count, Pixel pixel) {
  if (count == 0) return;
  const std::size_t last = count - 1;
  for (std::size_t i = 0; i < last; ++i) {
    const std::uint32_t word = pixel(MIRRORED ? last - i : i);
    std::memcpy(out + i * CH, &word, CH >= 2 ? 4 : CH);
  }
  const std::uint32_t word = pixel(MIRRORED ? 0 : last);
  std::memcpy(out + last * CH, &word, CH);
}

}  // namespace

bool RowConverter::Prepare(const GeneralTgaFile& file, std::span<const std::uint8_t> colourMap) {
  const TgaHeader& header = file.header;
  storedBytes_ = file.storedBytes;
  channels_ = file.info.channels;
  width_ = header.width;
  mirrored_ = file.info.rightToLeft;
  const bool mapped = header.imageType == 1 || header.imageType == 9;
  if (!mapped) {
    kind_ = file.storedBytes == 2 && channels_ == 3 ? Kind::Rgb16 : Kind::Copy;
    return true;
  }
  kind_ = file.storedBytes == 1 ? Kind::Mapped8 : Kind::Mapped16;
  first_ = header.colourMapFirst;
  const std::size_t entryBytes = (header.colourMapEntrySize + 7u) / 8u;
  const std::size_t held = std::min<std::size_t>(header.colourMapLength, colourMap.size() / entryBytes);
  // 8-bit indices look up all 256 values directly; 16-bit ones are brought into the map's range first, with
  // every index outside it sent to the zero entry after the map.
  entries_ = kind_ == Kind::Mapped8 ? 256u : header.colourMapLength + 1u;
  table_ = AllocateUnclearedPixelBuffer(std::uint64_t(entries_) * 4);
  if (!table_) return false;
  std::memset(table_.get(), 0, std::size_t(entries_) * 4);
  for (std::size_t entry = 0; entry < held; ++entry) {
    const std::size_t index = kind_ == Kind::Mapped8 ? entry + first_ : entry;
    if (index >= entries_) break;
    const std::uint32_t word = EntryWord(colourMap.data() + entry * entryBytes, header.colourMapEntrySize);
    std::memcpy(table_.get() + index * 4, &word, 4);
  }
  return true;
}

void RowConverter::Convert(const std::uint8_t* stored, std::uint8_t* row, std::size_t count) const {
  std::uint8_t* const out = row + (mirrored_ ? (width_ - count) * std::size_t(channels_) : 0);
  const std::uint8_t* const table = table_.get();
  const auto copied = [stored](auto bytes) {
    return [stored](std::size_t s) { return LoadWord(stored + s * decltype(bytes)::value); };
  };
  const auto rgb16 = [stored](std::size_t s) { return Rgb16Word(LoadStored16(stored + 2 * s)); };
  const auto mapped8 = [stored, table](std::size_t s) { return LoadWord(table + 4 * std::size_t(stored[s])); };
  const std::uint32_t first = first_;
  const std::uint32_t outside = entries_ - 1;
  const auto mapped16 = [stored, table, first, outside](std::size_t s) {
    const std::uint32_t index = std::uint32_t(LoadStored16(stored + 2 * s)) - first;
    return LoadWord(table + 4 * std::size_t(std::min(index, outside)));
  };
  const auto emit = [&](auto channels, auto pixel) {
    constexpr int CH = decltype(channels)::value;
    if (mirrored_) {
      Emit<CH, true>(out, count, pixel);
    } else {
      Emit<CH, false>(out, count, pixel);
    }
  };
  using C1 = std::integral_constant<int, 1>;
  using C2 = std::integral_constant<int, 2>;
  using C3 = std::integral_constant<int, 3>;
  using C4 = std::integral_constant<int, 4>;
  switch (kind_) {
    case Kind::Copy:
      switch (storedBytes_) {
        case 1: return emit(C1{}, copied(C1{}));
        case 2: return emit(C2{}, copied(C2{}));
        case 3: return emit(C3{}, copied(C3{}));
        default: return emit(C4{}, copied(C4{}));
      }
    case Kind::Rgb16: return emit(C3{}, rgb16);
    case Kind::Mapped8: return channels_ == 3 ? emit(C3{}, mapped8) : emit(C4{}, mapped8);
    case Kind::Mapped16: return channels_ == 3 ? emit(C3{}, mapped16) : emit(C4{}, mapped16);
  }
}

}  // namespace morvane::detail
