// Hundreds of textures read and kept, as a game level, an editor or an atlas builder keeps them: a pass
// reads HELD textures one after another, keeping every image (one byte of each looked at) until the last
// is read, then frees them all. Each pass is made by ReadTgaImage, by stbi_load, and by the floor of any
// reader, a bare read of each file's pixel data into a block of its size from malloc, all in one process
// with glibc's default allocator settings; the pass's first reader rotates from round to round. Then, in a
// fresh process for each reader, the resident memory that holding the images costs, against what they
// hold: a reader that asks for what the file fills costs the images and nothing beside them.

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/decoders.h"
#include "bench/measure.h"
#include "bench/tga_files.h"
#include "image/pixel_buffer.h"
#include "image/tga_reader.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_writer.h"

namespace {

constexpr int HELD = 256;          // textures kept at once in a pass
constexpr int DISTINCT_FILES = 8;  // files of a set, read in turn
constexpr int ROUNDS = 9;
constexpr int WARM_UP_ROUNDS = 1;
constexpr std::uint16_t SIDE = 512;
constexpr double MIB = double(1 << 20);
constexpr char HELD_CHILD_FLAG[] = "--held-child";

enum Reader { MORVANE, STB, BARE_READ, READER_COUNT };
constexpr const char* READER_NAMES[READER_COUNT] = {"ReadTgaImage", "stbi_load", "bare read"};

// One kind of texture, in DISTINCT_FILES files; goals of 0 are figures measured without one. Every image
// of a pass is new memory that every reader, the floor too, faults in page by page, so the goal is set
// against the floor and stbi_load is shown beside it.
struct TextureSet {
  const char* name;
  int bytesPerPixel;
  TgaEncoding encoding;
  double minSpeedUp;     // times faster than stbi_load
  double maxOfBareRead;  // time over the bare read's
  std::vector<std::string> paths;
  std::vector<std::uint64_t> pixelDataBytes;  // of each file, between its header and its footer
};

std::vector<TextureSet> DescribeSets() {
  using enum TgaEncoding;
  return {
      {"raw 24 bit", 3, RAW, 0, 1.5, {}, {}},
      {"raw 32 bit", 4, RAW, 0, 1.5, {}, {}},
      {"run-length photo 24 bit", 3, RUN_LENGTH, 0, 0, {}, {}},
  };
}

std::uint64_t OutputBytes(const TextureSet& set) { return PixelBufferSize(SIDE, SIDE, set.bytesPerPixel); }

// Writes the set's files, each a different photo, and checks that both decoders read each right.
bool WriteSet(TextureSet& set, const std::string& folder, int setIndex) {
  for (int i = 0; i < DISTINCT_FILES; ++i) {
    const TgaPicture picture = MakePhotoPicture(SIDE, SIDE, set.bytesPerPixel, 3000 + 100 * setIndex + i);
    const std::vector<std::uint8_t> bytes = EncodeTgaFile(picture, set.encoding);
    const std::string path = folder + "/set-" + std::to_string(setIndex) + "-" + std::to_string(i) + ".tga";
    if (!WriteBytesToFile(path, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return false;
    }
    if (const char* decoder = DecoderGivingOtherPixels(path, picture, set.encoding)) {
      std::fprintf(stderr, "%s gives unexpected pixels for %s\n", decoder, path.c_str());
      return false;
    }
    set.paths.push_back(path);
    set.pixelDataBytes.push_back(bytes.size() - TGA_HEADER_SIZE - TGA_FOOTER_SIZE);
  }
  return true;
}

// What a reader hands back: a block that one free releases.
struct FreeBlock {
  void operator()(void* block) const noexcept { std::free(block); }
};
using Held = std::unique_ptr<std::uint8_t, FreeBlock>;

// The set's file `file` read by `reader`, one byte of it looked at; none when the reader returned none.
// stb's blocks come from malloc, so all three are released alike.
Held ReadOne(Reader reader, const TextureSet& set, std::size_t file) {
  const std::string& path = set.paths[file];
  const std::size_t pixelData = static_cast<std::size_t>(set.pixelDataBytes[file]);
  Held held;
  switch (reader) {
    case MORVANE: {
      std::uint16_t width = 0, height = 0;
      std::int8_t depth = 0;
      held.reset(ReadTgaImage(path.c_str(), width, height, depth).release());
      break;
    }
    case STB: {
      int width = 0, height = 0, channels = 0;
      held.reset(LoadWithStb(path, width, height, channels).release());
      break;
    }
    default: {
      std::FILE* stream = std::fopen(path.c_str(), "rb");
      if (stream == nullptr) return nullptr;
      held.reset(static_cast<std::uint8_t*>(std::malloc(pixelData)));
      const bool read = held && std::fseek(stream, TGA_HEADER_SIZE, SEEK_SET) == 0 &&
                        ReadInBlocks(stream, {held.get(), pixelData}) == pixelData;
      std::fclose(stream);
      if (!read) held.reset();
      break;
    }
  }
  if (held) KeepByte(held.get()[(reader == BARE_READ ? pixelData : OutputBytes(set)) - 1]);
  return held;
}

// HELD textures of the set read and kept in `images`; false when a reader returned none.
bool ReadAndHold(Reader reader, const TextureSet& set, std::vector<Held>& images) {
  for (int i = 0; i < HELD; ++i) {
    images.push_back(ReadOne(reader, set, static_cast<std::size_t>(i % DISTINCT_FILES)));
    if (!images.back()) return false;
  }
  return true;
}

struct Result {
  std::array<double, READER_COUNT> seconds{};  // median time of one pass of HELD reads
  std::vector<double> speedUps, ofBareRead;    // per round: stb / ReadTgaImage, ReadTgaImage / bare read
};

bool MeasurePasses(const TextureSet& set, Result& result) {
  std::array<std::vector<double>, READER_COUNT> times;
  std::vector<Held> images;
  images.reserve(HELD);
  for (int round = 0; round < WARM_UP_ROUNDS + ROUNDS; ++round) {
    for (int turn = 0; turn < READER_COUNT; ++turn) {
      const Reader reader = static_cast<Reader>((round + turn) % READER_COUNT);
      bool returned = false;
      const double seconds = TimeSeconds([&] { returned = ReadAndHold(reader, set, images); });
      images.clear();
      if (!returned) return false;
      if (round >= WARM_UP_ROUNDS) times[reader].push_back(seconds);
    }
  }
  for (int reader = 0; reader < READER_COUNT; ++reader) result.seconds[reader] = Median(times[reader]);
  result.speedUps = Quotients(times[STB], times[MORVANE]);
  result.ofBareRead = Quotients(times[MORVANE], times[BARE_READ]);
  return true;
}

// In this process, fresh from exec: reads and holds one pass, then reports the resident growth.
int HeldChild(Reader reader, const TextureSet& set) {
  std::vector<Held> images;
  images.reserve(HELD);
  const std::int64_t before = ResidentBytes();
  const bool returned = ReadAndHold(reader, set, images);
  const std::int64_t after = ResidentBytes();
  std::printf("%d %lld\n", returned ? 1 : 0, static_cast<long long>(after - before));
  return before < 0 || after < 0 ? 1 : 0;
}

// The resident growth of holding one pass of `reader`, measured in a fresh process; none when it failed.
std::optional<std::int64_t> HeldGrowth(Reader reader, const std::string& folder, int setIndex) {
  const std::string readerText = std::to_string(int(reader)), setText = std::to_string(setIndex);
  const std::optional<std::string> report = RunInChild([&](int reportFd) {
    ::dup2(reportFd, STDOUT_FILENO);
    const char* arguments[] = {"held_images_bench", HELD_CHILD_FLAG, folder.c_str(), setText.c_str(),
                               readerText.c_str(), nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(arguments));
  });
  int returned = 0;
  long long growth = 0;
  if (!report || std::sscanf(report->c_str(), "%d %lld", &returned, &growth) != 2 || !returned) return std::nullopt;
  return growth;
}

// The set's files as the parent wrote them, for a child that measures them.
TextureSet SetInFolder(const std::string& folder, int setIndex) {
  TextureSet set = DescribeSets()[static_cast<std::size_t>(setIndex)];
  for (int i = 0; i < DISTINCT_FILES; ++i) {
    const std::string path = folder + "/set-" + std::to_string(setIndex) + "-" + std::to_string(i) + ".tga";
    set.paths.push_back(path);
    set.pixelDataBytes.push_back(std::filesystem::file_size(path) - TGA_HEADER_SIZE - TGA_FOOTER_SIZE);
  }
  return set;
}

// Prints a ratio with the middle half of its rounds and the goal's cells; returns 1 when the goal is missed.
int PrintRatio(const std::vector<double>& ratios, double goal, bool atLeast) {
  const double ratio = Median(ratios);
  std::printf(" %.2f (%.2f-%.2f) |", ratio, Quantile(ratios, 0.25), Quantile(ratios, 0.75));
  return PrintGoal(ratio, goal, atLeast);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], HELD_CHILD_FLAG) == 0) {
    const int setIndex = std::atoi(argv[3]), reader = std::atoi(argv[4]);
    if (setIndex < 0 || setIndex >= int(DescribeSets().size()) || reader < 0 || reader >= READER_COUNT) return 2;
    return HeldChild(static_cast<Reader>(reader), SetInFolder(argv[2], setIndex));
  }

  std::string pattern = (std::filesystem::temp_directory_path() / "morvane-held-images-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  std::vector<TextureSet> sets = DescribeSets();
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (!WriteSet(sets[i], folder, int(i))) {
      std::filesystem::remove_all(folder);
      return 1;
    }
  }

  std::printf("\n## Held images: %d textures of %u x %u read one after another and all kept, then freed, again "
              "and again in one process (glibc's default allocator settings)\n\n",
              HELD, SIDE, SIDE);
  std::printf("Medians of %d passes per reader (%d distinct files a set, read in turn), the first reader rotating; "
              "in brackets the middle half of the rounds' ratios. Resident growth while a pass is held, in a fresh "
              "process per reader, over the bytes the images hold.\n\n",
              ROUNDS, DISTINCT_FILES);
  std::printf("| textures | images MiB | ReadTgaImage | stbi_load | bare read | times faster than stbi_load | goal | | "
              "time / bare read | goal | | held / images: ReadTgaImage | stbi_load | bare read |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---|---:|---:|---:|\n");
  int missed = 0;
  bool failed = false;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const TextureSet& set = sets[i];
    Result r;
    if (!MeasurePasses(set, r)) {
      std::printf("| %s | a reader returned none |\n", set.name);
      failed = true;
      continue;
    }
    const double imagesBytes = double(OutputBytes(set)) * HELD;
    std::printf("| %s | %.0f | %.2f ms | %.2f ms | %.2f ms |", set.name, imagesBytes / MIB, r.seconds[MORVANE] * 1e3,
                r.seconds[STB] * 1e3, r.seconds[BARE_READ] * 1e3);
    missed += PrintRatio(r.speedUps, set.minSpeedUp, true);
    missed += PrintRatio(r.ofBareRead, set.maxOfBareRead, false);
    for (int reader = 0; reader < READER_COUNT; ++reader) {
      const std::optional<std::int64_t> growth = HeldGrowth(static_cast<Reader>(reader), folder, int(i));
      if (growth) {
        std::printf(" %.3f |", double(*growth) / imagesBytes);
      } else {
        std::printf(" %s failed |", READER_NAMES[reader]);
        failed = true;
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("\n%d goal(s) missed.\n", missed);
  std::filesystem::remove_all(folder);
  return failed ? 1 : 0;
}
