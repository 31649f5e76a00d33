// Cuts every fixture (the shared ones where present, and this project's own) at many offsets, as a bare
// prefix and with the TGA 2.0 footer put back after the cut, changes single bytes of it, and holds every
// answer of the reader, as a stream and from memory through both decoders, to the reference decoder:
// sizes, none or a buffer, every byte; and what ReadTgaMemoryInfo says to the reference's sizes and
// verdict. On top of that, pixels decoded wholly before the cut must agree with those of the uncut file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "image/tga_reader.h"
#include "read_result.h"
#include "stream_readers.h"
#include "tests/support/file_contents.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_reference.h"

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
  fs::path path;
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
    const std::string content = ReadFileText(path);
    if (seen.insert(content).second) fixtures.push_back({name, path, Bytes(content.begin(), content.end())});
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

// Copies of the file with one byte changed: header bytes set to 0, to 0xFF or with their top bit flipped
// (types, depths, lying sizes, image IDs and colour maps running past the end), and bytes after the header
// set to random values (packet headers, values, the footer). Small files get more of them than large ones.
std::vector<Bytes> ByteMutants(const Bytes& file, std::uint64_t outputSize, std::uint32_t seed) {
  std::vector<Bytes> mutants;
  if (file.empty()) return mutants;
  const std::uint64_t perMutant = file.size() + std::min(outputSize, LARGE_OUTPUT_BYTES) + 1;
  const std::uint64_t count = std::clamp<std::uint64_t>(CUT_BUDGET_BYTES / perMutant, 8, 128);
  std::mt19937 random(seed);
  for (std::uint64_t i = 0; i < count; ++i) {
    Bytes mutant = file;
    if (i % 2 == 0 || file.size() <= 18) {
      std::uint8_t& byte = mutant[random() % std::min<std::size_t>(file.size(), 18)];
      const std::uint32_t kind = random() % 3;
      byte = kind == 0 ? 0 : kind == 1 ? 0xFF : byte ^ 0x80;
    } else {
      mutant[18 + random() % (file.size() - 18)] = std::uint8_t(random());
    }
    mutants.push_back(std::move(mutant));
  }
  return mutants;
}

Bytes WithFooter(Bytes bytes) {
  bytes.insert(bytes.end(), std::begin(TGA_SIGNATURE), std::end(TGA_SIGNATURE));
  return bytes;
}

// Every reader's answer against the reference; all of them must also agree on the sizes and on none or a
// buffer (where all match the reference byte for byte, they match one another).
std::string CheckReaders(const Bytes& file, const ReferenceImage& expected, const ReadResult* whole) {
  std::string mismatch;
  ReadResult first;
  for (const Reader& reader : READERS) {
    ReadResult read = reader.read(file, Pixels::KEEP_BUFFER);
    mismatch = FindMismatch(expected, read);
    if (mismatch.empty() && whole != nullptr) mismatch = CheckAgreement(expected, read, *whole);
    if (mismatch.empty() && &reader != READERS &&
        (read.accepted != first.accepted || read.width != first.width || read.height != first.height ||
         read.bytesPerPixel != first.bytesPerPixel)) {
      mismatch = "answers otherwise than read as a stream";
    }
    if (!mismatch.empty()) return mismatch + reader.name;
    if (&reader == READERS) first = std::move(read);
  }
  const ReadResult info = ReadMemoryInfo(file);
  if (info.accepted != expected.returned || info.width != expected.width || info.height != expected.height ||
      info.bytesPerPixel != expected.bytesPerPixel) {
    return "ReadTgaMemoryInfo answers otherwise than the reference";
  }
  return {};
}

class TruncationSweep : public testing::TestWithParam<int> {};

TEST_P(TruncationSweep, EveryCutAndMutantReadsAsTheZeroFillRuleSays) {
  static const std::vector<Fixture> fixtures = LoadFixtures();
  ASSERT_FALSE(fixtures.empty()) << "no fixtures at " << MORVANE_TEST_FIXTURES;

  std::uint64_t filesRead = 0;
  for (std::size_t index = GetParam(); index < fixtures.size(); index += SHARD_COUNT) {
    const Fixture& fixture = fixtures[index];
    SCOPED_TRACE(fixture.name);
    // ReadTgaInfo on the file as it lies, against the reference.
    const ReferenceImage asItLies = DecodeTgaReference(fixture.bytes);
    const ReadResult info = ReadFileInfo(fixture.path);
    EXPECT_EQ(info.accepted, asItLies.returned) << "ReadTgaInfo";
    EXPECT_EQ(info.width, asItLies.width) << "ReadTgaInfo";
    EXPECT_EQ(info.height, asItLies.height) << "ReadTgaInfo";
    EXPECT_EQ(info.bytesPerPixel, asItLies.bytesPerPixel) << "ReadTgaInfo";

    // The uncut file's pixels; one without the footer gets it, so its data is decoded all the same.
    const Bytes whole = asItLies.returned ? fixture.bytes : WithFooter(fixture.bytes);
    const ReferenceImage wholeImage = DecodeTgaReference(whole);
    const bool readWhole = wholeImage.size <= LARGE_OUTPUT_BYTES;
    const ReadResult wholeRead = readWhole ? ReadAsStream(whole, Pixels::KEEP_BUFFER) : ReadResult{};
    if (readWhole) {
      ASSERT_EQ(FindMismatch(wholeImage, wholeRead), "") << "uncut";
    }

    int failures = 0;
    int largeReads = 0;
    // Reads `file` every way unless it is one lying header too many; `agreement`: check it against the uncut file.
    const auto check = [&](const Bytes& file, const ReferenceImage& expected, bool agreement, const std::string& what) {
      if (expected.returned && expected.size > LARGE_OUTPUT_BYTES && largeReads++ >= LARGE_OUTPUT_READS) return;
      filesRead += 1;
      const std::string mismatch = CheckReaders(file, expected, agreement ? &wholeRead : nullptr);
      if (!mismatch.empty() && failures++ < 3) ADD_FAILURE() << what << ": " << mismatch;
    };
    for (const std::uint64_t cut : ChooseCuts(fixture.bytes, wholeImage.size)) {
      const Bytes prefix(fixture.bytes.begin(), fixture.bytes.begin() + cut);
      for (const bool footer : {false, true}) {
        const Bytes file = footer ? WithFooter(prefix) : prefix;
        check(file, DecodeTgaReference(file, cut), footer,
              "cut at " + std::to_string(cut) + " of " + std::to_string(fixture.bytes.size()) +
                  (footer ? ", footer appended" : ""));
      }
    }
    int mutant = 0;
    for (const Bytes& file : ByteMutants(whole, wholeImage.size, std::uint32_t(index))) {
      check(file, DecodeTgaReference(file), false, "byte mutant " + std::to_string(mutant++));
    }
  }
  RecordProperty("files_read", std::to_string(filesRead));
}

INSTANTIATE_TEST_SUITE_P(Shards, TruncationSweep, testing::Range(0, SHARD_COUNT));

}  // namespace
