#include "image/tga_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "image/pixel_memory.h"
#include "image/pixel_swap.h"
#include "image/tga_rle.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using morvane::detail::CopySwappingRedBlue;
using morvane::detail::MAX_PACKET_BYTES;
using morvane::detail::PixelDataSource;
using morvane::detail::SwapRedBlue;

constexpr std::size_t TGA_HEADER_SIZE = 18;
// "TRUEVISION-XFILE." and its terminating zero: the last 18 bytes of every TGA 2.0 file.
constexpr char TGA_SIGNATURE[] = "TRUEVISION-XFILE.";
constexpr std::size_t TGA_FOOTER_SIZE = sizeof(TGA_SIGNATURE);
static_assert(TGA_FOOTER_SIZE == 18);

// The header fields the reader uses, at their offsets in the 18-byte header.
struct TgaHeader {
  std::uint8_t idLength = 0;
  std::uint8_t colourMapType = 0;
  std::uint8_t imageType = 0;
  std::uint16_t colourMapLength = 0;
  std::uint8_t colourMapEntrySize = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::int8_t pixelDepth = 0;
};

std::uint16_t ReadUint16LE(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

TgaHeader ParseTgaHeader(std::span<const std::uint8_t, TGA_HEADER_SIZE> bytes) {
  TgaHeader header;
  header.idLength = bytes[0];
  header.colourMapType = bytes[1];
  header.imageType = bytes[2];
  header.colourMapLength = ReadUint16LE(&bytes[5]);
  header.colourMapEntrySize = bytes[7];
  header.width = ReadUint16LE(&bytes[12]);
  header.height = ReadUint16LE(&bytes[14]);
  header.pixelDepth = static_cast<std::int8_t>(bytes[16]);
  return header;
}

// Takes the header's sizes into the out-parameters as far as ReadTgaImage gets with them; true when the
// image type and the depth are accepted.
bool AcceptHeader(const TgaHeader& header, std::uint16_t& width, std::uint16_t& height, std::int8_t& bytesPerPixel) {
  if (header.imageType == 0) return false;
  width = header.width;
  height = header.height;
  bytesPerPixel = static_cast<std::int8_t>(header.pixelDepth / 8);
  return bytesPerPixel == 1 || bytesPerPixel == 3 || bytesPerPixel == 4;
}

// Where the pixel data starts: after the image ID and the colour map, both skipped.
std::uint64_t PixelDataOffset(const TgaHeader& header) {
  const std::uint64_t colourMapBytes =
      header.colourMapType == 0 ? 0 : std::uint64_t(header.colourMapLength) * ((header.colourMapEntrySize + 7) / 8);
  return TGA_HEADER_SIZE + header.idLength + colourMapBytes;
}

// Whether `file` ends in the footer; `fileSize` takes the file's length (the largest value when the
// stream cannot tell it).
bool HasTgaFooter(std::FILE* file, std::uint64_t& fileSize) {
  std::array<char, TGA_FOOTER_SIZE> footer{};
  if (std::fseek(file, -static_cast<long>(TGA_FOOTER_SIZE), SEEK_END) != 0) return false;
  if (std::fread(footer.data(), 1, footer.size(), file) != footer.size()) return false;
  const long end = std::ftell(file);
  fileSize = end > 0 ? std::uint64_t(end) : std::numeric_limits<std::uint64_t>::max();
  return std::memcmp(footer.data(), TGA_SIGNATURE, TGA_FOOTER_SIZE) == 0;
}

// Reads the footer and the header of `file` into `header` and the out-parameters; true when they are
// accepted. `whole` turns false when the header is cut short, so there is no pixel data to read;
// `fileSize` takes the file's length.
bool ReadStreamHeader(std::FILE* file, TgaHeader& header, bool& whole, std::uint64_t& fileSize, std::uint16_t& width,
                      std::uint16_t& height, std::int8_t& bytesPerPixel) {
  if (file == nullptr || !HasTgaFooter(file, fileSize)) return false;
  std::array<std::uint8_t, TGA_HEADER_SIZE> headerBytes{};
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  whole = std::fread(headerBytes.data(), 1, headerBytes.size(), file) == headerBytes.size();
  header = ParseTgaHeader(headerBytes);
  return AcceptHeader(header, width, height, bytesPerPixel);
}

// The same for the `size` bytes at `bytes`, where the footer holds a whole header before it.
bool ReadMemoryHeader(const std::uint8_t* bytes, std::size_t size, TgaHeader& header, std::uint16_t& width,
                      std::uint16_t& height, std::int8_t& bytesPerPixel) {
  if (bytes == nullptr || size < TGA_FOOTER_SIZE ||
      std::memcmp(bytes + size - TGA_FOOTER_SIZE, TGA_SIGNATURE, TGA_FOOTER_SIZE) != 0) {
    return false;
  }
  static_assert(TGA_FOOTER_SIZE >= TGA_HEADER_SIZE);
  header = ParseTgaHeader(std::span<const std::uint8_t, TGA_HEADER_SIZE>(bytes, TGA_HEADER_SIZE));
  return AcceptHeader(header, width, height, bytesPerPixel);
}

void ClearSizes(std::uint16_t& width, std::uint16_t& height, std::int8_t& bytesPerPixel) {
  width = 0;
  height = 0;
  bytesPerPixel = 0;
}

// Raw pixels from a file go straight into the output in blocks small enough to be swapped while still in
// cache.
constexpr std::size_t RAW_BLOCK_PIXELS = std::size_t(1) << 17;

// Run-length decoding. Rows are decoded straight into their reversed positions, so every output byte is
// written once, while its row is in cache, and only pixels the file reaches are touched.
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
      const std::uint64_t doubled = BYTES == 1 ? (value & 0xFFu) * 0x0101010101010101ULL : value * 0x0000000100000001ULL;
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
  RunLengthDecoder(PacketInput& input, std::uint8_t* out, std::uint16_t width, std::uint16_t height)
      : input_(input), out_(out), width_(width), height_(height) {}

  // Returns the output bytes decoded, counted in stored order.
  std::uint64_t Decode() {
    const std::size_t rowBytes = std::size_t(width_) * BYTES;
    for (std::size_t stored = 0; stored < height_; ++stored) {
      std::uint8_t* row = out_ + (std::size_t(height_) - 1 - stored) * rowBytes;
      std::uint8_t* const rowEnd = row + rowBytes;
      rowInStoredOrder_ = false;
      std::uint8_t* const end = DecodeRow(row, rowEnd);
      // A pixel cut short by the end of the file is swapped with its missing bytes as 0.
      if (rowInStoredOrder_) SwapRedBlue(row, (static_cast<std::size_t>(end - row) + BYTES - 1) / BYTES, BYTES);
      if (end != rowEnd) return std::uint64_t(stored) * rowBytes + static_cast<std::size_t>(end - row);
    }
    return std::uint64_t(height_) * rowBytes;
  }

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
  std::uint8_t* const out_;
  const std::uint16_t width_;
  const std::uint16_t height_;
  std::size_t pending_ = 0;  // pixels of the current packet not yet written
  bool inRun_ = false;
  bool exhausted_ = false;  // the file ended inside the current packet: stop once it is written
  bool rowInStoredOrder_ = false;
  RunValue<BYTES> run_;
};

