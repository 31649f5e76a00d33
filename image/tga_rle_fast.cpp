// The run-length decoder built on AVX2, for processors that have it; tga_rle_portable.cpp gives the same
// bytes everywhere.

#include "image/tga_rle.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "image/cpu_features.h"
#include "image/pixel_memory.h"
#include "image/tga_rle_shell.h"

#if defined(MORVANE_X86_KERNELS)
#include <immintrin.h>
#endif

namespace morvane::detail {

#if defined(MORVANE_X86_KERNELS)

namespace {

// Everything that touches vector registers is compiled for AVX2 and only called once the processor says
// it has it; the wide walk over short packets likewise for AVX-512 with VBMI.
#define MORVANE_AVX2 __attribute__((target("avx2")))
#define MORVANE_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))

// Packet bytes come in blocks of this size (read in place from memory): 64 KiB reads are faster here than
// larger ones for most files, but the pixel data of large ones comes in blocks of LARGE_BLOCK_BYTES, which
// costs less to read and, with its tables, still well under a megabyte.
constexpr std::size_t BLOCK_BYTES = std::size_t(64) << 10;
constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t(128) << 10;
constexpr std::uint64_t LARGE_DATA_BYTES = std::uint64_t(2) << 20;
// The least a block holds: a whole packet and the spare after it, with room to spare.
constexpr std::size_t SMALL_BLOCK_BYTES = std::size_t(4) << 10;
static_assert(SMALL_BLOCK_BYTES >= MAX_PACKET_BYTES + 128);
// Loads may run this far past the data of the block and of its tables. Past the file's last byte the
// block's spare is zero, so a pixel cut short by the end of the file reads 0 for its missing bytes.
constexpr std::size_t SPARE_BYTES = 128;
// The step table pays for itself when a block holds at least one packet per this many bytes, the pair
// table only when packets are as dense as one-byte pixels make them. Wider pixels never get one: building it
// costs more than it saves them, most of all in the small files where every block is the first.
constexpr std::size_t DENSE_BYTES_PER_PACKET = 48;
constexpr std::size_t PAIRED_BYTES_PER_PACKET = 6;

// How pixels of BYTES bytes map onto vector stores.
template <int BYTES>
struct Layout {
  // Pixel bytes one store carries: whole pixels only, so three-byte pixels go five to a store.
  static constexpr std::size_t CHUNK = BYTES == 3 ? 15 : 16;
  // A short packet's stores: four-byte pixels go eight to a 32-byte store, whose lanes they never
  // straddle; smaller ones one 16-byte chunk a store.
  static constexpr std::size_t SHORT_STORE = BYTES == 4 ? 32 : CHUNK;
  static constexpr std::size_t SHORT_WIDTH = BYTES == 4 ? 32 : 16;
  // Stores for one short packet: 16 pixels of one byte, 10 of three, 16 of four.
  static constexpr std::size_t SHORT_CHUNKS = BYTES == 1 ? 1 : 2;
  static constexpr std::size_t SHORT_PIXELS = SHORT_CHUNKS * SHORT_STORE / BYTES;
  // Output bytes a short packet's stores cover from its first pixel, and input bytes its loads cover
  // from its header.
  static constexpr std::size_t SHORT_REACH = (SHORT_CHUNKS - 1) * SHORT_STORE + SHORT_WIDTH;
  static constexpr std::size_t SHORT_INPUT = 1 + SHORT_REACH;
  // The longest short packet, in output bytes and in input bytes.
  static constexpr std::size_t SHORT_BYTES = SHORT_PIXELS * BYTES;
  static constexpr std::size_t SHORT_STEP = 1 + SHORT_BYTES;
};

using Mask = std::array<std::uint8_t, 16>;

// Byte shuffles that turn stored pixels into output pixels: [0] swaps red and blue of each pixel, [1]
// repeats the first pixel swapped. Bytes past the chunk's whole pixels are zeroed.
template <int BYTES>
constexpr std::array<Mask, 2> MakeMasks() {
  std::array<Mask, 2> masks{};
  for (std::size_t byte = 0; byte < 16; ++byte) {
    const std::size_t inPixel = byte % BYTES;
    const std::size_t swapped = BYTES < 3 ? inPixel : inPixel == 0 ? 2 : inPixel == 2 ? 0 : inPixel;
    const bool whole = byte < Layout<BYTES>::CHUNK;
    masks[0][byte] = whole ? static_cast<std::uint8_t>(byte - inPixel + swapped) : 0x80;
    masks[1][byte] = whole ? static_cast<std::uint8_t>(swapped) : 0x80;
  }
  return masks;
}
template <int BYTES>
alignas(16) constexpr std::array<Mask, 2> MASKS = MakeMasks<BYTES>();

// Lane indices for four-byte pixels: [0] keeps each pixel in place, [1] repeats the first.
alignas(32) constexpr std::array<std::array<std::uint32_t, 8>, 2> SPREAD = {{{0, 1, 2, 3, 4, 5, 6, 7}, {}}};

// The output bytes of the packet each header byte starts: for pixels of more than one byte a look-up in
// place of a mask, an add and a multiply; one-byte pixels are quicker to count than to look up.
template <int BYTES>
constexpr std::array<std::uint16_t, 256> MakePacketBytes() {
  std::array<std::uint16_t, 256> bytes{};
  for (std::size_t header = 0; header < 256; ++header) bytes[header] = static_cast<std::uint16_t>(((header & 0x7F) + 1) * BYTES);
  return bytes;
}
template <int BYTES>
alignas(64) constexpr std::array<std::uint16_t, 256> PACKET_BYTES = MakePacketBytes<BYTES>();

template <int BYTES>
std::size_t PacketBytes(unsigned header) {
  if constexpr (BYTES == 1) {
    return (header & 0x7Fu) + 1;
  } else {
    return PACKET_BYTES<BYTES>[header];
  }
}

// The wide walk stores each short packet with one 64-byte store, masked at the row's end: a packet is short
// when its pixels fit in one store, whole pixels only (21 of three bytes).
template <int BYTES>
struct WideLayout {
  static constexpr std::size_t SHORT_BYTES = 64 / BYTES * BYTES;
  // A short packet's load covers 64 bytes from the byte after its header.
  static constexpr std::size_t SHORT_INPUT = 1 + 64;
};

using WideIndex = std::array<std::uint8_t, 64>;

// Byte permutes over the 64 bytes after a header: [0] its raw pixels, red and blue swapped, [1] its run
// value repeated. Bytes past the whole pixels are spill, overwritten later or cleared.
template <int BYTES>
constexpr std::array<WideIndex, 2> MakeWideIndices() {
  std::array<WideIndex, 2> indices{};
  for (std::size_t byte = 0; byte < 64; ++byte) {
    const std::size_t inPixel = byte % BYTES;
    const std::size_t swapped = BYTES < 3 ? inPixel : inPixel == 0 ? 2 : inPixel == 2 ? 0 : inPixel;
    indices[0][byte] = static_cast<std::uint8_t>((byte - inPixel + swapped) & 63);
    indices[1][byte] = static_cast<std::uint8_t>(swapped);
  }
  return indices;
}
template <int BYTES>
alignas(64) constexpr std::array<WideIndex, 2> WIDE_INDICES = MakeWideIndices<BYTES>();

MORVANE_AVX2 __m128i Load16(const std::uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

MORVANE_AVX2 void Store16(std::uint8_t* bytes, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
}

// The step table: for every byte position of the block, the distance to the next header if a header
// stood there (1 + BYTES for a run, 1 + count * BYTES for a raw packet, modulo 256). Made 32 positions at
// a time, it turns the walk from header to header into one load and one add, not a test-select-multiply.
template <int BYTES>
MORVANE_AVX2 void BuildStepTable(const std::uint8_t* block, std::uint8_t* steps, std::size_t size) {
  const __m256i base = _mm256_set1_epi8(1 + BYTES);
  for (std::size_t i = 0; i < size; i += 32) {
    const __m256i header = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
    // A raw header is its count less one; its packet is 1 + (header + 1) * BYTES bytes long.
    __m256i times = header;
    if constexpr (BYTES >= 2) times = _mm256_add_epi8(times, header);
    if constexpr (BYTES == 3) times = _mm256_add_epi8(times, header);
    if constexpr (BYTES == 4) times = _mm256_add_epi8(times, times);
    const __m256i run = _mm256_cmpgt_epi8(_mm256_setzero_si256(), header);
    const __m256i step = _mm256_add_epi8(_mm256_andnot_si256(run, times), base);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps + i), step);
  }
}

// The step table as BuildStepTable makes it, 64 positions at a time.
template <int BYTES>
MORVANE_AVX512 void BuildStepTableWide(const std::uint8_t* block, std::uint8_t* steps, std::size_t size) {
  const __m512i base = _mm512_set1_epi8(1 + BYTES);
  for (std::size_t i = 0; i < size; i += 64) {
    const __m512i header = _mm512_loadu_si512(block + i);
    __m512i times = header;
    if constexpr (BYTES >= 2) times = _mm512_add_epi8(times, header);
    if constexpr (BYTES == 3) times = _mm512_add_epi8(times, header);
    if constexpr (BYTES == 4) times = _mm512_add_epi8(times, times);
    // Raw headers have the high bit clear.
    const __mmask64 raw = ~_mm512_movepi8_mask(header);
    _mm512_storeu_si512(steps + i, _mm512_add_epi8(_mm512_maskz_mov_epi8(raw, times), base));
  }
}

// For every byte position, the distance past two packets if a header stood there, right where both are
// short: its step plus the step it leads to, found by byte shuffles over the step table ahead. Walking by
// it costs one load and one add per two packets, half the chain of the step table alone.
template <int BYTES>
MORVANE_AVX2 void BuildPairTable(const std::uint8_t* steps, std::uint8_t* pairs, std::size_t size) {
  constexpr int WINDOWS = int((15 + Layout<BYTES>::SHORT_STEP) / 16 + 1);
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // Indices 0 to 15 become 0x70 to 0x7F; any other gets the high bit, which makes the shuffle give 0.
  const __m128i inWindow = _mm_set1_epi8(0x70);
  for (std::size_t i = 0; i < size; i += 16) {
    const __m128i first = Load16(steps + i);
    const __m128i next = _mm_add_epi8(first, lanes);
    __m128i second = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int window = 0; window < WINDOWS; ++window) {
      const __m128i index = _mm_adds_epu8(_mm_sub_epi8(next, _mm_set1_epi8(static_cast<char>(16 * window))), inWindow);
      second = _mm_or_si128(second, _mm_shuffle_epi8(Load16(steps + i + 16 * window), index));
    }
    Store16(pairs + i, _mm_add_epi8(first, second));
  }
}

