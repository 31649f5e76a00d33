// Cuts every fixture (the shared ones where present, and this project's own) at many offsets, as a bare
// prefix and with the TGA 2.0 footer put back after the cut, and holds every answer of the reader to the
// reference decoder: sizes, none or a buffer, every byte. On top of that, pixels decoded wholly before the
// cut must agree with those of the uncut file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fuzz/tga_reference.h"
#include "image/tga_reader.h"
#include "read_result.h"
#include "stream_readers.h"

namespace {

namespace fs = std::filesystem;

// The fixtures are split into this many tests, so a parallel test run spreads them over the cores.
constexpr int SHARD_COUNT = 8;

// Cut work per file, in bytes of file and output handled: small files are cut at every offset, large ones
// at a stride.
constexpr std::uint64_t CUT_BUDGET_BYTES = std::uint64_t(4) << 20;

// Outputs above this are lying headers; a few cuts of each are read (under AddressSanitizer every such
// allocation maps shadow for the whole claim), the rest are only decoded by the reference.
constexpr std::uint64_t LARGE_OUTPUT_BYTES = std::uint64_t(256) << 20;
constexpr int LARGE_OUTPUT_READS = 3;

struct Fixture {
  std::string name;
  Bytes bytes;
};

// Every TGA file below the shared fixtures and this project's own, each content once, in a fixed order.
std::vector<Fixture> LoadFixtures() {
  std::vector<std::pair<std::string, fs::path>> paths;
  for (const fs::path& root : {fs::path(MORVANE_SHARED_FIXTURES), fs::path(MORVANE_TEST_FIXTURES)}) {
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && (name.ends_with(".tga") || name.ends_with(".tga.disabled"))) {
        paths.emplace_back(fs::relative(entry.path(), root.parent_path()).string(), entry.path());
      }
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Fixture> fixtures;
  std::unordered_set<std::string> seen;
  for (const auto& [name, path] : paths) {
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (seen.insert(content).second) fixtures.push_back({name, Bytes(content.begin(), content.end())});
  }
  return fixtures;
}

std::string FindMismatch(const ReferenceImage& expected, const ReadResult& read) {
  return FindReaderMismatchOrNoMemory(expected, read.buffer.get(), read.width, read.height, read.bytesPerPixel);
}

// Offset of the pixel data as the header says, or 18 when the header is not there to say it.
std::uint64_t PixelDataOffset(const Bytes& file) {
  if (file.size() < 18) return 18;
  const std::uint64_t colourMap = file[1] == 0 ? 0 : std::uint64_t(file[5] | file[6] << 8) * ((file[7] + 7) / 8);
  return 18 + file[0] + colourMap;
}

// Every offset through the header, image ID, colour map and the first pixels, and through the last 64 bytes
// (footer, extension and developer areas); a stride in between, odd and not a multiple of 3, so the cuts
// land at every position inside 3- and 4-byte pixels.
std::vector<std::uint64_t> ChooseCuts(const Bytes& file, std::uint64_t outputSize) {
  const std::uint64_t size = file.size();
  const std::uint64_t head = std::min(size, PixelDataOffset(file) + 64);
  const std::uint64_t tail = size > 64 ? std::max(head, size - 64) : head;
  const std::uint64_t perCut = size + std::min(outputSize, LARGE_OUTPUT_BYTES) + 1;
  const std::uint64_t cutsBetween = std::max<std::uint64_t>(CUT_BUDGET_BYTES / perCut, 16);
  std::uint64_t stride = std::max<std::uint64_t>((tail - head) / cutsBetween, 1) | 1;
  if (stride > 1 && stride % 3 == 0) stride += 2;
  std::vector<std::uint64_t> cuts;
  for (std::uint64_t cut = 0; cut < head; ++cut) cuts.push_back(cut);
  for (std::uint64_t cut = head; cut < tail; cut += stride) cuts.push_back(cut);
  for (std::uint64_t cut = tail; cut <= size; ++cut) cuts.push_back(cut);
  return cuts;
}

// Pixels decoded from bytes before the cut, against the same pixels of the uncut file.
std::string CheckAgreement(const ReferenceImage& cutImage, const ReadResult& cutRead, const ReadResult& whole) {
  if (cutImage.trustedPixels == 0 || !cutRead.buffer || !whole.buffer) return {};
  if (whole.width != cutRead.width || whole.height != cutRead.height || whole.bytesPerPixel != cutRead.bytesPerPixel) {
    return "sizes differ from the uncut file's";
  }
  // Stored row by stored row: each lands whole, at its returned position.
  const std::uint64_t width = cutRead.width;
  const std::uint64_t bpp = std::uint64_t(cutRead.bytesPerPixel);
  for (std::uint64_t first = 0; first < cutImage.trustedPixels; first += width) {
    const std::uint64_t offset = LocateReturnedPixel(cutImage, first) * bpp;
    const std::uint64_t bytes = std::min(width, cutImage.trustedPixels - first) * bpp;
    const std::uint8_t* cut = cutRead.buffer.get() + offset;
    if (!std::equal(cut, cut + bytes, whole.buffer.get() + offset)) {
      return "stored row " + std::to_string(first / width) + " differs from the uncut file's";
    }
  }
  return {};
}

Bytes WithFooter(Bytes bytes) {
  bytes.insert(bytes.end(), std::begin(TGA_FOOTER), std::end(TGA_FOOTER));
  return bytes;
}

class TruncationSweep : public testing::TestWithParam<int> {};

TEST_P(TruncationSweep, EveryCutReadsAsTheZeroFillRuleSays) {
  static const std::vector<Fixture> fixtures = LoadFixtures();
  ASSERT_FALSE(fixtures.empty()) << "no fixtures at " << MORVANE_TEST_FIXTURES;

  std::uint64_t cutsRead = 0;
  for (std::size_t index = GetParam(); index < fixtures.size(); index += SHARD_COUNT) {
    const Fixture& fixture = fixtures[index];
    SCOPED_TRACE(fixture.name);
    // The uncut file's pixels; one without the footer gets it, so its data is decoded all the same.
    const Bytes whole = DecodeTgaReference(fixture.bytes).returned ? fixture.bytes : WithFooter(fixture.bytes);
    const ReferenceImage wholeImage = DecodeTgaReference(whole);
    const bool readWhole = wholeImage.size <= LARGE_OUTPUT_BYTES;
    const ReadResult wholeRead = readWhole ? ReadFromMemory(whole, Pixels::KEEP_BUFFER) : ReadResult{};
    if (readWhole) {
      ASSERT_EQ(FindMismatch(wholeImage, wholeRead), "") << "uncut";
    }

    int failures = 0;
    int largeReads = 0;
    for (const std::uint64_t cut : ChooseCuts(fixture.bytes, wholeImage.size)) {
      const Bytes prefix(fixture.bytes.begin(), fixture.bytes.begin() + cut);
      for (const bool footer : {false, true}) {
        const Bytes file = footer ? WithFooter(prefix) : prefix;
        const ReferenceImage expected = DecodeTgaReference(file, cut);
        if (expected.returned && expected.size > LARGE_OUTPUT_BYTES && largeReads++ >= LARGE_OUTPUT_READS) continue;
        // Through the decoder this processor takes, then through the portable one.
        for (const StreamReader reader : READERS) {
          const ReadResult read = ReadFromMemory(file, Pixels::KEEP_BUFFER, reader);
          ++cutsRead;
          std::string mismatch = FindMismatch(expected, read);
          if (mismatch.empty() && footer) mismatch = CheckAgreement(expected, read, wholeRead);
          if (!mismatch.empty() && failures++ < 3) {
            ADD_FAILURE() << "cut at " << cut << " of " << fixture.bytes.size() << (footer ? ", footer appended" : "")
                          << ReaderName(reader) << ": " << mismatch;
          }
        }
      }
    }
  }
  RecordProperty("cuts_read", std::to_string(cutsRead));
}

INSTANTIATE_TEST_SUITE_P(Shards, TruncationSweep, testing::Range(0, SHARD_COUNT));

}  // namespace
