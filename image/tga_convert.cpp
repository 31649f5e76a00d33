#include "image/tga_convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "image/pixel_memory.h"
#include "image/pixel_widen.h"

namespace morvane::detail {

namespace {

// A 5-bit channel as 8 bits: c * 255 / 31, rounded down.
constexpr std::array<std::uint8_t, 32> MakeChannelScale() {
  std::array<std::uint8_t, 32> scale{};
  for (unsigned c = 0; c < 32; ++c) scale[c] = static_cast<std::uint8_t>(c * 255 / 31);
  return scale;
}
constexpr std::array<std::uint8_t, 32> CHANNEL_SCALE = MakeChannelScale();

// From this many pixels on, a table of all 65536 16-bit values costs less than converting each pixel.
constexpr std::uint64_t RGB16_TABLE_PIXELS = std::uint64_t(1) << 17;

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

std::array<std::uint8_t, 4> WordBytes(std::uint32_t word) {
  std::array<std::uint8_t, 4> bytes;
  std::memcpy(bytes.data(), &word, 4);
  return bytes;
}

// The grey level of a colour, with the weights programs that load textures through stb_image get.
std::uint8_t GreyLevel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((77u * r + 150u * g + 29u * b) >> 8);
}

// The delivered pixel of OUT channels from a decoded pixel of IN channels, both words in memory order (only
// the first IN bytes of `word` are the pixel's). Grey widens to colour as g, g, g; colour narrows to grey
// as GreyLevel; an alpha the decoded pixel lacks is 255.
template <int IN, int OUT>
std::uint32_t ConvertChannels(std::uint32_t word) {
  if constexpr (IN == OUT) {
    return word;
  } else {
    const std::array<std::uint8_t, 4> p = WordBytes(word);
    constexpr bool grey = IN <= 2;
    const std::uint8_t a = IN == 2 ? p[1] : IN == 4 ? p[3] : 255;
    const std::uint8_t y = grey ? p[0] : GreyLevel(p[0], p[1], p[2]);
    if constexpr (OUT == 1) return PixelWord(y, 0, 0, 0);
    if constexpr (OUT == 2) return PixelWord(y, a, 0, 0);
    if constexpr (grey) return PixelWord(y, y, y, a);
    return PixelWord(p[0], p[1], p[2], a);
  }
}

}  // namespace

// Writes the delivered pixels of decoded pixels of IN channels, `pixel(s)` the word of stored pixel s:
// the alpha step first, then the channel conversion, chosen once per row.
template <int IN, typename Pixel>
void RowConverter::EmitConverted(std::uint8_t* out, std::size_t count, Pixel pixel) const {
  const auto withStep = [&](auto step) {
    constexpr AlphaStep STEP = decltype(step)::value;
    const auto finished = [&](auto channels) {
      constexpr int OUT = decltype(channels)::value;
      std::uint32_t seen = 0;
      const auto delivered = [&](std::size_t s) {
        std::uint32_t word = pixel(s);
        if constexpr (STEP != AlphaStep::None) {
          std::array<std::uint8_t, 4> p = WordBytes(word);
          constexpr int ALPHA = IN - 1;
          if constexpr (STEP == AlphaStep::Opaque) {
            p[ALPHA] = 255;
            std::memcpy(&word, p.data(), 4);
          } else {
            seen |= p[ALPHA];
          }
        }
        return ConvertChannels<IN, OUT>(word);
      };
      if (mirrored_) {
        Emit<OUT, true>(out, count, delivered);
      } else {
        Emit<OUT, false>(out, count, delivered);
      }
      alphaSeen_ |= seen;
    };
    switch (outChannels_) {
      case 1: return finished(std::integral_constant<int, 1>{});
      case 2: return finished(std::integral_constant<int, 2>{});
      case 3: return finished(std::integral_constant<int, 3>{});
      default: return finished(std::integral_constant<int, 4>{});
    }
  };
  // Only a decoded alpha channel has a step.
  if constexpr (IN == 2 || IN == 4) {
    switch (alphaStep_) {
      case AlphaStep::Opaque: return withStep(std::integral_constant<AlphaStep, AlphaStep::Opaque>{});
      case AlphaStep::WatchForAllZero:
        return withStep(std::integral_constant<AlphaStep, AlphaStep::WatchForAllZero>{});
      case AlphaStep::None: break;
    }
  }
  withStep(std::integral_constant<AlphaStep, AlphaStep::None>{});
}