// Writes `bytes` bytes of output pixels (whole pixels) from `source`, one shuffled 16-byte load per
// CHUNK bytes, the source advancing `stride` bytes per store (0 repeats a run's value). Stores may cover
// up to 16 bytes past the last pixel, never past `rowEnd`.
template <int BYTES>
MORVANE_AVX2 void WriteChunks(std::uint8_t* dst, const std::uint8_t* source, std::size_t stride, __m128i mask,
                              std::size_t bytes, const std::uint8_t* rowEnd) {
  constexpr std::size_t CHUNK = Layout<BYTES>::CHUNK;
  std::uint8_t* const end = dst + bytes;
  for (; dst < end && rowEnd - dst >= 16; dst += CHUNK, source += stride) {
    Store16(dst, _mm_shuffle_epi8(Load16(source), mask));
  }
  if (dst < end) {
    // The row ends within 16 bytes: the last pixels go through a buffer.
    alignas(16) std::array<std::uint8_t, 16> last;
    Store16(last.data(), _mm_shuffle_epi8(Load16(source), mask));
    std::memcpy(dst, last.data(), static_cast<std::size_t>(end - dst));
  }
}

// How much memory the decoder's input takes: its block and two tables, each `blockBytes` + SPARE_BYTES.
struct InputSize {
  std::size_t blockBytes = BLOCK_BYTES;
  std::size_t TableBytes() const { return blockBytes + SPARE_BYTES; }
};

