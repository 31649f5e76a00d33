// Lying headers in a long-running process: files of a few hundred bytes whose headers claim 12, 24
// and 30 MiB, read again and again in one process and after full images were read and freed. glibc
// keeps freed blocks of up to 32 MiB in its heap once it has seen one, so these reads get recycled
// memory, which a read must not clear or make resident beyond what the file holds.
//
// Every process here keeps glibc's default allocator settings: no mallopt, as in a host program that
// never tunes its allocator. Each measurement is a child process of its own, started fresh.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/measure.h"
#include "image/pixel_buffer.h"
#include "image/tga_reader.h"
#include "tests/support/tga_writer.h"

namespace {

constexpr std::uint64_t MIB = std::uint64_t(1) << 20;
constexpr int FRESH_SAMPLES = 5;
constexpr int REPEATS = 5;
constexpr double TIME_GOAL_FACTOR = 3.0;
constexpr std::int64_t GROWTH_GOAL = 2 * std::int64_t(MIB);
constexpr const char* FRESH_READ_FLAG = "--fresh-read";
constexpr const char* SEQUENCE_FLAG = "--sequence";
constexpr const char* ALLOCATE_FLAG = "--allocate";

struct Claim {
  std::uint16_t width, height;  // 24-bit pixels
};
// 12, 24 and 30 MiB: below the 32 MiB up to which glibc keeps freed blocks in its heap.
constexpr Claim CLAIMS[] = {{2048, 2048}, {4096, 2048}, {4096, 2560}};
// Full 32-bit images of 8, 16 and 30 MiB, read and freed before the lying files are read again.
constexpr Claim FULL_IMAGES[] = {{2048, 1024}, {2048, 2048}, {3072, 2560}};
// The pixels a lying file holds: 10 x 10 at 24 bits.
constexpr std::uint16_t HELD_SIDE = 10;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Sample {
  double seconds = 0;
  std::int64_t growth = 0;  // resident bytes added while the result is held
};

// One ReadTgaImage of `path`: its time, and the resident growth while its pixels are held.
Sample TimedRead(const char* path) {
  const std::int64_t before = ResidentBytes();
  std::uint16_t width = 0, height = 0;
  std::int8_t depth = 0;
  const Clock::time_point start = Clock::now();
  const PixelBuffer pixels = ReadTgaImage(path, width, height, depth);
  const double seconds = SecondsSince(start);
  return {seconds, ResidentBytes() - before};
}

void Report(int fd, const char* line) {
  const std::size_t length = std::strlen(line);
  if (::write(fd, line, length) != static_cast<ssize_t>(length)) std::_Exit(4);
}

void ReportSample(const char* phase, int index, const Sample& sample) {
  char line[128];
  std::snprintf(line, sizeof line, "%s %d %.9f %lld\n", phase, index, sample.seconds,
                static_cast<long long>(sample.growth));
  Report(STDOUT_FILENO, line);
}

// Child: the first read of one file in a new process.
int RunFreshRead(const char* path) {
  ReportSample("fresh", 0, TimedRead(path));
  return 0;
}

// Child: the lying files read REPEATS times in a row, then once each after every full image was
// read and freed. Arguments: the lying files, "--", the full images.
int RunSequence(int count, char** paths) {
  std::vector<const char*> lying, full;
  bool afterSeparator = false;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(paths[i], "--") == 0) {
      afterSeparator = true;
      continue;
    }
    (afterSeparator ? full : lying).push_back(paths[i]);
  }
  for (int round = 0; round < REPEATS; ++round) {
    for (std::size_t i = 0; i < lying.size(); ++i) ReportSample("repeat", int(i), TimedRead(lying[i]));
  }
  for (const char* image : full) {
    std::uint16_t width = 0, height = 0;
    std::int8_t depth = 0;
    if (!ReadTgaImage(image, width, height, depth)) return 3;
    for (std::size_t i = 0; i < lying.size(); ++i) ReportSample("after", int(i), TimedRead(lying[i]));
  }
  return 0;
}

// Child: blocks of `size` bytes from `method` ("calloc" or "pixel"), taken and freed REPEATS times;
// reports the first (fresh memory) and the slowest of the others (recycled).
int RunAllocate(const char* method, std::uint64_t size) {
  const bool useCalloc = std::strcmp(method, "calloc") == 0;
  for (int i = 0; i < REPEATS; ++i) {
    const std::int64_t before = ResidentBytes();
    const Clock::time_point start = Clock::now();
    PixelBuffer block = useCalloc ? PixelBuffer(static_cast<std::uint8_t*>(std::calloc(size, 1)))
                                  : AllocatePixelBuffer(size);
    const double seconds = SecondsSince(start);
    if (!block) return 3;
    block[0] = 1;  // what a caller writes first
    ReportSample(i == 0 ? "fresh" : "recycled", i, {seconds, ResidentBytes() - before});
  }
  return 0;
}

