#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#include "image/pixel_memory.h"
#include "image/pixel_swap.h"
#include "image/tga_rle.h"

namespace morvane::detail {

namespace {

// The portable run-length decoder. Rows are decoded straight into their output positions, so every output
// byte is written once, while its row is in cache, and only pixels the file reaches are touched.
// Short packets are written in whole 32-byte strides; a stride may run past the packet, never past the
// row, and whatever it leaves beyond the last decoded pixel is either overwritten or cleared.
constexpr std::size_t STRIDE = 32;
constexpr std::size_t INPUT_CAPACITY = std::size_t(64) << 10;

// Packet bytes, taken from the source in stretches of up to INPUT_CAPACITY bytes.
class PacketInput {
 public:
  // `block` holds INPUT_CAPACITY + STRIDE bytes, not cleared: bytes past the data are never taken as
  // values (strided copies carry them past a packet, where later stores or the clear overwrite them).
  PacketInput(PixelDataSource& source, PixelBuffer block) : source_(source), block_(std::move(block)) {
    next_ = end_ = block_.get();
  }

  // Makes a whole packet available unless the file ends first.
  void Fill() {
    if (Available() >= MAX_PACKET_BYTES || end_of_file_) return;
    const PixelDataSource::Stretch stretch = source_.Next(block_.get(), INPUT_CAPACITY, STRIDE, next_, Available());
    next_ = stretch.data;
    end_ = next_ + stretch.size;
    end_of_file_ = stretch.last;
  }

  std::size_t Available() const { return static_cast<std::size_t>(end_ - next_); }
  const std::uint8_t* Next() const { return next_; }
  void Skip(std::size_t count) { next_ += count; }

 private:
  PixelDataSource& source_;
  PixelBuffer block_;  // where stretches read from a file land
  const std::uint8_t* next_;
  const std::uint8_t* end_;  // STRIDE spare bytes after it let strided copies read past the data
  bool end_of_file_ = false;
};

// Run values and their patterns are assembled in words whose byte k is bits 8k to 8k + 7: memory order on
// a little-endian machine. A big-endian one swaps each word as it is loaded and again as it is stored, one
// instruction each; a little-endian one uses the words as they are.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// Written out in shifts, which compilers turn into their byte-swap instruction.
constexpr std::uint32_t SwapBytes(std::uint32_t word) {
  return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
}
constexpr std::uint64_t SwapBytes(std::uint64_t word) {
  const std::uint64_t low = SwapBytes(static_cast<std::uint32_t>(word));
  return (low << 32) | SwapBytes(static_cast<std::uint32_t>(word >> 32));
}

template <typename Word>
constexpr Word LittleEndianWord(Word word) {
  if constexpr (std::endian::native == std::endian::little) {
    return word;
  } else {
    return SwapBytes(word);
  }
}
static_assert(SwapBytes(std::uint64_t(0x0102030405060708u)) == 0x0807060504030201u);

// One pixel value of `BYTES` bytes, and the 32-byte pattern of it that fills 8 pixels per stride step.
template <int BYTES>
class RunValue {
 public:
  // Takes `count` bytes of a value in stored order from a block with spare bytes after its data; bytes
  // the file did not supply are 0.
  void Load(const std::uint8_t* stored, std::size_t count) {
    std::uint32_t word;
    std::memcpy(&word, stored, 4);
    word = LittleEndianWord(word);
    value_ = count >= 4 ? word : word & ((std::uint32_t(1) << (8 * count)) - 1);
  }

  // The pattern in output order (`swapped`) or in stored order. It is made afresh in registers: storing it
  // and loading it back wide would stall on every packet.
  std::array<std::uint64_t, 4> Pattern(bool swapped) const {
    std::uint32_t value = value_;
    if (BYTES > 2 && swapped) value = (value & 0xFF00FF00u) | ((value >> 16) & 0xFFu) | ((value & 0xFFu) << 16);
    if constexpr (BYTES == 3) {
      // Bytes 0 to 7 hold pixels 0 and 1 and two thirds of pixel 2; the next words start one and two
      // bytes further into the pixel.
      const std::uint64_t pixel = value & 0xFFFFFFu;
      const std::uint64_t w0 = pixel * 0x0000001000001ULL | (pixel << 48);
      return InMemoryOrder({w0, (w0 >> 16) | (w0 << 32), (w0 >> 8) | (w0 << 40), w0});
    } else {
      const std::uint64_t doubled = BYTES == 1   ? (value & 0xFFu) * 0x0101010101010101ULL
                                    : BYTES == 2 ? (value & 0xFFFFu) * 0x0001000100010001ULL
                                                 : value * 0x0000000100000001ULL;
      return InMemoryOrder({doubled, doubled, doubled, doubled});
    }
  }

 private:
  static std::array<std::uint64_t, 4> InMemoryOrder(std::array<std::uint64_t, 4> words) {
    for (std::uint64_t& word : words) word = LittleEndianWord(word);
    return words;
  }