// Packet bytes, in blocks of up to blockBytes read in place from memory or into the decoder's own buffer,
// and the step tables of a block that is dense with packets.
template <int BYTES>
class FastPacketInput {
 public:
  // `buffers` holds the block and its step table, and for one-byte pixels walked with AVX2 its pair table,
  // size.TableBytes() each, not cleared. What is read past
  // the data either lands past a packet's pixels, where later stores or the clear overwrite it, or is
  // cleared: the spare after the data's last byte by the source, and the steps the pair table looks up past
  // the data by Refill. `wide`: the step tables are made with AVX-512 and no pair table is made, which
  // only the AVX2 walk uses.
  FastPacketInput(PixelDataSource& source, std::uint8_t* buffers, InputSize size, bool wide)
      : source_(source),
        size_(size),
        wide_(wide),
        buffer_(buffers),
        block_(buffers),
        steps_(buffers + size.TableBytes()),
        pairs_(BYTES == 1 && !wide ? buffers + 2 * size.TableBytes() : nullptr) {}

  // Makes a whole packet available unless the file ends first.
  void Fill() {
    if (end_ - next_ >= MAX_PACKET_BYTES || endOfFile_) return;
    Refill();
  }

  std::size_t Available() const { return end_ - next_; }
  const std::uint8_t* Next() const { return block_ + next_; }
  void Skip(std::size_t count) { next_ += count; }
  std::uint8_t TakeHeader() {
    ++packets_;
    return block_[next_++];
  }

