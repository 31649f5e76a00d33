#include "image/tga_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "image/pixel_swap.h"
#include "image/tga_areas.h"
#include "image/tga_layout.h"
#include "image/tga_postage_stamp.h"
#include "image/uninitialized_array.h"

namespace morvane::detail {

namespace {

// The most pixels one packet holds.
constexpr std::size_t PACKET_PIXELS = 128;
// Bytes go to the sink in pieces of exactly this size (the last one shorter), so every piece of a file
// starts at a multiple of it: the kernel then caches a written file in pages as large as a piece.
constexpr std::size_t PIECE_BYTES = std::size_t(2) << 20;

// Run-length rows that lie end to end in memory are swapped into stored order in blocks of about this
// size, so the swap's start and finish are paid once a block, not once a row: most textures' rows are
// short. Small enough to stay in the first-level cache while its rows are scanned and copied out.
constexpr std::size_t STORED_BLOCK_BYTES = std::size_t(16) << 10;

std::size_t RowBytes(const TgaPixels& pixels) { return std::size_t(pixels.width) * pixels.channels; }

bool HasAlpha(const TgaPixels& pixels) { return pixels.channels == 2 || pixels.channels == 4; }

// The metadata that goes with an extension area, or null.
const TgaMetadata* ExtensionMetadata(const TgaWriteOptions& options) {
  return options.metadata != nullptr && options.metadata->hasExtensionArea ? options.metadata : nullptr;
}

// The bytes the metadata adds to the file: the image ID, the stamp and the extension area.
std::uint64_t MetadataBytes(const TgaPixels& pixels, const TgaWriteOptions& options) {
  if (options.metadata == nullptr) return 0;
  std::uint64_t bytes = options.metadata->imageId.size();
  if (ExtensionMetadata(options) != nullptr) bytes += TGA_EXTENSION_SIZE;
  if (options.postageStamp) {
    const PostageStampSize stamp = PostageStampSizeFor(pixels.width, pixels.height);
    bytes += TGA_POSTAGE_STAMP_SIZE_BYTES + stamp.width * stamp.height * pixels.channels;
  }
  return bytes;
}

// Raw packets for a whole row: one header per 128 pixels.
std::size_t RawPacketRowBytes(std::size_t width, int bytesPerPixel) {
  return width * static_cast<std::size_t>(bytesPerPixel) + (width + PACKET_PIXELS - 1) / PACKET_PIXELS;
}

// Room for one run-length row: a header for every pixel, more than any row takes (see PutPacketRow).
std::size_t MaxPacketRowBytes(std::size_t width, int bytesPerPixel) {
  return width * (static_cast<std::size_t>(bytesPerPixel) + 1);
}

std::array<std::uint8_t, TGA_HEADER_SIZE> Header(const TgaPixels& pixels, const TgaWriteOptions& options) {
  TgaHeader header;
  if (options.metadata != nullptr) header.idLength = static_cast<std::uint8_t>(options.metadata->imageId.size());
  const bool grey = pixels.channels < 3;
  const std::uint8_t kind = grey ? TGA_GREY : TGA_TRUE_COLOUR;
  header.imageType = static_cast<std::uint8_t>(kind + (options.runLength ? TGA_RUN_LENGTH : 0));
  header.width = pixels.width;
  header.height = pixels.height;
  header.pixelDepth = static_cast<std::uint8_t>(8 * pixels.channels);
  // Eight attribute (alpha) bits where a pixel carries alpha.
  const std::uint8_t alphaBits = HasAlpha(pixels) ? 8 : 0;
  header.descriptor = static_cast<std::uint8_t>(alphaBits | (options.runLength ? TGA_TOP_FIRST : 0));
  std::array<std::uint8_t, TGA_HEADER_SIZE> bytes{};
  PutTgaHeader(header, bytes);
  return bytes;
}

// Packets are copied out of the row in fixed blocks of this size where they fit (fixed-size copies are a
// few vector moves, where a copy of each packet's own size would branch on it); the row and the piece it
// is written to have this much room past their ends.
constexpr std::size_t COPY_BYTES = 64;

// Raw packets of up to 128 pixels for the `count` stored pixels at `in`; returns the end of what was
// written.
template <int BYTES>
std::uint8_t* PutRawPackets(std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
  while (count > 0) {
    const std::size_t n = std::min(count, PACKET_PIXELS);
    *out++ = static_cast<std::uint8_t>(n - 1);
    if (n * BYTES <= COPY_BYTES) {
      std::memcpy(out, in, COPY_BYTES);
    } else {
      std::memcpy(out, in, n * BYTES);
    }
    out += n * BYTES;
    in += n * BYTES;
    count -= n;
  }
  return out;
}

// The first pixel at or after `from` whose mask bit is clear: the last of a run. The last pixel's bit is
// always clear.
std::size_t RunLast(const std::uint64_t* mask, std::size_t from) {
  std::size_t word = from / 64;
  std::uint64_t bits = ~mask[word] & (~std::uint64_t(0) << (from % 64));
  while (bits == 0) bits = ~mask[++word];
  return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
}

// One row of run-length packets from the row's stored pixels (followed by COPY_BYTES readable bytes),
// never reaching into the next row. Runs of two or more equal pixels become run packets (a run longer than
// 128 pixels, several; a single pixel left over joins raw pixels beside it), and the pixels between runs
// raw packets of up to 128.
// No row comes out larger than raw packets alone would make it (BYTES a pixel and a header per 128 pixels),
// so none is ever written as them instead. Against raw packets, a run packet of p >= 2 pixels saves
// p * BYTES - 1 - BYTES bytes: at least one, but for a pair of one-byte pixels, which saves none. Splitting
// the raw pixels into stretches costs headers: each stretch at most the empty places of its last packet, e
// places costing e / 128 of a header. The run after a stretch pays for it: by the byte it saves, or, as a
// one-byte pair, by the 2 / 128 of a header its pixels no longer need, as a pair is made a run only after a
// stretch that is empty or leaves 0 or 1 places (0 or 127 pixels in its last packet). The last stretch costs
// under one header, and sizes are whole bytes.
template <int BYTES>
std::uint8_t* PutPacketRow(std::uint8_t* out, const std::uint8_t* row, std::size_t width, const std::uint64_t* mask) {
  std::size_t raw = 0;  // the first pixel not yet in a packet
  // Runs are taken a mask word at a time: where each starts comes from the word alone, so finding the next
  // does not wait on where the last one ended.
  std::uint64_t carried = 0;  // the last bit of the word before: a run that goes on into this word
  for (std::size_t word = 0; word * 64 < width; ++word) {
    const std::uint64_t bits = mask[word];
    std::uint64_t starts = bits & ~((bits << 1) | carried);
    carried = bits >> 63;
    for (; starts != 0; starts &= starts - 1) {
      const std::size_t run = word * 64 + static_cast<std::size_t>(std::countr_zero(starts));
      const std::uint64_t after = ~bits & (~std::uint64_t(0) << (run % 64));
      const std::size_t end =
          (after != 0 ? word * 64 + static_cast<std::size_t>(std::countr_zero(after)) : RunLast(mask, (word + 1) * 64)) + 1;
      const std::size_t rawCount = run - raw;
      std::size_t length = end - run;
      // Two one-byte pixels cost two bytes as a run packet or in the raw packet before them; kept raw, they
      // spare the raw pixels after them a header of their own.
      const std::size_t pending = rawCount % PACKET_PIXELS;
      if (BYTES == 1 && length == 2 && pending != 0 && pending + 2 <= PACKET_PIXELS) continue;
      const std::uint8_t* const value = row + run * BYTES;
      if (rawCount * BYTES <= COPY_BYTES && length <= PACKET_PIXELS) {
        // The usual case, a few raw pixels (or none) and one run packet, without a branch on either
        // length: photographs alternate the two at random.
        out[0] = static_cast<std::uint8_t>(rawCount - 1);
        std::memcpy(out + 1, row + raw * BYTES, COPY_BYTES);
        out += rawCount != 0 ? 1 + rawCount * BYTES : 0;
        out[0] = static_cast<std::uint8_t>(0x80 | (length - 1));
        std::memcpy(out + 1, value, 4);
        out += 1 + BYTES;
        raw = end;
        continue;
      }
      // One pixel too many for whole run packets goes with the raw pixels before the run where they have
      // room in their last packet, and otherwise with those after it (runs of 128 or fewer never have one).
      const bool leftOver = length % PACKET_PIXELS == 1 && pending != 0;
      length -= leftOver ? 1 : 0;
      out = PutRawPackets<BYTES>(out, row + raw * BYTES, rawCount + (leftOver ? 1 : 0));
      for (; length >= 2; length -= std::min(length, PACKET_PIXELS)) {
        *out++ = static_cast<std::uint8_t>(0x80 | (std::min(length, PACKET_PIXELS) - 1));
        std::memcpy(out, value, 4);
        out += BYTES;
      }
      raw = end - length;
    }
  }
  return PutRawPackets<BYTES>(out, row + raw * BYTES, width - raw);
}

std::uint8_t* PutPacketRow(std::uint8_t* out, const std::uint8_t* row, std::size_t width, int bytesPerPixel,
                           std::uint64_t* mask) {
  // Equal pixels are equal whichever order their bytes are stored in.
  MarkRepeats(row, width, bytesPerPixel, mask);
  switch (bytesPerPixel) {
    case 1: return PutPacketRow<1>(out, row, width, mask);
    case 2: return PutPacketRow<2>(out, row, width, mask);
    case 3: return PutPacketRow<3>(out, row, width, mask);
    default: return PutPacketRow<4>(out, row, width, mask);
  }
}

// Collects the file's bytes in a held piece and hands it on whenever it is full: a row (or any bytes)
// that goes past the piece's end is cut there, and what went past starts the next piece.
class PieceWriter {
 public:
  // `piece` holds `capacity` bytes, then `beyond`, the most bytes written at one `Room`, then COPY_BYTES.
  PieceWriter(TgaByteSink& sink, std::uint8_t* piece, std::size_t capacity, std::size_t beyond)
      : sink_(sink), piece_(piece), capacity_(capacity), beyond_(beyond) {}