  std::uint32_t value_ = 0;
};

constexpr std::size_t RunStepBytes(int bytesPerPixel) { return bytesPerPixel == 3 ? 24 : STRIDE; }

// Runs are written in output order, so a row of runs alone needs no swap. Once a raw packet lands in a
// row, the row switches to stored order (the few pixels before it are swapped back) and is swapped in
// one pass when it is finished, while it is still in cache.
template <int BYTES>
class RunLengthDecoder {
 public:
  RunLengthDecoder(PacketInput& input, DecodedRows rows, std::uint16_t width, std::uint16_t height, RowHook rowDone)
      : input_(input), rows_(rows), width_(width), height_(height), rowDone_(rowDone) {}

  // Returns the output bytes decoded, counted in stored order.
  std::uint64_t Decode() {
    const std::size_t rowBytes = std::size_t(width_) * BYTES;
    for (std::size_t stored = 0; stored < height_; ++stored) {
      std::uint8_t* row = rows_.Row(stored);
      std::uint8_t* const rowEnd = row + rowBytes;
      rowInStoredOrder_ = false;
      std::uint8_t* const end = DecodeRow(row, rowEnd);
      // A pixel cut short by the end of the file is swapped with its missing bytes as 0.
      if (rowInStoredOrder_) SwapRedBlue(row, (static_cast<std::size_t>(end - row) + BYTES - 1) / BYTES, BYTES);
      if (end != rowEnd) return std::uint64_t(stored) * rowBytes + static_cast<std::size_t>(end - row);
      rowDone_(stored);
    }
    return std::uint64_t(height_) * rowBytes;
  }

  // The pixels written from a run whose value the data cut short.
  std::uint64_t CutRunPixels() const { return cutRun_ ? cutRunLength_ - pending_ : 0; }

 private:
  // Fills the row from packets, carrying a packet over into the next row; returns where the data ran
  // out, or rowEnd.
  std::uint8_t* DecodeRow(std::uint8_t* const row, std::uint8_t* const rowEnd) {
    std::uint8_t* dst = row;
    while (dst < rowEnd) {
      if (pending_ == 0) {
        dst = DecodeShortPackets(row, dst, rowEnd);
        if (dst == rowEnd) break;
        if (!StartPacket()) {
          ClearStrideSpill(dst, rowEnd);
          return dst;
        }
      }
      const std::size_t room = static_cast<std::size_t>(rowEnd - dst) / BYTES;
      const std::size_t count = std::min<std::size_t>(pending_, room);
      const std::size_t bytes = count * BYTES;
      const bool strided = static_cast<std::size_t>(rowEnd - dst) >= bytes + STRIDE;
      if (inRun_) {
        WriteRun(dst, count, strided);
      } else {
        if (BYTES > 2 && !rowInStoredOrder_) {
          SwapRedBlue(row, static_cast<std::size_t>(dst - row) / BYTES, BYTES);
          rowInStoredOrder_ = true;
        }
        const std::size_t available = std::min(bytes, input_.Available());
        CopyRaw(dst, available, strided && available == bytes);
        input_.Skip(available);
        if (available < bytes) {
          ClearStrideSpill(dst + available, rowEnd);
          exhausted_ = true;
          pending_ = 0;
          return dst + available;
        }
      }
      dst += bytes;
      pending_ -= count;
    }
    return dst;
  }

  // Decodes packets of one stride or less, while they and a stride of spare room fit in the row and the
  // input holds a whole stride after the header. A photograph is mostly such packets, in no predictable
  // order of runs and raw ones, so both kinds take one path: the stride is either the packet's bytes or
  // its run pattern, chosen by mask. Returns where it stopped.
  std::uint8_t* DecodeShortPackets(std::uint8_t* const row, std::uint8_t* dst, std::uint8_t* const rowEnd) {
    if (exhausted_) return dst;
    for (;;) {
      input_.Fill();
      if (input_.Available() < 1 + STRIDE || static_cast<std::size_t>(rowEnd - dst) < STRIDE) return dst;
      const std::uint8_t* in = input_.Next();
      const std::size_t count = (in[0] & 0x7Fu) + 1u;
      const std::size_t bytes = count * BYTES;
      if (bytes > STRIDE) return dst;
      const bool run = (in[0] & 0x80u) != 0;
      if (BYTES > 2 && !run && !rowInStoredOrder_) {
        SwapRedBlue(row, static_cast<std::size_t>(dst - row) / BYTES, BYTES);
        rowInStoredOrder_ = true;
      }
      run_.Load(in + 1, BYTES);
      const std::array<std::uint64_t, 4> pattern = run_.Pattern(!rowInStoredOrder_);
      const std::uint64_t runMask = run ? ~std::uint64_t(0) : 0;
      StoreSelected(dst, in + 1, pattern[0], pattern[1], pattern[2], pattern[3], runMask);
      dst += bytes;
      input_.Skip(1 + (run ? BYTES : bytes));
    }
  }

