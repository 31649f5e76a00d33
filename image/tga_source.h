#pragma once

// Internal to the image code: where both readers take pixel data from, a file or a whole file in memory.
// Not installed, not exported from the library.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace morvane::detail {

class HeldBackStream;
class TgaFile;
struct ReadTarget;

// The longest run-length packet: a raw packet of 128 four-byte pixels after its header.
inline constexpr std::size_t MAX_PACKET_BYTES = 1 + 128 * 4;

// The pixel data of one file and all that follows it: an open stream, read in blocks into the decoder's
// own buffer; a stretch of a file by its descriptor, read unbuffered straight into the output (raw pixels)
// or the decoder's buffer (packets); or a whole file in memory (the caller's), read in place but for its
// last few hundred bytes.
class PixelDataSource {
 public:
  PixelDataSource() = default;
  // The rest of `file` from where it stands; `exhausted`: nothing more can be read from it.
  PixelDataSource(std::FILE* file, bool exhausted) : file_(file), exhausted_(exhausted) {}
  // Bytes [offset, end) of the file open as `descriptor`; a file that ends sooner ends the data there.
  PixelDataSource(int descriptor, std::uint64_t offset, std::uint64_t end)
      : descriptor_(descriptor), fileNext_(offset), fileEnd_(end), exhausted_(offset >= end) {}
  // The `size` bytes at `bytes`, which are never read past.
  PixelDataSource(const std::uint8_t* bytes, std::size_t size) : next_(bytes), end_(bytes + size) {}
  // What `stream` hands out, read in blocks as from a file.
  explicit PixelDataSource(HeldBackStream* stream) : stream_(stream) {}
  // Bytes [offset, end) of `file`, cut at its size: they are the pixel data and all the reader takes as
  // such, read in place from a file held whole, else from its descriptor straight into the output (raw
  // pixels) or the decoder's block (packets). Valid while `file` lives.
  PixelDataSource(const TgaFile& file, std::uint64_t offset, std::uint64_t end);

  // The pixel data's bytes, of `known` as the file's size gives them: for a stream, which ends where it
  // ends, those it held once it has ended.
  std::uint64_t HeldBytes(std::uint64_t known) const;

  // Raw pixel data: up to `size` bytes into `out`, red and blue swapped unless `swap` is false; a pixel cut
  // short by the end of the data keeps the bytes it got, 0 in the rest. Returns the bytes written: all of
  // them, or up to the end of the last pixel the data reaches.
  std::uint64_t ReadRaw(std::uint8_t* out, std::uint64_t size, int bytesPerPixel, bool swap = true);

  // Whether the data is a stretch of a file by its descriptor, which ReadRawRows reads a block of rows at a
  // time with one scattered read.
  bool ScattersRows() const { return descriptor_ >= 0; }

  // Raw pixel data as stored, red and blue not swapped: `rowBytes` bytes into each of `rows` in turn; a
  // pixel cut short by the end of the data keeps the bytes it got, 0 in the rest. Returns the bytes
  // written, counted as ReadRaw counts them.
  std::uint64_t ReadRawRows(std::span<std::uint8_t* const> rows, std::size_t rowBytes, int bytesPerPixel);

  // The same for `count` rows of `rowBytes` bytes: the first at `first`, each next one `step` bytes after the
  // one before (before it, where `step` is negative). Every row goes straight to its place, swapped on the
  // way from memory or where it lies while still in cache. Returns the bytes written, counted as ReadRaw
  // counts them.
  std::uint64_t ReadRawRows(std::uint8_t* first, std::ptrdiff_t step, std::size_t count, std::size_t rowBytes,
                            int bytesPerPixel);

  // The bytes of data left, as far as known: 0 for a stream.
  std::uint64_t Remaining() const {
    if (descriptor_ >= 0) return fileEnd_ - fileNext_;
    return file_ != nullptr ? 0 : static_cast<std::uint64_t>(end_ - next_);
  }

  // From a whole file in memory: the next `size` bytes where they lie, when they and `spare` bytes after
  // them are all there; the data then goes on after them. Null otherwise, and nothing is taken.
  const std::uint8_t* Borrow(std::size_t size, std::size_t spare);

  // A stretch of packet bytes; `spare` bytes after it may be read (see Next).
  struct Stretch {
    const std::uint8_t* data;
    std::size_t size;
    bool last;  // the data ends with it
  };

  // The next stretch: the `kept` bytes at `unread` (the unused end of the previous stretch) and those after
  // them, at most `capacity` bytes and, unless it is the last, at least MAX_PACKET_BYTES. The `spare` bytes
  // after it can be read: bytes of the data, or 0 after the last stretch, as if the data went on in zeros.
  // `block`, the decoder's own buffer of capacity + spare bytes, holds it unless it is read in place.
  // Precondition: capacity >= MAX_PACKET_BYTES + spare; `kept` bytes at `unread` are the end of the stretch
  // this returned last (none before the first).
  Stretch Next(std::uint8_t* block, std::size_t capacity, std::size_t spare, const std::uint8_t* unread,
               std::size_t kept);

  // While `seen` is set, every 4-byte pixel a raw read swaps has its alpha or-ed into *seen in the same
  // pass (a cut pixel's missing alpha counts as 0); null stops it.
  void WatchAlphaWhileSwapping(std::uint8_t* seen) { alphaSeen_ = seen; }

 private:
  // The red/blue swaps of raw reads, watching alpha when asked.
  void Swap(std::uint8_t* out, const std::uint8_t* in, std::size_t count, int bytesPerPixel);
  void Exchange(std::uint8_t* a, std::uint8_t* b, std::size_t count, int bytesPerPixel);
  // Reads up to `count` bytes of a stream, a descriptor or a held-back stream into `out`; fewer once it
  // ends, and then it is exhausted.
  std::size_t ReadFile(std::uint8_t* out, std::size_t count);
  // The same from a descriptor, into the targets in turn, with one call for many.
  std::size_t ReadFileScattered(std::span<const ReadTarget> targets);
  // The same from any source, one read a target.
  std::size_t ReadRowsInTurn(std::span<const ReadTarget> targets);
  // ReadRawRows of rows that lie back to back the other way up, from a descriptor or a held-back stream; and
  // of rows anywhere.
  std::uint64_t ReadReversedRows(std::uint8_t* first, std::size_t count, std::size_t rowBytes, int bytesPerPixel);
  std::uint64_t ReadRowsApart(std::uint8_t* first, std::ptrdiff_t step, std::size_t count, std::size_t rowBytes,
                              int bytesPerPixel);

  bool InMemory() const { return file_ == nullptr && descriptor_ < 0 && stream_ == nullptr; }

  std::FILE* file_ = nullptr;  // none, no descriptor and no stream: the data is in memory
  HeldBackStream* stream_ = nullptr;
  int descriptor_ = -1;
  std::uint64_t fileNext_ = 0;  // of a descriptor: the next byte to read, and the end of the data
  std::uint64_t fileEnd_ = 0;
  bool exhausted_ = false;
  const std::uint8_t* next_ = nullptr;  // in memory: the first byte not yet handed out
  const std::uint8_t* end_ = nullptr;
  std::uint8_t* alphaSeen_ = nullptr;  // see WatchAlphaWhileSwapping
};

}  // namespace morvane::detail