// Returns the output bytes decoded, counted in stored order, or none when there is no memory for the
// packet block. Processors with the vector instructions take the fast decoder unless `portable` asks for
// this one.
std::optional<std::uint64_t> DecodeRunLengthPixels(PixelDataSource& source, std::uint8_t* out, std::uint16_t width,
                                                   std::uint16_t height, int bytesPerPixel, bool portable) {
  if (!portable && morvane::detail::HasFastRunLengthDecoder()) {
    return morvane::detail::DecodeRunLengthFast(source, out, width, height, bytesPerPixel);
  }
  PixelBuffer block = morvane::detail::AllocateUnclearedPixelBuffer(INPUT_CAPACITY + STRIDE);
  if (!block) return std::nullopt;
  PacketInput input(source, std::move(block));
  switch (bytesPerPixel) {
    case 1: return RunLengthDecoder<1>(input, out, width, height).Decode();
    case 3: return RunLengthDecoder<3>(input, out, width, height).Decode();
    case 4: return RunLengthDecoder<4>(input, out, width, height).Decode();
    default: return 0;
  }
}

// The bytes a run-length decode left unfilled, given the bytes it decoded in stored order: stored rows
// land in reversed positions, so they are the rows above the last one reached and the end of that row
// after its last pixel.
std::array<morvane::detail::ByteRange, 2> UnfilledRunLengthBytes(std::uint64_t decoded, std::uint16_t width,
                                                                  std::uint16_t height, int bytesPerPixel) {
  const auto pixelBytes = std::uint64_t(bytesPerPixel);
  const std::uint64_t rowBytes = width * pixelBytes;
  if (decoded >= rowBytes * height) return {};
  const std::uint64_t rowStart = (height - 1 - decoded / rowBytes) * rowBytes;
  // A pixel cut short by the end of the file is filled: the bytes it lacks were made 0 before its swap.
  const std::uint64_t reached = (decoded % rowBytes + pixelBytes - 1) / pixelBytes * pixelBytes;
  return {{{0, rowStart}, {rowStart + reached, rowStart + rowBytes}}};
}

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens regular files only: a directory, a device or a pipe named like a texture is refused, and
// opening a pipe without a writer does not block.
FileHandle OpenRegularFile(const char* path) {
#if defined(__unix__) || defined(__APPLE__)
  const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return nullptr;
  }
  FileHandle file(::fdopen(descriptor, "rb"));
  if (!file) ::close(descriptor);
  return file;