bool RowConverter::Prepare(const GeneralTgaFile& file, std::span<const std::uint8_t> colourMap,
                           TgaUndeclaredAlpha undeclared) {
  const TgaHeader& header = file.header;
  storedBytes_ = file.storedBytes;
  inChannels_ = file.info.fileChannels;
  outChannels_ = file.info.channels;
  width_ = header.width;
  mirrored_ = file.info.rightToLeft;
  alphaSeen_ = 0;
  alphaStep_ = AlphaStep::None;
  rowsAsStored_ = false;
  if (file.UndeclaredAlphaDelivered()) {
    if (undeclared == TgaUndeclaredAlpha::Opaque) alphaStep_ = AlphaStep::Opaque;
    if (undeclared == TgaUndeclaredAlpha::OpaqueIfAllZero) alphaStep_ = AlphaStep::WatchForAllZero;
  }
  const bool mapped = header.imageType == 1 || header.imageType == 9;
  if (!mapped) {
    kind_ = file.storedBytes == 2 && inChannels_ == 3 ? Kind::Rgb16 : Kind::Copy;
    // An image of many pixels converts each through a table of every 16-bit value, one load a pixel.
    if (kind_ == Kind::Rgb16 && file.Pixels() >= RGB16_TABLE_PIXELS) {
      table_ = AllocateUnclearedPixelBuffer(std::uint64_t(65536) * 4);
      if (!table_) return false;
      for (std::uint32_t value = 0; value < 65536; ++value) {
        const std::uint32_t word = Rgb16Word(static_cast<std::uint16_t>(value));
        std::memcpy(table_.get() + std::size_t(value) * 4, &word, 4);
      }
      kind_ = Kind::Rgb16Table;
    }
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
  std::uint8_t* const out = row + (mirrored_ ? (width_ - count) * std::size_t(outChannels_) : 0);
  const std::uint8_t* const table = table_.get();
  const auto copied = [stored](auto bytes) {
    return [stored](std::size_t s) { return LoadWord(stored + s * decltype(bytes)::value); };
  };
  const auto rgb16 = [stored](std::size_t s) { return Rgb16Word(LoadStored16(stored + 2 * s)); };
  const auto rgb16Table = [stored, table](std::size_t s) {
    return LoadWord(table + 4 * std::size_t(LoadStored16(stored + 2 * s)));
  };
  const auto mapped8 = [stored, table](std::size_t s) { return LoadWord(table + 4 * std::size_t(stored[s])); };
  const std::uint32_t first = first_;
  const std::uint32_t outside = entries_ - 1;
  const auto mapped16 = [stored, table, first, outside](std::size_t s) {
    const std::uint32_t index = std::uint32_t(LoadStored16(stored + 2 * s)) - first;
    return LoadWord(table + 4 * std::size_t(std::min(index, outside)));
  };
  // RGB widened to RGBA, the conversion programs ask for most, a whole shuffle at a time.
  if (WidensRgb()) return WidenToOpaque4(out, stored, count, rowsAsStored_);
  switch (kind_) {
    case Kind::Copy:
      switch (storedBytes_) {
        case 1: return EmitConverted<1>(out, count, copied(std::integral_constant<int, 1>{}));
        case 2: return EmitConverted<2>(out, count, copied(std::integral_constant<int, 2>{}));
        case 3: return EmitConverted<3>(out, count, copied(std::integral_constant<int, 3>{}));
        default: return EmitConverted<4>(out, count, copied(std::integral_constant<int, 4>{}));
      }
    case Kind::Rgb16: return EmitConverted<3>(out, count, rgb16);
    case Kind::Rgb16Table: return EmitConverted<3>(out, count, rgb16Table);
    case Kind::Mapped8: return inChannels_ == 3 ? EmitConverted<3>(out, count, mapped8) : EmitConverted<4>(out, count, mapped8);
    case Kind::Mapped16:
      return inChannels_ == 3 ? EmitConverted<3>(out, count, mapped16) : EmitConverted<4>(out, count, mapped16);
  }
}

}  // namespace morvane::detail