// Runs this program with `arguments` in a child; its report lines, or none when it failed.
std::optional<std::string> RunSelf(std::vector<std::string> arguments) {
  return RunInChild([&](int reportFd) {
    ::dup2(reportFd, STDOUT_FILENO);
    std::vector<char*> argv;
    static char name[] = "recycled_read_bench";
    argv.push_back(name);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
  });
}

struct Line {
  std::string phase;
  int index = 0;
  Sample sample;
};

std::vector<Line> ParseLines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    char phase[32] = {};
    int index = 0;
    double seconds = 0;
    long long growth = 0;
    if (std::sscanf(text.substr(at, end - at).c_str(), "%31s %d %lf %lld", phase, &index, &seconds, &growth) == 4) {
      lines.push_back({phase, index, {seconds, growth}});
    }
    at = end + 1;
  }
  return lines;
}

// A 10 x 10 picture whose header claims `claim`.
std::vector<std::uint8_t> LyingFile(const Claim& claim, bool runLength) {
  TgaPicture held{HELD_SIDE, HELD_SIDE, 3, {}};
  for (std::size_t i = 0; i < std::size_t(HELD_SIDE) * HELD_SIDE * 3; ++i) {
    held.pixels.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  }
  TgaFields fields = TgaFieldsOf(held, runLength);
  fields.width = claim.width;
  fields.height = claim.height;
  return MakeTgaFile(fields, runLength ? RunLengthTgaPixels(held) : RawTgaPixels(held));
}

std::vector<std::uint8_t> FullFile(const Claim& size) {
  TgaPicture picture{size.width, size.height, 4, {}};
  picture.pixels.resize(std::size_t(size.width) * size.height * 4);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return EncodeTga(picture, false);
}

struct LyingRow {
  std::string name;
  std::string path;
  std::size_t fileBytes = 0;
  std::vector<double> fresh;
  std::vector<Sample> repeat, after;
};

struct Worst {
  double seconds = 0;
  std::int64_t growth = 0;
};

Worst WorstOf(const std::vector<Sample>& samples) {
  Worst worst;
  for (const Sample& s : samples) {
    worst.seconds = std::max(worst.seconds, s.seconds);
    worst.growth = std::max(worst.growth, s.growth);
  }
  return worst;
}

