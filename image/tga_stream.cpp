/*
 * Delays a byte stream by a footer's length, so the footer is recognised before it goes out as
 * pixels. Each Read empties held_ into the caller's buffer, pulls new bytes in behind them, then
 * refills held_. Once Pull meets the end, Finish runs a single time and sets dataHeld_, which from
 * then on limits HandOutHeld.
 */
#include "image/tga_stream.h"

#include <algorithm>
#include <cstring>

namespace morvane::detail {

HeldBackStream::HeldBackStream(const TgaReader& reader, std::span<const std::uint8_t> first)
    : reader_(reader), first_(first) {
  heldCount_ = Pull(held_.data(), held_.size());
  if (ended_) Finish(nullptr, 0);
}

std::size_t HeldBackStream::Pull(std::uint8_t* out, std::size_t count) {
  std::size_t got = std::min(count, first_.size());
  std::memcpy(out, first_.data(), got);
  first_ = first_.subspan(got);
  while (got < count && !ended_) {
    // A short read just loops again; only a zero count or a null callback ends the stream.
    const std::size_t read =
        reader_.read == nullptr ? 0 : std::min(count - got, reader_.read(reader_.context, out + got, count - got));
    if (read == 0) ended_ = true;
    got += read;
  }
  delivered_ += got;
  return got;
}

std::size_t HeldBackStream::HandOutHeld(std::uint8_t* out, std::size_t count) {
  // After the end held_ may still contain footer bytes, which heldCount_ counts and dataHeld_ does
  // not.
  const std::size_t limit = ended_ ? dataHeld_ : heldCount_;
  const std::size_t take = std::min(count, limit);
  std::memcpy(out, held_.data(), take);
  std::memmove(held_.data(), held_.data() + take, heldCount_ - take);
  heldCount_ -= take;
  if (ended_) dataHeld_ -= take;
  return take;
}

std::size_t HeldBackStream::Finish(std::uint8_t* out, std::size_t count) {
  // The last bytes of the stream: out's, then the held ones; together at least a footer's worth.
  std::array<std::uint8_t, TGA_FOOTER_SIZE> tail{};
  const std::size_t fromHeld = std::min(heldCount_, tail.size());
  const std::size_t fromOut = std::min(count, tail.size() - fromHeld);
  if (fromOut != 0) std::memcpy(tail.data(), out + count - fromOut, fromOut);
  std::memcpy(tail.data() + fromOut, held_.data() + heldCount_ - fromHeld, fromHeld);
  footerSize_ = FindTgaFooter({tail.data(), fromOut + fromHeld});
  // With a 26-byte footer, a Read of 100 takes 26 held bytes and 74 new ones; if the reader ends
  // after 6 more, data is 100 + 6 - 26 = 80, so the last 20 bytes of out are zeroed.
  const std::size_t data = count + heldCount_ - footerSize_;
  if (data < count) {  // the footer began in `out`
    std::memset(out + data, 0, count - data);
    dataHeld_ = 0;
    return data;
  }
  dataHeld_ = data - count;
  return count;
}

std::size_t HeldBackStream::Read(std::uint8_t* out, std::size_t count) {
  std::size_t got = HandOutHeld(out, count);
  if (!ended_) {
    // The held bytes come first; once they are all out, new ones go straight to `out`.
    if (heldCount_ == 0) got += Pull(out + got, count - got);
    if (!ended_) heldCount_ += Pull(held_.data() + heldCount_, held_.size() - heldCount_);
    if (ended_) {
      got = Finish(out, got);
      got += HandOutHeld(out + got, count - got);
    }
  }
  // Added after Finish has trimmed got, so footer bytes stay out of DataBytes.
  handedOut_ += got;
  return got;
}

}  // namespace morvane::detail
