// The portable run-length decoder, which gives the same bytes as the AVX2 one (tga_rle_fast.cpp) on every
// processor.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#include "image/pixel_memory.h"
#include "image/pixel_swap.h"
#include "image/tga_rle.h"
#include "image/tga_rle_shell.h"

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
  std::uint8_t TakeHeader() { return *next_++; }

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
class RunLengthDecoder : public RunLengthShell<RunLengthDecoder<BYTES>, BYTES> {
  using Shell = RunLengthShell<RunLengthDecoder<BYTES>, BYTES>;
  friend Shell;
  using Shell::ClearSpill;
  using Shell::EndInRawPacket;
  using Shell::StartPacket;
  using Shell::exhausted_;
  using Shell::inRun_;
  using Shell::pending_;

 public:
  RunLengthDecoder(PacketInput& input, DecodedRows rows, std::uint16_t width, std::uint16_t height, RowHook rowDone)
      : Shell(rows, width, height, rowDone), input_(input) {}

 private:
  // Strided writes reach up to a stride past the last pixel.
  static constexpr std::size_t SPILL_BYTES = STRIDE;

  // Fills the row from packets; returns where the data ran out, or rowEnd.
  std::uint8_t* DecodeRow(std::uint8_t* const row, std::uint8_t* const rowEnd) {
    rowInStoredOrder_ = false;
    std::uint8_t* const end = FillRow(row, rowEnd);
    // A pixel cut short by the end of the file is swapped with its missing bytes as 0.
    if (rowInStoredOrder_) SwapRedBlue(row, (static_cast<std::size_t>(end - row) + BYTES - 1) / BYTES, BYTES);
    return end;
  }

  void LoadRun(const std::uint8_t* value, std::size_t count) { run_.Load(value, count); }

  // Fills the row from packets, carrying a packet over into the next row; returns where the data ran
  // out, or rowEnd.
  std::uint8_t* FillRow(std::uint8_t* const row, std::uint8_t* const rowEnd) {
    std::uint8_t* dst = row;
    while (dst < rowEnd) {
      if (pending_ == 0) {
        dst = DecodeShortPackets(row, dst, rowEnd);
        if (dst == rowEnd) break;
        if (!StartPacket()) {
          ClearSpill(dst, rowEnd);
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
        if (available < bytes) return EndInRawPacket(dst + available, dst + available, rowEnd);
      }
      dst += bytes;
      pending_ -= count;
    }
    return dst;
  }

  // Decodes packets of one stride or less, while they and a stride of spare room fit in the row and the
  // input holds a whole stride after the header: a stride of the packet's bytes or of its run pattern,
  // whatever the packet's length. The run pattern is made only for runs: making it for every packet, to
  // choose by mask, costs more than the branches it saves. Returns where it stopped.
  std::uint8_t* DecodeShortPackets(std::uint8_t* const row, std::uint8_t* dst, std::uint8_t* const rowEnd) {
    if (exhausted_) return dst;
    for (;;) {
      input_.Fill();
      if (input_.Available() < 1 + STRIDE) return dst;
      // The walk keeps its state in locals: stores to the rows may alias any member, which would make the
      // compiler reload each one after every packet.
      const std::uint8_t* in = input_.Next();
      const std::uint8_t* const lastHeader = in + (input_.Available() - (1 + STRIDE));
      bool storedOrder = rowInStoredOrder_;
      bool stopped = false;
      for (;;) {
        if (in > lastHeader) break;
        const unsigned header = in[0];
        const std::size_t bytes = ((header & 0x7Fu) + 1u) * BYTES;
        if (bytes > STRIDE || static_cast<std::size_t>(rowEnd - dst) < STRIDE) {
          stopped = true;
          break;
        }
        const bool run = (header & 0x80u) != 0;
        if (BYTES > 2 && !run && !storedOrder) {
          SwapRedBlue(row, static_cast<std::size_t>(dst - row) / BYTES, BYTES);
          storedOrder = true;
        }
        if (run) {
          RunValue<BYTES> value;
          value.Load(in + 1, BYTES);
          StorePattern(dst, value.Pattern(!storedOrder));
        } else {
          std::memcpy(dst, in + 1, STRIDE);
        }
        dst += bytes;
        in += 1 + (run ? BYTES : bytes);
      }
      input_.Skip(static_cast<std::size_t>(in - input_.Next()));
      rowInStoredOrder_ = storedOrder;
      if (stopped) return dst;
    }
  }

  // Stores one stride of a run's pattern, word by word from registers: one wide copy of the pattern would
  // wait on its own stores.
  static void StorePattern(std::uint8_t* dst, const std::array<std::uint64_t, 4>& pattern) {
    std::memcpy(dst, &pattern[0], 8);
    std::memcpy(dst + 8, &pattern[1], 8);
    std::memcpy(dst + 16, &pattern[2], 8);
    std::memcpy(dst + 24, &pattern[3], 8);
  }

  void WriteRun(std::uint8_t* dst, std::size_t count, bool strided) {
    const std::array<std::uint64_t, 4> pattern = run_.Pattern(!rowInStoredOrder_);
    if (strided) {
      constexpr std::size_t step = RunStepBytes(BYTES);
      std::uint8_t* const end = dst + count * BYTES;
      for (; dst < end; dst += step) StorePattern(dst, pattern);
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
  bool rowInStoredOrder_ = false;
  RunValue<BYTES> run_;
};

}  // namespace

std::optional<std::uint64_t> DecodeRunLengthPortable(PixelDataSource& source, DecodedRows rows, std::uint16_t width,
                                                     std::uint16_t height, int bytesPerPixel, RowHook rowDone,
                                                     RunLengthEnd* end) {
  PixelBuffer block = AllocateUnclearedPixelBuffer(INPUT_CAPACITY + STRIDE);
  if (!block) return std::nullopt;
  PacketInput input(source, std::move(block));
  return DecodeRunLengthRows<RunLengthDecoder, 1, 2, 3, 4>(bytesPerPixel, end, input, rows, width, height, rowDone);
}

}  // namespace morvane::detail