#else
  return FileHandle(std::fopen(path, "rb"));
#endif
}

// The most output bytes `held` bytes of pixel data can fill: one each, raw; run-length, 128 pixels per run
// packet of 1 + bytesPerPixel bytes, or per header alone at the very end.
std::uint64_t FillableBytes(const TgaHeader& header, std::uint64_t held, std::uint64_t size) {
  if (header.imageType < 4) return std::min(held, size);
  const std::uint64_t bytesPerPixel = std::uint64_t(header.pixelDepth / 8);
  const std::uint64_t packets = held / (1 + bytesPerPixel) + 1;
  const std::uint64_t packetBytes = 128 * bytesPerPixel;
  return packets > size / packetBytes ? size : packets * packetBytes;
}

// Allocates the image the accepted `header` describes and decodes it from `source`, which holds at most
// `held` bytes of pixel data. The pixels are decoded into memory that is not cleared first; only the bytes
// the file does not supply are made zero, afterwards.
PixelBuffer DecodeImage(const TgaHeader& header, PixelDataSource& source, std::uint64_t held, bool portable) {
  const int bytesPerPixel = header.pixelDepth / 8;
  const std::uint64_t size = PixelBufferSize(header.width, header.height, bytesPerPixel);
  PixelBuffer pixels = morvane::detail::AllocateUnclearedPixelBuffer(size, FillableBytes(header, held, size));
  if (!pixels || size == 0) return pixels;

  std::array<morvane::detail::ByteRange, 2> unfilled{};
  if (header.imageType < 4) {
    unfilled[1] = {source.ReadRaw(pixels.get(), size, bytesPerPixel), size};
  } else {
    const std::optional<std::uint64_t> decoded =
        DecodeRunLengthPixels(source, pixels.get(), header.width, header.height, bytesPerPixel, portable);
    if (!decoded) return nullptr;
    unfilled = UnfilledRunLengthBytes(*decoded, header.width, header.height, bytesPerPixel);
  }
  if (!morvane::detail::ClearUnfilledBytes(pixels, size, unfilled)) return nullptr;
  return pixels;
}

