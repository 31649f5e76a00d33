// Files shaped to break image readers: each must come back as the rules say, without a crash, a sanitizer
// report or memory in proportion to what the header claims. Every crash class the fuzzer finds becomes a
// row here. The ordinary format cases live with the reader's own tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/tga_reader.h"
#include "read_result.h"
#include "tests/support/address_sanitizer.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_reference.h"
#include "tests/support/tga_writer.h"

#if defined(MORVANE_ASAN)
// A lying header asks for up to 16 GiB; where the machine cannot give it, the reader must see a failed
// allocation (and answer none) instead of AddressSanitizer ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// The header, `body` (image ID, colour map, pixel data) and the 18-byte signature.
Bytes SignedFile(const TgaFields& fields, const Bytes& body) { return MakeTgaFile(fields, body, TgaFooter::SIGNATURE); }

Bytes Repeat(std::initializer_list<std::uint8_t> pixel, std::size_t count) {
  Bytes bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), pixel);
  return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// The footer read as four 32-bit pixel values of a raw packet: "RUEV", "ISIO", "N-XF", "ILE." swapped; the
// closing zero byte is a fifth value cut short, so it stays 0.
const Bytes FOOTER_AFTER_T_AS_32_BIT_PIXELS = {'E', 'U', 'R', 'V', 'I', 'S', 'I', 'O',
                                               'X', '-', 'N', 'F', 'E', 'L', 'I', '.'};

struct HostileCase {
  const char* name;
  Bytes file;
  std::uint16_t width;
  std::uint16_t height;
  std::int8_t bytesPerPixel;
  // The buffer holds `expected` from byte `offset` on and zeros everywhere else.
  std::uint64_t offset;
  Bytes expected;
};