// Allocation alone, calloc against AllocatePixelBuffer: the first block in a new process, and the
// slowest of the blocks of the same size taken after it was freed.
void PrintAllocationTable() {
  std::printf("\n## One block of the claimed size: calloc against AllocatePixelBuffer (median of %d processes)\n\n",
              FRESH_SAMPLES);
  std::printf("| bytes | calloc, first | calloc, after a free | growth | AllocatePixelBuffer, first | after a free | growth |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Claim& claim : CLAIMS) {
    const std::uint64_t size = PixelBufferSize(claim.width, claim.height, 3);
    double results[2][2] = {};
    std::int64_t growth[2] = {};
    for (int method = 0; method < 2; ++method) {
      std::vector<double> fresh, recycled;
      for (int i = 0; i < FRESH_SAMPLES; ++i) {
        const auto report = RunSelf({ALLOCATE_FLAG, method == 0 ? "calloc" : "pixel", std::to_string(size)});
        if (!report) continue;
        double worstRecycled = 0;
        for (const Line& line : ParseLines(*report)) {
          if (line.phase == "fresh") fresh.push_back(line.sample.seconds);
          if (line.phase == "recycled") worstRecycled = std::max(worstRecycled, line.sample.seconds);
          if (line.phase == "recycled") growth[method] = std::max(growth[method], line.sample.growth);
        }
        recycled.push_back(worstRecycled);
      }
      results[method][0] = Median(fresh);
      results[method][1] = Median(recycled);
    }
    std::printf("| %llu | %.3f ms | %.3f ms | %.2f MiB | %.3f ms | %.3f ms | %.2f MiB |\n",
                static_cast<unsigned long long>(size), results[0][0] * 1e3, results[0][1] * 1e3,
                double(growth[0]) / double(MIB), results[1][0] * 1e3, results[1][1] * 1e3,
                double(growth[1]) / double(MIB));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], FRESH_READ_FLAG) == 0) return RunFreshRead(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], SEQUENCE_FLAG) == 0) return RunSequence(argc - 2, argv + 2);
  if (argc == 4 && std::strcmp(argv[1], ALLOCATE_FLAG) == 0) {
    return RunAllocate(argv[2], std::strtoull(argv[3], nullptr, 10));
  }

  std::string pattern = (std::filesystem::temp_directory_path() / "morvane-recycled-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = pattern;
  std::vector<LyingRow> rows;
  std::vector<std::string> sequence = {SEQUENCE_FLAG};
  for (const bool runLength : {false, true}) {
    for (const Claim& claim : CLAIMS) {
      LyingRow row;
      char name[96];
      std::snprintf(name, sizeof name, "%u x %u, 24 bit (%.0f MiB), %s", claim.width, claim.height,
                    double(PixelBufferSize(claim.width, claim.height, 3)) / double(MIB),
                    runLength ? "run-length" : "raw");
      row.name = name;
      row.path = (folder / ("lying-" + std::to_string(rows.size()) + ".tga")).string();
      const std::vector<std::uint8_t> bytes = LyingFile(claim, runLength);
      row.fileBytes = bytes.size();
      if (!WriteBytesToFile(row.path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", row.path.c_str());
        std::filesystem::remove_all(folder);
        return 1;
      }
      sequence.push_back(row.path);
      rows.push_back(std::move(row));
    }
  }
  sequence.push_back("--");
  for (const Claim& size : FULL_IMAGES) {
    const std::string path = (folder / ("full-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".tga")).string();
    if (!WriteBytesToFile(path, FullFile(size))) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::filesystem::remove_all(folder);
      return 1;
    }
    sequence.push_back(path);
  }

  bool failed = false;
  for (LyingRow& row : rows) {
    for (int i = 0; i < FRESH_SAMPLES; ++i) {
      const auto report = RunSelf({FRESH_READ_FLAG, row.path});
      const std::vector<Line> lines = report ? ParseLines(*report) : std::vector<Line>{};
      if (lines.size() != 1) failed = true;
      for (const Line& line : lines) row.fresh.push_back(line.sample.seconds);
    }
  }
  const auto report = RunSelf(sequence);
  if (!report) failed = true;
  for (const Line& line : report ? ParseLines(*report) : std::vector<Line>{}) {
    if (line.index < 0 || std::size_t(line.index) >= rows.size()) continue;
    (line.phase == "repeat" ? rows[line.index].repeat : rows[line.index].after).push_back(line.sample);
  }
  std::filesystem::remove_all(folder);

  std::printf("## Lying headers in a long-running process (glibc's default allocator settings)\n\n");
  std::printf("Each file read %d times in a row, then once after each of 8, 16 and 30 MiB full images was read and "
              "freed; goal: every read within %.0fx the first read in a new process (median of %d), growth < 2 MiB.\n\n",
              REPEATS, TIME_GOAL_FACTOR, FRESH_SAMPLES);
  std::printf("| header claims | file bytes | first read, new process | repeated: slowest | x | growth | "
              "after full images: slowest | x | growth | |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  int missed = 0;
  for (const LyingRow& row : rows) {
    const double reference = Median(row.fresh);
    const Worst repeat = WorstOf(row.repeat), after = WorstOf(row.after);
    const bool complete = reference > 0 && row.repeat.size() == std::size_t(REPEATS) && row.after.size() == std::size(FULL_IMAGES);
    const bool pass = complete && repeat.seconds <= TIME_GOAL_FACTOR * reference &&
                      after.seconds <= TIME_GOAL_FACTOR * reference && repeat.growth < GROWTH_GOAL &&
                      after.growth < GROWTH_GOAL;
    missed += !pass;
    std::printf("| %s | %zu | %.3f ms | %.3f ms | %.1f | %.2f MiB | %.3f ms | %.1f | %.2f MiB | %s |\n",
                row.name.c_str(), row.fileBytes, reference * 1e3, repeat.seconds * 1e3,
                reference > 0 ? repeat.seconds / reference : 0, double(repeat.growth) / double(MIB),
                after.seconds * 1e3, reference > 0 ? after.seconds / reference : 0, double(after.growth) / double(MIB),
                PassMark(pass));
  }
  std::printf("\n%d of %zu file(s) missed the goal.\n", missed, rows.size());
  PrintAllocationTable();
  if (failed) std::printf("\nSome measurements failed (a child process did not report).\n");
  return failed ? 1 : 0;
}