  // The block, its data's end and the next unread byte, and the tables, for walks over many packets.
  const std::uint8_t* Block() const { return block_; }
  std::size_t End() const { return end_; }
  std::size_t Offset() const { return next_; }
  const std::uint8_t* Steps() const { return stepsValid_ ? steps_ : nullptr; }
  const std::uint8_t* Pairs() const { return pairsValid_ ? pairs_ : nullptr; }
  // A walk took the block's bytes up to `next`, `packets` packets of them.
  void Walked(std::size_t next, std::size_t packets) {
    next_ = next;
    packets_ += packets;
  }

 private:
  // The next block, with the unread bytes of this one. A block read after a dense one gets its step tables.
  MORVANE_AVX2 void Refill() {
    const bool dense = packets_ * DENSE_BYTES_PER_PACKET >= next_;
    const bool paired = BYTES == 1 && !wide_ && packets_ * PAIRED_BYTES_PER_PACKET >= next_;
    packets_ = 0;
    const PixelDataSource::Stretch stretch =
        source_.Next(buffer_, size_.blockBytes, SPARE_BYTES, block_ + next_, end_ - next_);
    block_ = stretch.data;
    next_ = 0;
    end_ = stretch.size;
    endOfFile_ = stretch.last;
    stepsValid_ = dense;
    pairsValid_ = paired;
    if (dense && wide_) BuildStepTableWide<BYTES>(block_, steps_, end_);
    if (dense && !wide_) BuildStepTable<BYTES>(block_, steps_, end_);
    if (paired) {
      // The pair table looks up steps past the last one built; those read as 0, never as stale memory.
      std::memset(steps_ + (end_ + 31) / 32 * 32, 0, SPARE_BYTES);
      BuildPairTable<BYTES>(steps_, pairs_, end_);
    }
  }

  PixelDataSource& source_;
  const InputSize size_;
  const bool wide_;
  std::uint8_t* const buffer_;  // the block's own memory, where stretches read from a file land
  const std::uint8_t* block_;   // packet bytes, in buffer_ or the caller's memory, SPARE_BYTES after them
  std::uint8_t* const steps_;   // the step table of the block, when stepsValid_
  std::uint8_t* const pairs_;   // and its pair table, when pairsValid_ (none where it is never made)
  std::size_t next_ = 0;        // the next unread byte of the block
  std::size_t end_ = 0;         // the end of the data in the block
  std::size_t packets_ = 0;     // packets started in the block so far
  bool endOfFile_ = false;
  bool stepsValid_ = false;
  bool pairsValid_ = false;
};