std::vector<HostileCase> HostileCases() {
  constexpr std::uint64_t LAST_ROW_65535_SQUARE_X4 = std::uint64_t(65534) * 65535 * 4;
  return {
      {"a run of 128 over-fills a 2 x 2 image; the next packet is never read",
       SignedFile({.imageType = 11, .width = 2, .height = 2, .depth = 8}, {0xFF, 7, 0xFF, 8}), 2, 2, 1, 0,
       {7, 7, 7, 7}},
      {"a raw packet of 128 over-fills a 3 x 1 image: only three values are taken",
       SignedFile({.imageType = 10, .width = 3, .height = 1, .depth = 24},
                  {0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       3, 1, 3, 0, {3, 2, 1, 6, 5, 4, 9, 8, 7}},
      // Stored rows 0 to 127 are 5 and 128 to 199 are 6; rows come back reversed.
      {"runs of 128 cross 200 rows of a 1-pixel-wide image",
       SignedFile({.imageType = 11, .width = 1, .height = 200, .depth = 8}, {0xFF, 5, 0xFF, 6}), 1, 200, 1, 0,
       Join({Bytes(72, 6), Bytes(128, 5)})},
      // Stored: 1 2 3 | 4 5 T | R U E | V I S || I O N | - X F | I L E | . 0 and a missing byte.
      {"a run-length file ends inside a pixel value",
       SignedFile({.imageType = 10, .width = 4, .height = 2, .depth = 24}, {0x07, 1, 2, 3, 4, 5}), 4, 2, 3, 0,
       {'N', 'O', 'I', 'F', 'X', '-', 'E', 'L', 'I', 0, 0, '.', 3, 2, 1, 'T', 5, 4, 'E', 'U', 'R', 'S', 'I', 'V'}},
      {"a colour map of 65535 entries of 32 bits in a 58-byte file leaves no pixel data",
       SignedFile({.imageType = 1, .width = 2, .height = 2, .depth = 8, .colourMapType = 1,
                   .colourMapLength = 65535, .colourMapEntryBits = 32},
                  {1, 2, 3, 4}),
       2, 2, 1, 0, {}},
      {"a run-length file whose colour map runs past its end leaves no pixel data",
       SignedFile({.imageType = 9, .width = 2, .height = 2, .depth = 8, .colourMapType = 1, .colourMapLength = 300,
                   .colourMapEntryBits = 24},
                  {0x81, 1, 0x81, 2}),
       2, 2, 1, 0, {}},
      {"colour-map entries of 0 bits take no room",
       SignedFile({.imageType = 1, .width = 2, .height = 1, .depth = 8, .colourMapType = 1,
                   .colourMapLength = 65535, .colourMapEntryBits = 0},
                  {9, 8}),
       2, 1, 1, 0, {9, 8}},
      {"an image ID of 255 bytes in a 39-byte file leaves no pixel data",
       SignedFile({.imageType = 2, .width = 2, .height = 2, .depth = 24, .idLength = 255}, {1, 2, 3}), 2, 2, 3, 0,
       {}},
      {"zero width with packets to read, 65535 rows to flip",
       SignedFile({.imageType = 10, .width = 0, .height = 65535, .depth = 32}, {0xFF, 1, 2, 3, 4}), 0, 65535, 4,
       0, {}},
      {"zero height with 65535 columns", SignedFile({.imageType = 3, .width = 65535, .height = 0, .depth = 8}, {1}),
       65535, 0, 1, 0, {}},
      // 16 GiB claimed by 41 bytes: a run of 128, then the footer as a raw packet ('T': 85 pixels).
      {"65535 x 65535 x 4 run-length from a tiny file",
       SignedFile({.imageType = 10, .width = 65535, .height = 65535, .depth = 32}, {0xFF, 1, 2, 3, 4}), 65535,
       65535, 4, LAST_ROW_65535_SQUARE_X4, Join({Repeat({3, 2, 1, 4}, 128), FOOTER_AFTER_T_AS_32_BIT_PIXELS})},
      // 65535 * 16385 * 4 is 2^32 + 196604: a 32-bit size would allocate 196604 bytes and write 4 GiB past them.
      {"65535 x 16385 x 4 wraps a 32-bit size",
       SignedFile({.imageType = 10, .width = 65535, .height = 16385, .depth = 32}, {0x80, 1, 2, 3, 4}), 65535,
       16385, 4, std::uint64_t(16384) * 65535 * 4, Join({{3, 2, 1, 4}, FOOTER_AFTER_T_AS_32_BIT_PIXELS})},
      {"65535 x 65535 x 1 raw is past the signed 32-bit range",
       SignedFile({.imageType = 3, .width = 65535, .height = 65535, .depth = 8}, {1, 2, 3}), 65535, 65535, 1, 0,
       Join({{1, 2, 3}, Bytes(std::begin(TGA_SIGNATURE), std::end(TGA_SIGNATURE))})},
  };
}

TEST(HostileFiles, MustNotCrash) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    ReferenceImage expected;
    expected.returned = true;
    expected.width = c.width;
    expected.height = c.height;
    expected.bytesPerPixel = c.bytesPerPixel;
    expected.size = std::uint64_t(c.width) * c.height * std::uint64_t(c.bytesPerPixel);
    expected.regionOffset = c.offset;
    expected.region = c.expected;

    for (const Reader& reader : PUBLIC_READERS) {
      const ReadResult read = reader.read(c.file, Pixels::KEEP_BUFFER);
      EXPECT_EQ(FindReaderMismatchOrNoMemory(expected, read.buffer.get(), read.width, read.height, read.bytesPerPixel),
                "")
          << reader.name;
    }

    // The reference decoder, which the fuzzer and the truncation sweep trust, must give the table's answer.
    const ReferenceImage reference = DecodeTgaReference(c.file);
    EXPECT_TRUE(reference.returned);
    EXPECT_EQ(reference.size, expected.size);
    const auto byteAt = [](std::uint64_t offset, std::uint64_t from, const Bytes& bytes) {
      return offset >= from && offset - from < bytes.size() ? bytes[offset - from] : 0;
    };
    const std::uint64_t begin = std::min(reference.regionOffset, c.offset);
    const std::uint64_t end =
        std::max(reference.regionOffset + reference.region.size(), c.offset + c.expected.size());
    for (std::uint64_t offset = begin; offset < end; ++offset) {
      if (byteAt(offset, reference.regionOffset, reference.region) != byteAt(offset, c.offset, c.expected)) {
        ADD_FAILURE() << "the reference decoder differs from the table at byte " << offset;
        break;
      }
    }
  }
}

}  // namespace
