#include "image/tga_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "image/pixel_swap.h"

namespace morvane::detail {

namespace {

constexpr std::size_t HEADER_BYTES = 18;
// Extension and developer area offsets (both 0: neither area is written), then the signature and its zero.
constexpr std::array<std::uint8_t, 26> FOOTER = {0,   0,   0,   0,   0,   0,   0,   0,   'T', 'R', 'U', 'E', 'V',
                                                 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
// The most pixels one packet holds.
constexpr std::size_t PACKET_PIXELS = 128;
// Bytes go to the sink in pieces of about this size, or of one row where a row is larger.
constexpr std::size_t PIECE_BYTES = std::size_t(256) << 10;

// Descriptor bit 5: the stored rows start with the picture's top row.
constexpr std::uint8_t TOP_FIRST = 0x20;

std::size_t RowBytes(const TgaPixels& pixels) { return std::size_t(pixels.width) * pixels.channels; }

// Raw packets for a whole row: one header per 128 pixels.
std::size_t RawPacketRowBytes(std::size_t width, int bytesPerPixel) {
  return width * static_cast<std::size_t>(bytesPerPixel) + (width + PACKET_PIXELS - 1) / PACKET_PIXELS;
}

// The most bytes a run-length row takes before the encoder falls back to raw packets for it: single
// pixels between pairs cost one header each, so the worst row is larger than raw packets would be.
std::size_t MaxPacketRowBytes(std::size_t width, int bytesPerPixel) {
  return width * (static_cast<std::size_t>(bytesPerPixel) + 1);
}

std::array<std::uint8_t, HEADER_BYTES> Header(const TgaPixels& pixels, const TgaWriteOptions& options) {
  std::array<std::uint8_t, HEADER_BYTES> header{};
  const bool grey = pixels.channels < 3;
  header[2] = static_cast<std::uint8_t>((grey ? 3 : 2) + (options.runLength ? 8 : 0));
  header[12] = static_cast<std::uint8_t>(pixels.width & 0xFF);
  header[13] = static_cast<std::uint8_t>(pixels.width >> 8);
  header[14] = static_cast<std::uint8_t>(pixels.height & 0xFF);
  header[15] = static_cast<std::uint8_t>(pixels.height >> 8);
  header[16] = static_cast<std::uint8_t>(8 * pixels.channels);
  // Eight attribute (alpha) bits where a pixel carries alpha.
  const std::uint8_t alphaBits = pixels.channels == 2 || pixels.channels == 4 ? 8 : 0;
  header[17] = static_cast<std::uint8_t>(alphaBits | (options.runLength ? TOP_FIRST : 0));
  return header;
}

// Stored pixels are B, G, R (then A); grey and grey-and-alpha pixels are stored as given.
void StorePixels(std::uint8_t* out, const std::uint8_t* in, std::size_t count, int bytesPerPixel) {
  CopySwappingRedBlue(out, in, count, bytesPerPixel);
}

// Raw packets of up to 128 pixels for the `count` pixels at `in`; returns the end of what was written.
std::uint8_t* PutRawPackets(std::uint8_t* out, const std::uint8_t* in, std::size_t count, int bytesPerPixel) {
  const auto bytes = static_cast<std::size_t>(bytesPerPixel);
  while (count > 0) {
    const std::size_t n = std::min(count, PACKET_PIXELS);
    *out++ = static_cast<std::uint8_t>(n - 1);
    StorePixels(out, in, n, bytesPerPixel);
    out += n * bytes;
    in += n * bytes;
    count -= n;
  }
  return out;
}

// One row of run-length packets, never reaching into the next row. Runs of two or more equal pixels become
// run packets (a run longer than 128 pixels, several; a single pixel left over joins raw pixels beside
// it), and the pixels between runs raw packets of up to 128. A row that comes out larger than raw packets
// alone would make is written as raw packets.
std::uint8_t* PutPacketRow(std::uint8_t* out, const std::uint8_t* row, std::size_t width, int bytesPerPixel,
                           bool portable) {
  const auto bytes = static_cast<std::size_t>(bytesPerPixel);
  std::uint8_t* const start = out;
  std::size_t raw = 0;  // the first pixel not yet in a packet
  std::size_t from = 0;
  while (raw < width) {
    const std::size_t run = FindRepeat(row, from, width, bytesPerPixel, portable);
    if (run >= width) {
      out = PutRawPackets(out, row + raw * bytes, width - raw, bytesPerPixel);
      break;
    }
    const std::uint8_t* const value = row + run * bytes;
    std::size_t end = run + 2;
    while (end < width && std::memcmp(row + end * bytes, value, bytes) == 0) ++end;
    // Two one-byte pixels cost two bytes as a run packet or in the raw packet before them; kept raw, they
    // spare the raw pixels after them a header of their own.
    const std::size_t pending = (run - raw) % PACKET_PIXELS;
    if (bytes == 1 && end - run == 2 && pending != 0 && pending + 2 <= PACKET_PIXELS) {
      from = end;
      continue;
    }
    std::size_t first = run;
    std::size_t length = end - run;
    // One pixel too many for whole run packets goes with the raw pixels before the run where they have room
    // in their last packet, and otherwise with those after it.
    if (length % PACKET_PIXELS == 1 && pending != 0) {
      ++first;
      --length;
    }
    out = PutRawPackets(out, row + raw * bytes, first - raw, bytesPerPixel);
    for (; length >= 2; length -= std::min(length, PACKET_PIXELS)) {
      *out++ = static_cast<std::uint8_t>(0x80 | (std::min(length, PACKET_PIXELS) - 1));
      StorePixels(out, value, 1, bytesPerPixel);
      out += bytes;
    }
    raw = end - length;
    from = end;
  }
  if (static_cast<std::size_t>(out - start) > RawPacketRowBytes(width, bytesPerPixel)) {
    out = PutRawPackets(start, row, width, bytesPerPixel);
  }
  return out;
}

// Collects the file's bytes in a held piece and hands it to the sink whenever the next row might not fit.
class PieceWriter {
 public:
  PieceWriter(TgaByteSink& sink, std::uint8_t* piece, std::size_t capacity)
      : sink_(sink), piece_(piece), capacity_(capacity) {}

  // Room for `size` bytes at the returned place, handing on what is held first where needed; null when
  // the sink refused it.
  std::uint8_t* Room(std::size_t size) {
    if (capacity_ - used_ < size && !Flush()) return nullptr;
    return piece_ + used_;
  }
  void Wrote(std::uint8_t* end) { used_ = static_cast<std::size_t>(end - piece_); }
  bool Put(const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t* at = Room(size);
    if (at == nullptr) return false;
    std::memcpy(at, bytes, size);
    Wrote(at + size);
    return true;
  }
  bool Flush() {
    if (used_ > 0 && !sink_.Put(piece_, used_)) return false;
    used_ = 0;
    return true;
  }

 private:
  TgaByteSink& sink_;
  std::uint8_t* piece_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

}  // namespace

bool ValidTgaPixels(const TgaPixels& pixels) {
  if (pixels.channels < 1 || pixels.channels > 4) return false;
  if (pixels.rowStride < RowBytes(pixels)) return false;
  const bool empty = pixels.width == 0 || pixels.height == 0;
  return empty || pixels.data != nullptr;
}

std::uint64_t MaxTgaFileBytes(const TgaPixels& pixels, const TgaWriteOptions& options) {
  const std::uint64_t row = options.runLength ? RawPacketRowBytes(pixels.width, pixels.channels) : RowBytes(pixels);
  return HEADER_BYTES + row * pixels.height + FOOTER.size();
}

TgaWriteStatus EncodeTga(const TgaPixels& pixels, const TgaWriteOptions& options, TgaByteSink& sink,
                         bool portable) {
  const std::size_t width = pixels.width;
  const int bytesPerPixel = pixels.channels;
  const bool empty = pixels.width == 0 || pixels.height == 0;
  const std::size_t rowMax = options.runLength ? MaxPacketRowBytes(width, bytesPerPixel) : RowBytes(pixels);
  const std::size_t capacity = std::max(PIECE_BYTES, rowMax);
  std::unique_ptr<std::uint8_t[]> piece;
  try {
    piece = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  } catch (const std::bad_alloc&) {
    return TgaWriteStatus::OutOfMemory;
  }
  PieceWriter writer(sink, piece.get(), capacity);
  const auto header = Header(pixels, options);
  if (!writer.Put(header.data(), header.size())) return TgaWriteStatus::CannotWrite;
  // Raw rows are stored bottom row first, run-length rows top row first (the header's origin bit says
  // so): readers that honour the bit and readers that reverse run-length rows then all show it upright.
  const bool storedTopFirst = options.runLength;
  const bool givenTopFirst = pixels.rowOrder == TgaRowOrder::TopFirst;
  for (std::size_t stored = 0; !empty && stored < pixels.height; ++stored) {
    const std::size_t given = storedTopFirst == givenTopFirst ? stored : pixels.height - 1 - stored;
    const std::uint8_t* const row = pixels.data + given * pixels.rowStride;
    std::uint8_t* const at = writer.Room(rowMax);
    if (at == nullptr) return TgaWriteStatus::CannotWrite;
    if (options.runLength) {
      writer.Wrote(PutPacketRow(at, row, width, bytesPerPixel, portable));
    } else {
      StorePixels(at, row, width, bytesPerPixel);
      writer.Wrote(at + rowMax);
    }
  }
  if (!writer.Put(FOOTER.data(), FOOTER.size()) || !writer.Flush()) return TgaWriteStatus::CannotWrite;
  return TgaWriteStatus::Ok;
}

}  // namespace morvane::detail