  // Stores one stride: the pattern words where `runMask` is set, the bytes at `raw` elsewhere.
  static void StoreSelected(std::uint8_t* dst, const std::uint8_t* raw, std::uint64_t w0, std::uint64_t w1,
                            std::uint64_t w2, std::uint64_t w3, std::uint64_t runMask) {
    std::uint64_t r0, r1, r2, r3;
    std::memcpy(&r0, raw, 8);
    std::memcpy(&r1, raw + 8, 8);
    std::memcpy(&r2, raw + 16, 8);
    std::memcpy(&r3, raw + 24, 8);
    r0 = (r0 & ~runMask) | (w0 & runMask);
    r1 = (r1 & ~runMask) | (w1 & runMask);
    r2 = (r2 & ~runMask) | (w2 & runMask);
    r3 = (r3 & ~runMask) | (w3 & runMask);
    std::memcpy(dst, &r0, 8);
    std::memcpy(dst + 8, &r1, 8);
    std::memcpy(dst + 16, &r2, 8);
    std::memcpy(dst + 24, &r3, 8);
  }

  // Reads the next packet header, and a run's value; false once the file has nothing more to give.
  bool StartPacket() {
    if (exhausted_) return false;
    input_.Fill();
    if (input_.Available() == 0) return false;
    const std::uint8_t header = *input_.Next();
    input_.Skip(1);
    // The low seven bits count the pixels after the first, so a packet always covers 1 to 128 pixels.
    pending_ = (header & 0x7Fu) + 1u;
    inRun_ = (header & 0x80u) != 0;
    if (inRun_) {
      // A value cut short by the end of the file is still repeated, with its missing bytes as 0.
      const std::size_t available = std::min<std::size_t>(BYTES, input_.Available());
      run_.Load(input_.Next(), available);
      input_.Skip(available);
      exhausted_ = available < BYTES;
      cutRun_ = exhausted_;
      cutRunLength_ = pending_;
    }
    return true;
  }

  // Strided writes may have left bytes of earlier packets beyond the last decoded pixel of the row.
  static void ClearStrideSpill(std::uint8_t* end, std::uint8_t* rowEnd) {
    std::memset(end, 0, std::min<std::size_t>(STRIDE, static_cast<std::size_t>(rowEnd - end)));
  }

  void WriteRun(std::uint8_t* dst, std::size_t count, bool strided) {
    const std::array<std::uint64_t, 4> pattern = run_.Pattern(!rowInStoredOrder_);
    if (strided) {
      constexpr std::size_t step = RunStepBytes(BYTES);
      std::uint8_t* const end = dst + count * BYTES;
      const std::uint64_t w0 = pattern[0], w1 = pattern[1], w2 = pattern[2], w3 = pattern[3];
      for (; dst < end; dst += step) {
        std::memcpy(dst, &w0, 8);
        std::memcpy(dst + 8, &w1, 8);
        std::memcpy(dst + 16, &w2, 8);
        std::memcpy(dst + 24, &w3, 8);
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) std::memcpy(dst + i * BYTES, &pattern[0], BYTES);
    }
  }

  void CopyRaw(std::uint8_t* dst, std::size_t bytes, bool strided) {
    const std::uint8_t* src = input_.Next();
    if (strided) {
      for (std::size_t i = 0; i < bytes; i += STRIDE) std::memcpy(dst + i, src + i, STRIDE);
    } else {
      std::memcpy(dst, src, bytes);
    }
  }

  PacketInput& input_;
  const DecodedRows rows_;
  const std::uint16_t width_;
  const std::uint16_t height_;
  const RowHook rowDone_;
  std::size_t pending_ = 0;  // pixels of the current packet not yet written
  bool inRun_ = false;
  bool exhausted_ = false;  // the file ended inside the current packet: stop once it is written
  bool cutRun_ = false;     // the current packet is a run whose value the file cut short
  std::size_t cutRunLength_ = 0;
  bool rowInStoredOrder_ = false;
  RunValue<BYTES> run_;
};

template <int BYTES>
std::uint64_t DecodePortable(PacketInput& input, DecodedRows rows, std::uint16_t width, std::uint16_t height,
                             RowHook rowDone, RunLengthEnd* end) {
  RunLengthDecoder<BYTES> decoder(input, rows, width, height, rowDone);
  const std::uint64_t decoded = decoder.Decode();
  if (end != nullptr) end->wholePixels = decoded / BYTES - decoder.CutRunPixels();
  return decoded;
}

}  // namespace

std::optional<std::uint64_t> DecodeRunLengthPortable(PixelDataSource& source, DecodedRows rows, std::uint16_t width,
                                                     std::uint16_t height, int bytesPerPixel, RowHook rowDone,
                                                     RunLengthEnd* end) {
  PixelBuffer block = AllocateUnclearedPixelBuffer(INPUT_CAPACITY + STRIDE);
  if (!block) return std::nullopt;
  if (end != nullptr) *end = {};
  PacketInput input(source, std::move(block));
  switch (bytesPerPixel) {
    case 1: return DecodePortable<1>(input, rows, width, height, rowDone, end);
    case 2: return DecodePortable<2>(input, rows, width, height, rowDone, end);
    case 3: return DecodePortable<3>(input, rows, width, height, rowDone, end);
    case 4: return DecodePortable<4>(input, rows, width, height, rowDone, end);
    default: return 0;
  }
}

}  // namespace morvane::detail