// Rows are decoded straight into their output positions, red first, so every output byte is written
// once, while its row is in cache, and only pixels the file reaches are touched.
template <int BYTES>
class FastRunLengthDecoder : public RunLengthShell<FastRunLengthDecoder<BYTES>, BYTES> {
  using L = Layout<BYTES>;
  using W = WideLayout<BYTES>;
  using Shell = RunLengthShell<FastRunLengthDecoder<BYTES>, BYTES>;
  friend Shell;
  using Shell::ClearSpill;
  using Shell::EndInRawPacket;
  using Shell::StartPacket;
  using Shell::exhausted_;
  using Shell::inRun_;
  using Shell::pending_;

 public:
  // `wide`: short packets are walked with AVX-512 stores; only where the processor has them.
  FastRunLengthDecoder(PixelDataSource& source, std::uint8_t* buffers, InputSize size, bool wide, DecodedRows rows,
                       std::uint16_t width, std::uint16_t height, RowHook rowDone)
      : Shell(rows, width, height, rowDone), input_(source, buffers, size, wide), wide_(wide) {}

 private:
  // Stores may cover this many bytes past the last pixel written; they never cross the row's end.
  static constexpr std::size_t SPILL_BYTES = 64;

  void LoadRun(const std::uint8_t* value, std::size_t count) {
    runValue_.fill(0);
    std::memcpy(runValue_.data(), value, count);
  }

  // Fills the row from packets, carrying a packet over into the next row; returns where the data ran
  // out, or rowEnd.
  MORVANE_AVX2 std::uint8_t* DecodeRow(std::uint8_t* dst, std::uint8_t* const rowEnd) {
    const __m128i rawMask = Load16(MASKS<BYTES>[0].data());
    const __m128i runMask = Load16(MASKS<BYTES>[1].data());
    while (dst < rowEnd) {
      if (pending_ == 0) {
        dst = DecodeWholePackets(dst, rowEnd);
        if (dst == rowEnd) break;
        if (!StartPacket()) {
          ClearSpill(dst, rowEnd);
          return dst;
        }
      }
      const std::size_t count = std::min<std::size_t>(pending_, static_cast<std::size_t>(rowEnd - dst) / BYTES);
      const std::size_t bytes = count * BYTES;
      if (inRun_) {
        WriteChunks<BYTES>(dst, runValue_.data(), 0, runMask, bytes, rowEnd);
      } else {
        const std::size_t available = std::min(bytes, input_.Available());
        // A pixel cut short by the end of the file is swapped with its missing bytes as 0.
        const std::size_t reached = (available + BYTES - 1) / BYTES * BYTES;
        WriteChunks<BYTES>(dst, input_.Next(), L::CHUNK, rawMask, reached, rowEnd);
        input_.Skip(available);
        if (available < bytes) return EndInRawPacket(dst + available, dst + reached, rowEnd);
      }
      dst += bytes;
      pending_ -= count;
    }
    return dst;
  }

  // Decodes whole packets while they, their loads and their stores fit in the input and the row.
  // Returns where it stopped: near the row's end or the end of the file.
  MORVANE_AVX2 std::uint8_t* DecodeWholePackets(std::uint8_t* dst, std::uint8_t* const rowEnd) {
    if (exhausted_) return dst;
    if (wide_) return DecodeWholePacketsWide(dst, rowEnd);
    for (;;) {
      input_.Fill();
      if (input_.Available() < L::SHORT_INPUT || static_cast<std::size_t>(rowEnd - dst) < L::SHORT_REACH) return dst;
      const std::size_t lastHeader = input_.End() - L::SHORT_INPUT;
      bool stopped = false;
      if constexpr (BYTES == 1) {
        if (input_.Pairs() != nullptr) {
          stopped = WalkPackets<true, true>(dst, lastHeader, rowEnd);
          if (stopped) return dst;
          continue;
        }
      }
      stopped = input_.Steps() != nullptr ? WalkPackets<true, false>(dst, lastHeader, rowEnd)
                                          : WalkPackets<false, false>(dst, lastHeader, rowEnd);
      if (stopped) return dst;
    }
  }