  // Where the next byte lies in the file.
  std::uint64_t Offset() const { return handed_ + used_; }

  // Where the next bytes go; there is room past the piece's end for as many as it was made for.
  std::uint8_t* Room() { return piece_ + used_; }
  // False when a full piece was handed on and the sink refused it.
  bool Wrote(std::uint8_t* end) {
    used_ = static_cast<std::size_t>(end - piece_);
    if (used_ < capacity_) return true;
    if (!sink_.Put(piece_, capacity_)) return false;
    handed_ += capacity_;
    used_ -= capacity_;
    std::memmove(piece_, piece_ + capacity_, used_);
    return true;
  }
  bool Put(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
      const std::size_t n = std::min(size, beyond_);
      std::memcpy(Room(), bytes, n);
      if (!Wrote(Room() + n)) return false;
      bytes += n;
      size -= n;
    }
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
  std::size_t beyond_;
  std::size_t used_ = 0;
  std::uint64_t handed_ = 0;  // bytes the sink took
};

// The stamp, the extension area and the footer that end the file, once the pixel data is written.
TgaWriteStatus PutFileEnd(PieceWriter& writer, const TgaPixels& pixels, const TgaWriteOptions& options,
                          const PostageStampReducer* stamp) {
  TgaFooter footer;  // no developer area is ever written
  if (const TgaMetadata* metadata = ExtensionMetadata(options)) {
    std::uint64_t stampOffset = 0;
    if (stamp != nullptr) {
      stampOffset = writer.Offset();
      if (!writer.Put(stamp->Bytes(), stamp->Size())) return TgaWriteStatus::CannotWrite;
    }
    const std::uint64_t areaOffset = writer.Offset();
    // The footer's offsets are 32 bits: a file whose pixel data ends past 4 GiB cannot point to its area.
    if (areaOffset > UINT32_MAX) {
      errno = EFBIG;
      return TgaWriteStatus::CannotWrite;
    }
    const std::uint8_t attributeType = !HasAlpha(pixels) ? 0 : metadata->attributeType == 4 ? 4 : 3;
    std::array<std::uint8_t, TGA_EXTENSION_SIZE> area;
    LayOutExtensionArea(*metadata, attributeType, static_cast<std::uint32_t>(stampOffset), area);
    if (!writer.Put(area.data(), area.size())) return TgaWriteStatus::CannotWrite;
    footer.extensionOffset = static_cast<std::uint32_t>(areaOffset);
  }
  std::array<std::uint8_t, TGA_FOOTER_SIZE> bytes{};
  PutTgaFooter(footer, bytes);
  if (!writer.Put(bytes.data(), bytes.size()) || !writer.Flush()) return TgaWriteStatus::CannotWrite;
  return TgaWriteStatus::Ok;
}

}  // namespace

bool ValidTgaPixels(const TgaPixels& pixels) {
  if (pixels.channels < 1 || pixels.channels > 4) return false;
  if (pixels.rowStride < RowBytes(pixels)) return false;
  const bool empty = pixels.width == 0 || pixels.height == 0;
  return empty || pixels.data != nullptr;
}

bool ValidTgaMetadata(const TgaWriteOptions& options) {
  if (options.postageStamp && ExtensionMetadata(options) == nullptr) return false;
  const TgaMetadata* metadata = options.metadata;
  if (metadata == nullptr) return true;
  const auto fits = [](const std::string& text, std::size_t field) { return text.size() < field; };
  // Texts are held to their fields whether or not an extension area is asked for.
  bool valid = metadata->imageId.size() <= 255 && fits(metadata->author, TGA_EXTENSION_TEXT_BYTES) &&
               fits(metadata->jobName, TGA_EXTENSION_TEXT_BYTES) && fits(metadata->software, TGA_EXTENSION_TEXT_BYTES);
  for (const std::string& line : metadata->comments) valid = valid && fits(line, TGA_EXTENSION_COMMENT_BYTES);
  return valid;
}

std::uint64_t MaxTgaFileBytes(const TgaPixels& pixels, const TgaWriteOptions& options) {
  const std::uint64_t row = options.runLength ? RawPacketRowBytes(pixels.width, pixels.channels) : RowBytes(pixels);
  return TGA_HEADER_SIZE + row * pixels.height + TGA_FOOTER_SIZE + MetadataBytes(pixels, options);
}

TgaWriteStatus EncodeTga(const TgaPixels& pixels, const TgaWriteOptions& options, TgaByteSink& sink) {
  const std::size_t width = pixels.width;
  const std::size_t height = pixels.height;
  const int bytesPerPixel = pixels.channels;
  const std::size_t rowBytes = RowBytes(pixels);
  const bool empty = width == 0 || height == 0;
  const std::size_t rowMax = options.runLength ? MaxPacketRowBytes(width, bytesPerPixel) : rowBytes;
  // A small image's file fits a small piece, which the allocator keeps at hand for the next.
  const auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(MaxTgaFileBytes(pixels, options), PIECE_BYTES));
  const std::size_t beyond = std::max({rowMax, TGA_FOOTER_SIZE, TGA_EXTENSION_SIZE});
  // Run-length rows lying end to end are swapped into stored order a block at a time.
  const bool packed = pixels.rowStride == rowBytes;
  const std::size_t blockRows =
      empty || !packed ? 1 : std::clamp<std::size_t>(STORED_BLOCK_BYTES / rowBytes, 1, height);
  std::unique_ptr<std::uint8_t[]> piece;
  std::unique_ptr<std::uint8_t[]> block;  // run-length rows as stored, then COPY_BYTES read past the last
  std::unique_ptr<std::uint64_t[]> mask;
  std::unique_ptr<PostageStampReducer> stamp;
  try {
    if (options.postageStamp) stamp = std::make_unique<PostageStampReducer>(width, height, bytesPerPixel);
    piece = MakeUninitializedArray<std::uint8_t>(capacity + beyond + COPY_BYTES);
    if (options.runLength) {
      block = MakeUninitializedArray<std::uint8_t>(blockRows * rowBytes + COPY_BYTES);
      std::memset(block.get() + blockRows * rowBytes, 0, COPY_BYTES);
      mask = MakeUninitializedArray<std::uint64_t>(RepeatMaskWords(width));
    }
  } catch (const std::bad_alloc&) {
    return TgaWriteStatus::OutOfMemory;
  }
  PieceWriter writer(sink, piece.get(), capacity, beyond);
  const auto header = Header(pixels, options);
  if (!writer.Put(header.data(), header.size())) return TgaWriteStatus::CannotWrite;
  if (options.metadata != nullptr) {
    const std::string& id = options.metadata->imageId;
    if (!writer.Put(reinterpret_cast<const std::uint8_t*>(id.data()), id.size())) return TgaWriteStatus::CannotWrite;
  }
  // Raw rows are stored bottom row first, run-length rows top row first (the header's origin bit says
  // so): readers that honour the bit and readers that reverse run-length rows then all show it upright.
  const bool storedTopFirst = options.runLength;
  const bool inOrder = storedTopFirst == (pixels.rowOrder == TgaRowOrder::TopFirst);
  for (std::size_t stored = 0; !empty && stored < height;) {
    if (!options.runLength) {
      const std::size_t given = inOrder ? stored : height - 1 - stored;
      std::uint8_t* const at = writer.Room();
      CopySwappingRedBlue(at, pixels.data + given * pixels.rowStride, width, bytesPerPixel);
      if (stamp) stamp->AddRow(at);
      if (!writer.Wrote(at + rowMax)) return TgaWriteStatus::CannotWrite;
      ++stored;
      continue;
    }
    // The block's given rows, first to last in memory, are its stored rows in order or reversed.
    const std::size_t rows = std::min(blockRows, height - stored);
    const std::size_t firstGiven = inOrder ? stored : height - stored - rows;
    CopySwappingRedBlue(block.get(), pixels.data + firstGiven * pixels.rowStride, rows * width, bytesPerPixel);
    for (std::size_t k = 0; k < rows; ++k) {
      const std::uint8_t* const row = block.get() + (inOrder ? k : rows - 1 - k) * rowBytes;
      if (stamp) stamp->AddRow(row);
      std::uint8_t* const at = writer.Room();
      if (!writer.Wrote(PutPacketRow(at, row, width, bytesPerPixel, mask.get()))) {
        return TgaWriteStatus::CannotWrite;
      }
    }
    stored += rows;
  }
  return PutFileEnd(writer, pixels, options, stamp.get());
}

}  // namespace morvane::detail