PixelBuffer ReadTgaStreamWith(std::FILE* file, std::uint16_t& width, std::uint16_t& height, std::int8_t& bytesPerPixel,
                              bool portable) {
  ClearSizes(width, height, bytesPerPixel);
  TgaHeader header;
  bool whole = false;
  std::uint64_t fileSize = 0;
  if (!ReadStreamHeader(file, header, whole, fileSize, width, height, bytesPerPixel)) return nullptr;
  // Past the end of the file there is simply no pixel data.
  const std::uint64_t offset = PixelDataOffset(header);
  const bool exhausted = !whole || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0;
  PixelDataSource source(file, exhausted);
  return DecodeImage(header, source, exhausted || fileSize < offset ? 0 : fileSize - offset, portable);
}

PixelBuffer ReadTgaMemoryWith(const std::uint8_t* bytes, std::size_t size, std::uint16_t& width,
                              std::uint16_t& height, std::int8_t& bytesPerPixel, bool portable) {
  ClearSizes(width, height, bytesPerPixel);
  TgaHeader header;
  if (!ReadMemoryHeader(bytes, size, header, width, height, bytesPerPixel)) return nullptr;
  const std::size_t offset = static_cast<std::size_t>(std::min<std::uint64_t>(PixelDataOffset(header), size));
  PixelDataSource source(bytes + offset, size - offset);
  return DecodeImage(header, source, size - offset, portable);
}

}  // namespace

namespace morvane::detail {

std::uint64_t PixelDataSource::ReadRaw(std::uint8_t* out, std::uint64_t size, int bytesPerPixel) {
  if (file_ == nullptr) {
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t(end_ - next_)));
    const std::size_t whole = got / static_cast<std::size_t>(bytesPerPixel);
    const std::size_t at = whole * static_cast<std::size_t>(bytesPerPixel);
    CopySwappingRedBlue(out, next_, whole, bytesPerPixel);
    next_ += got;
    if (at == got) return got;
    // A pixel cut short by the end of the data is swapped with its missing bytes as 0.
    const std::size_t reached = at + static_cast<std::size_t>(bytesPerPixel);
    std::memcpy(out + at, next_ - (got - at), got - at);
    std::memset(out + got, 0, reached - got);
    SwapRedBlue(out + at, 1, bytesPerPixel);
    return reached;
  }
  if (exhausted_) return 0;
  // One-byte pixels need no swap, so they come in one read.
  const std::uint64_t block = bytesPerPixel == 1 ? size : RAW_BLOCK_PIXELS * std::uint64_t(bytesPerPixel);
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min(block, size - offset));
    const std::size_t got = std::fread(out + offset, 1, wanted, file_);
    // A pixel cut short by the end of the file is swapped with its missing bytes as 0.
    const std::size_t reached = (got + bytesPerPixel - 1) / bytesPerPixel * bytesPerPixel;
    std::memset(out + offset + got, 0, reached - got);
    SwapRedBlue(out + offset, reached / bytesPerPixel, bytesPerPixel);
    offset += reached;
    if (got < wanted) {
      exhausted_ = true;
      return offset;
    }
  }
  return size;
}