  // The fused copy: stores the short packet at `at` (header byte `header`) into `dst`, runs and raw ones
  // alike. The header picks an input stride (a store's bytes, or 0) and how the first pixel is repeated (a
  // shuffle, or for four-byte pixels a lane permute before the swap): per store one load, shuffle and store,
  // no branch, no swap pass.
  MORVANE_AVX2 static void CopyShortPacket(unsigned header, const std::uint8_t* at, std::uint8_t* dst,
                                           const __m128i* masks) {
    const unsigned run = header >> 7;
    const std::size_t stride = (std::size_t(run) - 1) & L::SHORT_STORE;
    if constexpr (BYTES == 4) {
      // A lane permute spreads a run's value over the store and leaves raw pixels where they are; then
      // one swap serves both.
      const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i*>(SPREAD[run].data()));
      const __m256i swap = _mm256_broadcastsi128_si256(masks[0]);
      for (std::size_t chunk = 0; chunk < L::SHORT_CHUNKS; ++chunk) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1 + chunk * stride));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + chunk * L::SHORT_STORE),
                            _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(pixels, spread), swap));
      }
    } else {
      const __m128i mask = masks[run];
      // Unrolled, the stores take fixed offsets from dst and the loop's own count and branch go.
#pragma GCC unroll 4
      for (std::size_t chunk = 0; chunk < L::SHORT_CHUNKS; ++chunk) {
        Store16(dst + chunk * L::CHUNK, _mm_shuffle_epi8(Load16(at + 1 + chunk * stride), mask));
      }
    }
  }

  // Stores a packet of `bytes` pixel bytes whose header is at `header` into `dst`, CHUNK bytes a store.
  MORVANE_AVX2 static void CopyLongPacket(const std::uint8_t* header, std::uint8_t* dst, std::size_t bytes,
                                          const __m128i* masks) {
    if (header[0] & 0x80u) {
      const __m128i pattern = _mm_shuffle_epi8(Load16(header + 1), masks[1]);
      for (std::size_t done = 0; done < bytes; done += L::CHUNK) Store16(dst + done, pattern);
    } else {
      for (std::size_t done = 0; done < bytes; done += L::CHUNK) {
        Store16(dst + done, _mm_shuffle_epi8(Load16(header + 1 + done), masks[0]));
      }
    }
  }

  // Walks short packets with headers at or before `lastHeader` while their stores fit before `rowEnd`:
  // two at a time by the pair table (PAIRS) while there is room for two, then one at a time, by the step
  // table (STEPS) or from the headers. Long packets that fit whole in the input and the row are copied on
  // the way. True when it stopped near the row's end or at a long packet that does not fit, false near
  // the end of the input.
  template <bool STEPS, bool PAIRS>
  __attribute__((noinline)) MORVANE_AVX2 bool WalkPackets(std::uint8_t*& dstRef, std::size_t lastHeader,
                                                          const std::uint8_t* rowEnd) {
    const std::uint8_t* const lastDst = rowEnd - L::SHORT_REACH;
    const __m128i masks[2] = {Load16(MASKS<BYTES>[0].data()), Load16(MASKS<BYTES>[1].data())};
    const std::uint8_t* const block = input_.Block();
    const std::uint8_t* const steps = input_.Steps();
    const std::uint8_t* const pairs = input_.Pairs();
    const std::size_t end = input_.End();
    std::size_t next = input_.Offset();
    std::uint8_t* dst = dstRef;
    std::size_t packets = 0;
    bool stopped = true;
    for (;;) {
      if constexpr (PAIRS) {
        // Room for two short packets in the input and in the row.
        while (next + L::SHORT_STEP <= lastHeader &&
               static_cast<std::size_t>(rowEnd - dst) >= L::SHORT_REACH + L::SHORT_BYTES) {
          const unsigned firstHeader = block[next];
          const std::size_t firstBytes = PacketBytes<BYTES>(firstHeader);
          if (firstBytes > L::SHORT_BYTES) break;
          // The first packet is short, so its step is right and the second header lies in the data.
          const std::size_t second = next + steps[next];
          const unsigned secondHeader = block[second];
          const std::size_t secondBytes = PacketBytes<BYTES>(secondHeader);
          if (secondBytes > L::SHORT_BYTES) break;
          CopyShortPacket(firstHeader, block + next, dst, masks);
          dst += firstBytes;
          CopyShortPacket(secondHeader, block + second, dst, masks);
          dst += secondBytes;
          next += pairs[next];
          packets += 2;
        }
      }
      if (next > lastHeader) {
        stopped = false;
        break;
      }
      const unsigned header = block[next];
      if (dst > lastDst) break;
      const std::size_t bytes = PacketBytes<BYTES>(header);
      if (bytes > L::SHORT_BYTES) {
        const std::size_t step = header & 0x80u ? 1 + BYTES : 1 + bytes;
        // Its stores may cover up to 16 bytes past it, its loads up to 16 bytes past the data.
        if (end - next < step || static_cast<std::size_t>(rowEnd - dst) < bytes + 16) break;
        CopyLongPacket(block + next, dst, bytes, masks);
        dst += bytes;
        next += step;
      } else {
        CopyShortPacket(header, block + next, dst, masks);
        dst += bytes;
        if constexpr (STEPS) {
          next += steps[next];
        } else {
          next += header & 0x80u ? 1 + BYTES : 1 + bytes;
        }
      }
      ++packets;
    }
    input_.Walked(next, packets);
    dstRef = dst;
    return stopped;
  }

  // DecodeWholePackets with one masked 64-byte store per short packet, which may end right at the row's end.
  MORVANE_AVX512 std::uint8_t* DecodeWholePacketsWide(std::uint8_t* dst, std::uint8_t* const rowEnd) {
    for (;;) {
      input_.Fill();
      if (input_.Available() < W::SHORT_INPUT || dst == rowEnd) return dst;
      const std::size_t lastHeader = input_.End() - W::SHORT_INPUT;
      const bool stopped = input_.Steps() != nullptr ? WalkPacketsWide<true>(dst, lastHeader, rowEnd)
                                                     : WalkPacketsWide<false>(dst, lastHeader, rowEnd);
      if (stopped) return dst;
    }
  }

  // Each byte of `bytes` picked by `index`. (The zero-masking form, as GCC 12's unmasked one warns of an
  // undefined operand it never uses.)
  MORVANE_AVX512 static __m512i Permute(__m512i index, __m512i bytes) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64(0), index, bytes);
  }

  // The bits of a store's mask that lie before the row's end, `room` bytes away.
  MORVANE_AVX512 static __mmask64 RowMask(std::size_t room) {
    return room >= 64 ? ~__mmask64(0) : static_cast<__mmask64>((std::uint64_t(1) << room) - 1);
  }

  // Walks packets with headers at or before `lastHeader` while each fits in the row: a short one in one
  // permute and one store, a long one in as many as its bytes take, if it fits whole in the input. The
  // steps come from the step table (STEPS) or the headers. True when it stopped at a packet that does not
  // fit, false near the end of the input.
  template <bool STEPS>
  __attribute__((noinline)) MORVANE_AVX512 bool WalkPacketsWide(std::uint8_t*& dstRef, std::size_t lastHeader,
                                                                const std::uint8_t* rowEnd) {
    const __m512i indices[2] = {_mm512_load_si512(WIDE_INDICES<BYTES>[0].data()),
                                _mm512_load_si512(WIDE_INDICES<BYTES>[1].data())};
    const std::uint8_t* const block = input_.Block();
    const std::uint8_t* const steps = input_.Steps();
    const std::size_t end = input_.End();
    std::size_t next = input_.Offset();
    std::uint8_t* dst = dstRef;
    std::size_t packets = 0;
    bool stopped = true;
    for (;;) {
      if (next > lastHeader) {
        stopped = false;
        break;
      }
      const unsigned header = block[next];
      const std::size_t bytes = PacketBytes<BYTES>(header);
      const auto room = static_cast<std::size_t>(rowEnd - dst);
      if (bytes > room) break;
      const __m512i index = indices[header >> 7];
      if (bytes <= W::SHORT_BYTES) {
        const __m512i pixels = Permute(index, _mm512_loadu_si512(block + next + 1));
        if (room >= 64) {
          _mm512_storeu_si512(dst, pixels);
        } else {
          _mm512_mask_storeu_epi8(dst, RowMask(room), pixels);
        }
        if constexpr (STEPS) {
          next += steps[next];
        } else {
          next += header & 0x80u ? 1 + BYTES : 1 + bytes;
        }
      } else {
        const std::size_t step = header & 0x80u ? 1 + BYTES : 1 + bytes;
        // Its loads may run up to 63 bytes past its values, inside the block's spare.
        if (end - next < step) break;
        CopyLongPacketWide(block + next, dst, bytes, room, index);
        next += step;
      }
      dst += bytes;
      ++packets;
    }
    input_.Walked(next, packets);
    dstRef = dst;
    return stopped;
  }

  // Stores a packet of `bytes` pixel bytes whose header is at `header` into `dst`, `room` bytes before the
  // row's end, a store of SHORT_BYTES at a time: a run's pattern repeats every SHORT_BYTES bytes.
  MORVANE_AVX512 static void CopyLongPacketWide(const std::uint8_t* header, std::uint8_t* dst, std::size_t bytes,
                                                std::size_t room, __m512i index) {
    if (header[0] & 0x80u) {
      const __m512i pattern = Permute(index, _mm512_loadu_si512(header + 1));
      for (std::size_t done = 0; done < bytes; done += W::SHORT_BYTES) {
        _mm512_mask_storeu_epi8(dst + done, RowMask(room - done), pattern);
      }
    } else {
      for (std::size_t done = 0; done < bytes; done += W::SHORT_BYTES) {
        const __m512i pixels = Permute(index, _mm512_loadu_si512(header + 1 + done));
        _mm512_mask_storeu_epi8(dst + done, RowMask(room - done), pixels);
      }
    }
  }

  FastPacketInput<BYTES> input_;
  const bool wide_;
  alignas(16) std::array<std::uint8_t, 16> runValue_{};  // the current run's value in stored order
};

}  // namespace

