// Files longer than the reader's blocks of input: raw images of many read blocks, run-length packets of
// every kind at every byte offset against the end of a block, and such files cut anywhere near a block's
// end. How large the blocks are is the reader's business: the packets take every offset against any
// position in the first 128 KiB of pixel data, and the cuts come near every multiple of 64 KiB (and of
// 64 Ki pixels), so these files keep straddling the blocks if their sizes change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "read_result.h"
#include "stream_readers.h"
#include "tests/support/rows_reversed.h"
#include "tests/support/tga_reference.h"
#include "tests/support/tga_writer.h"

namespace {

// Pixel data of every run-length file reaches this far, so a block of up to 128 KiB is refilled at least
// once and one of 64 KiB twice.
constexpr std::size_t DATA_BYTES = (std::size_t(128) << 10) + (std::size_t(3) << 10);

constexpr std::size_t KIB_64 = std::size_t(64) << 10;

std::size_t PacketBytes(const TgaPacket& packet, int bytesPerPixel) {
  return 1 + std::size_t(packet.run ? 1 : packet.count) * bytesPerPixel;
}

// Raw packets of exactly `bytes` bytes, as few as there can be, their lengths spread evenly.
// Precondition: bytes >= 2 * (1 + 2 * bytesPerPixel), so that there are such packets.
std::vector<TgaPacket> PacketsOfBytes(std::size_t bytes, int bytesPerPixel) {
  for (std::size_t packets = 1;; ++packets) {
    if (bytes < packets || (bytes - packets) % bytesPerPixel != 0) continue;
    const std::size_t pixels = (bytes - packets) / bytesPerPixel;
    if (pixels < packets || pixels > 128 * packets) continue;
    std::vector<TgaPacket> plan;
    for (std::size_t i = 0; i < packets; ++i) {
      plan.push_back({false, std::uint8_t(pixels / packets + (i < pixels % packets ? 1 : 0))});
    }
    return plan;
  }
}

// `lead` bytes of raw packets, then `unit` over and over until the pixel data reaches `dataBytes`.
std::vector<TgaPacket> PlanOfLength(std::size_t lead, const std::vector<TgaPacket>& unit, int bytesPerPixel,
                                    std::size_t dataBytes = DATA_BYTES) {
  std::vector<TgaPacket> plan = lead == 0 ? std::vector<TgaPacket>() : PacketsOfBytes(lead, bytesPerPixel);
  for (std::size_t bytes = lead; bytes < dataBytes;) {
    for (const TgaPacket& packet : unit) {
      plan.push_back(packet);
      bytes += PacketBytes(packet, bytesPerPixel);
    }
  }
  return plan;
}

// A picture `width` pixels wide whose pixels the packets of `plan` encode exactly: random values, equal
// along each run. The last packet is shortened to end with the last row.
TgaPicture PictureOfPlan(std::mt19937& random, std::uint16_t width, std::vector<TgaPacket>& plan,
                         int bytesPerPixel) {
  std::size_t pixels = 0;
  for (const TgaPacket& packet : plan) pixels += packet.count;
  const auto height = std::uint16_t(pixels / width);
  std::size_t left = std::size_t(width) * height;
  std::size_t kept = 0;
  for (; kept < plan.size() && left > 0; ++kept) {
    plan[kept].count = std::uint8_t(std::min<std::size_t>(plan[kept].count, left));
    left -= plan[kept].count;
  }
  plan.resize(kept);

  TgaPicture picture{width, height, std::int8_t(bytesPerPixel), Bytes(std::size_t(width) * height * bytesPerPixel)};
  std::generate(picture.pixels.begin(), picture.pixels.end(), [&] { return std::uint8_t(random() >> 24); });
  std::uint8_t* pixel = picture.pixels.data();
  for (const TgaPacket& packet : plan) {
    for (std::size_t i = 1; packet.run && i < packet.count; ++i) {
      std::copy_n(pixel, bytesPerPixel, pixel + i * bytesPerPixel);
    }
    pixel += std::size_t(packet.count) * bytesPerPixel;
  }
  return picture;
}

// Shorter packets than the longest take a path of their own below a stride of 32 bytes, and short ones
// (up to 10 pixels of three bytes, 16 of one or four) another; these lengths sit at both sides of both for
// every depth.
const std::vector<TgaPacket> EVERY_KIND = {{true, 128},  {false, 1},   {true, 1},    {false, 7},   {false, 8},
                                           {false, 9},   {false, 10},  {false, 11},  {true, 2},    {false, 16},
                                           {true, 16},   {false, 17},  {true, 17},   {false, 32},  {false, 33},
                                           {false, 127}, {true, 3},    {false, 128}};
const std::vector<TgaPacket> LONGEST_RAW = {{false, 128}};

struct StraddleCase {
  const char* name;
  int bytesPerPixel;
  const std::vector<TgaPacket>* unit;
};

void PrintTo(const StraddleCase& c, std::ostream* out) { *out << c.name; }

class PacketsAgainstBlockEnds : public testing::TestWithParam<StraddleCase> {};

// The unit of packets repeats from a lead of every length over one unit's bytes, so each of its packets
// starts at every byte offset against every position past the lead: against the end of a block of any
// size, whichever packet the reader refills its input at. Rows are 300 pixels, so packets cross rows too.
TEST_P(PacketsAgainstBlockEnds, DecodeAsTheirPicture) {
  const StraddleCase& c = GetParam();
  std::size_t unitBytes = 0;
  for (const TgaPacket& packet : *c.unit) unitBytes += PacketBytes(packet, c.bytesPerPixel);
  const std::size_t shortestLead = 2 * std::size_t(1 + 2 * c.bytesPerPixel);
  std::mt19937 random(c.bytesPerPixel);
  int failures = 0;
  for (std::size_t lead = shortestLead; lead < shortestLead + unitBytes && failures < 3; ++lead) {
    std::vector<TgaPacket> plan = PlanOfLength(lead, *c.unit, c.bytesPerPixel);
    const TgaPicture picture = PictureOfPlan(random, 300, plan, c.bytesPerPixel);
    const Bytes file = MakeTgaFile(TgaFieldsOf(picture, true), RunLengthTgaPixels(picture, plan));
    for (const Reader& reader : READERS) {
      const ReadResult read = reader.read(file, Pixels::COPY);
      if (!read.accepted || read.pixels != RowsReversed(picture.pixels, 300 * std::size_t(c.bytesPerPixel))) {
        ADD_FAILURE() << "lead of " << lead << " bytes" << reader.name << ": "
                      << (read.accepted ? "pixels differ" : "refused");
        ++failures;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, PacketsAgainstBlockEnds,
                         testing::Values(StraddleCase{"Grey", 1, &EVERY_KIND}, StraddleCase{"Colour", 3, &EVERY_KIND},
                                         StraddleCase{"Alpha", 4, &EVERY_KIND},
                                         StraddleCase{"GreyLongestRaw", 1, &LONGEST_RAW},
                                         StraddleCase{"ColourLongestRaw", 3, &LONGEST_RAW},
                                         StraddleCase{"AlphaLongestRaw", 4, &LONGEST_RAW}),
                         [](const testing::TestParamInfo<StraddleCase>& info) { return info.param.name; });

// Pixel data offsets near which a long file is cut: around the first three multiples of 64 KiB and of 64 Ki
// pixels, every byte from `before` bytes before to `after` bytes after each.
std::vector<std::size_t> CutsNearBlockEnds(int bytesPerPixel, std::size_t before, std::size_t after,
                                           std::size_t dataBytes) {
  std::vector<std::size_t> cuts;
  for (const std::size_t block : {KIB_64, KIB_64 * bytesPerPixel}) {
    for (std::size_t end = block; end <= 3 * block && end + after < dataBytes; end += block) {
      for (std::size_t cut = end - before; cut <= end + after; ++cut) cuts.push_back(cut);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

class LongFiles : public testing::TestWithParam<int> {};

// A raw image of more than three blocks of 64 Ki pixels, whole and cut within a few pixels of each block
// end; a run-length one of every kind of packet over more than three blocks of 64 KiB, whole and cut
// anywhere in the last longest packet before each block end. A cut file gets its footer back, so it is
// read to where the data ends, and the reference decoder says what each byte must be.
TEST_P(LongFiles, ReadWholeAndCutNearEveryBlockEnd) {
  const int bytesPerPixel = GetParam();
  std::mt19937 random(bytesPerPixel);
  for (const bool runLength : {false, true}) {
    SCOPED_TRACE(runLength ? "run-length" : "raw");
    TgaPicture picture{601, 350, std::int8_t(bytesPerPixel), Bytes(601 * 350 * std::size_t(bytesPerPixel))};
    std::vector<TgaPacket> plan;
    if (runLength) {
      plan = PlanOfLength(0, EVERY_KIND, bytesPerPixel, 3 * KIB_64 + 4096);
      picture = PictureOfPlan(random, 601, plan, bytesPerPixel);
    } else {
      std::generate(picture.pixels.begin(), picture.pixels.end(), [&] { return std::uint8_t(random()); });
    }
    const Bytes data = runLength ? RunLengthTgaPixels(picture, plan) : RawTgaPixels(picture);
    const TgaFields fields = TgaFieldsOf(picture, runLength);
    ASSERT_GT(data.size(), 3 * KIB_64 * (runLength ? 1 : bytesPerPixel));

    const std::size_t rowBytes = std::size_t(picture.width) * bytesPerPixel;
    for (const Reader& reader : READERS) {
      EXPECT_EQ(reader.read(MakeTgaFile(fields, data), Pixels::COPY).pixels,
                runLength ? RowsReversed(picture.pixels, rowBytes) : picture.pixels)
          << reader.name;
    }

    int failures = 0;
    const std::size_t before = runLength ? 520 : 2 * bytesPerPixel + 1;
    for (const std::size_t cut : CutsNearBlockEnds(bytesPerPixel, before, 2 * bytesPerPixel + 1, data.size())) {
      const Bytes file = MakeTgaFile(fields, Bytes(data.begin(), data.begin() + std::ptrdiff_t(cut)));
      const ReferenceImage expected = DecodeTgaReference(file);
      for (const Reader& reader : READERS) {
        const ReadResult read = reader.read(file, Pixels::KEEP_BUFFER);
        const std::string mismatch =
            FindReaderMismatch(expected, read.buffer.get(), read.width, read.height, read.bytesPerPixel);
        if (!mismatch.empty() && failures++ < 3) {
          ADD_FAILURE() << "cut after " << cut << " bytes of data" << reader.name << ": " << mismatch;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, LongFiles, testing::Values(1, 3, 4));

}  // namespace