PixelDataSource::Stretch PixelDataSource::Next(std::uint8_t* block, std::size_t capacity, std::size_t spare,
                                               const std::uint8_t* unread, std::size_t kept) {
  if (file_ == nullptr) {
    // The kept bytes are the end of the stretch handed out last, so they are the caller's too.
    const std::uint8_t* const from = next_ - kept;
    const std::size_t left = static_cast<std::size_t>(end_ - from);
    if (left >= MAX_PACKET_BYTES + spare) {
      // In place, ending early enough that every read past it stays inside the caller's bytes.
      const std::size_t size = std::min(capacity, left - spare);
      next_ = from + size;
      return {from, size, false};
    }
    // The last stretch is copied, so reads past it see zeros, as at the end of a file.
    std::memcpy(block, from, left);
    std::memset(block + left, 0, spare);
    next_ = end_;
    return {block, left, true};
  }
  std::memmove(block, unread, kept);
  const std::size_t wanted = capacity - kept;
  const std::size_t got = exhausted_ ? 0 : std::fread(block + kept, 1, wanted, file_);
  exhausted_ = got < wanted;
  if (exhausted_) std::memset(block + kept + got, 0, spare);
  return {block, kept + got, exhausted_};
}

PixelBuffer ReadTgaStreamPortable(std::FILE* file, std::uint16_t& width, std::uint16_t& height,
                                  std::int8_t& bytesPerPixel) {
  return ReadTgaStreamWith(file, width, height, bytesPerPixel, true);
}

PixelBuffer ReadTgaMemoryPortable(const std::uint8_t* bytes, std::size_t size, std::uint16_t& width,
                                  std::uint16_t& height, std::int8_t& bytesPerPixel) {
  return ReadTgaMemoryWith(bytes, size, width, height, bytesPerPixel, true);
}

}  // namespace morvane::detail

PixelBuffer ReadTgaStream(std::FILE* file, std::uint16_t& width, std::uint16_t& height, std::int8_t& bytesPerPixel) {
  return ReadTgaStreamWith(file, width, height, bytesPerPixel, false);
}

PixelBuffer ReadTgaImage(const char* path, std::uint16_t& width, std::uint16_t& height, std::int8_t& bytesPerPixel) {
  ClearSizes(width, height, bytesPerPixel);
  if (path == nullptr) return nullptr;
  const FileHandle file = OpenRegularFile(path);
  return ReadTgaStream(file.get(), width, height, bytesPerPixel);
}

PixelBuffer ReadTgaMemory(const std::uint8_t* bytes, std::size_t size, std::uint16_t& width, std::uint16_t& height,
                          std::int8_t& bytesPerPixel) {
  return ReadTgaMemoryWith(bytes, size, width, height, bytesPerPixel, false);
}

bool ReadTgaInfo(const char* path, std::uint16_t& width, std::uint16_t& height, std::int8_t& bytesPerPixel) {
  ClearSizes(width, height, bytesPerPixel);
  if (path == nullptr) return false;
  const FileHandle file = OpenRegularFile(path);
  // Unbuffered, the footer and the header are read as their 18 bytes each, and no pixel data with them.
  if (!file || std::setvbuf(file.get(), nullptr, _IONBF, 0) != 0) return false;
  TgaHeader header;
  bool whole = false;
  std::uint64_t fileSize = 0;
  return ReadStreamHeader(file.get(), header, whole, fileSize, width, height, bytesPerPixel);
}

bool ReadTgaMemoryInfo(const std::uint8_t* bytes, std::size_t size, std::uint16_t& width, std::uint16_t& height,
                       std::int8_t& bytesPerPixel) {
  ClearSizes(width, height, bytesPerPixel);
  TgaHeader header;
  return ReadMemoryHeader(bytes, size, header, width, height, bytesPerPixel);
}

void ReverseImageRows(std::uint8_t* pixels, std::uint16_t width, std::uint16_t height, std::int8_t bytesPerPixel) {
  if (pixels == nullptr || bytesPerPixel <= 0) return;
  const std::size_t rowBytes = std::size_t(width) * static_cast<std::size_t>(bytesPerPixel);
  for (std::size_t top = 0, bottom = height; top + 1 < bottom; ++top, --bottom) {
    std::swap_ranges(pixels + top * rowBytes, pixels + (top + 1) * rowBytes, pixels + (bottom - 1) * rowBytes);
  }
}