bool HasFastRunLengthDecoder() { return Cpu().avx2; }

bool FastRunLengthDecoderTakes(int bytesPerPixel) {
  // Two-byte pixels only with the wide walk: with AVX2 the portable decoder serves them as before.
  const CpuFeatures cpu = Cpu();
  return cpu.avx2 && (bytesPerPixel != 2 || cpu.avx512vbmi);
}

std::optional<std::uint64_t> DecodeRunLengthFast(PixelDataSource& source, DecodedRows rows, std::uint16_t width,
                                                 std::uint16_t height, int bytesPerPixel, RowHook rowDone,
                                                 RunLengthEnd* end) {
  // Small files take blocks their size, so reading a folder of them does not claim and release a full
  // block's memory for each.
  InputSize size;
  const std::uint64_t remaining = source.Remaining();
  if (remaining >= LARGE_DATA_BYTES) {
    size.blockBytes = LARGE_BLOCK_BYTES;
  } else if (remaining > 0) {
    size.blockBytes = static_cast<std::size_t>(
        std::clamp<std::uint64_t>((remaining + SPARE_BYTES + 63) / 64 * 64, SMALL_BLOCK_BYTES, BLOCK_BYTES));
  }
  const CpuFeatures cpu = Cpu();
  // One-byte pixels walk two short packets a step by the pair table, which the wide walk does not match.
  const bool wide = cpu.avx512vbmi && bytesPerPixel != 1;
  // The input block, then its step table and, where the AVX2 walk takes one-byte pixels, its pair table.
  const std::size_t tables = bytesPerPixel == 1 && !wide ? 2 : 1;
  const PixelBuffer buffers = AllocateUnclearedPixelBuffer((1 + tables) * size.TableBytes());
  if (!buffers) return std::nullopt;
  return DecodeRunLengthRows<FastRunLengthDecoder, 1, 2, 3, 4>(bytesPerPixel, end, source, buffers.get(), size, wide,
                                                               rows, width, height, rowDone);
}

#else

// Other processors keep the portable decoder.
bool HasFastRunLengthDecoder() { return false; }
bool FastRunLengthDecoderTakes(int) { return false; }

std::optional<std::uint64_t> DecodeRunLengthFast(PixelDataSource&, DecodedRows, std::uint16_t, std::uint16_t, int,
                                                 RowHook, RunLengthEnd*) {
  return std::nullopt;
}

#endif

}  // namespace morvane::detail
