// Reader speed and memory: ReadTgaImage side by side with stbi_load and with two limits of the machine,
// on files this program writes into a temporary folder and then reads from the page cache.
//
// Throughput: each benchmark is one file; every iteration is one round that times one ReadTgaImage, one
// stbi_load, the bare read (the pixel data read into a fresh buffer of the file's size, no swap) and the
// touch floor (a fresh buffer of the output's size, written once), each round starting with the next of
// the four in turn. The floors call calloc and fread themselves, so they measure the machine, not the
// image code. Ratios are medians of the per-round ratios over ROUNDS rounds, so slow drifts of the
// machine cancel out.
//
// Memory: one read per fresh child process; the peak resident set is reset before the call and read
// after it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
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

// Every block of 128 KiB and more is mapped fresh and unmapped on release, as in a program that reads one
// image; glibc would otherwise keep freed blocks under 32 MiB and hand back pages already faulted in.
constexpr int FRESH_BLOCK_THRESHOLD = 128 << 10;
constexpr std::uint64_t MIB = std::uint64_t(1) << 20;
constexpr int ROUNDS = 21;
constexpr int PEAK_SAMPLES = 5;
constexpr const char* PEAK_CHILD_FLAG = "--peak-child";

enum class Limit { BARE_READ, TOUCH_FLOOR };

// A row of the targets table: at least `minSpeedUp` times faster than stbi_load, and at most `maxRatio`
// times the time of `limit`. A 0 marks a figure measured without a target.
struct Target {
  double minSpeedUp = 0;
  double maxRatio = 0;
  Limit limit = Limit::BARE_READ;
};

struct BenchFile {
  std::string name;
  std::string path;
  TgaPicture picture;  // dropped once the file is written and checked
  TgaEncoding encoding = TgaEncoding::RAW;
  Target target;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  int bytesPerPixel = 0;
  std::uint64_t outputBytes = 0;
  std::uint64_t fileBytes = 0;
};

struct RoundTimes {
  std::vector<double> reader, stb, bareRead, touchFloor;
};

struct ThroughputResult {
  const BenchFile* file = nullptr;
  double reader = 0, stb = 0, bareRead = 0, touchFloor = 0;  // median seconds
  double speedUp = 0;                                         // median of stb / reader
  double vsBareRead = 0, vsTouchFloor = 0;                    // medians of reader / limit
};

struct FreeBytes {
  void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
};
using FreshBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;

// A fresh zeroed block with 2 MiB pages asked for on its aligned interior, as a reader of one large
// image would get.
FreshBytes AllocateFresh(std::uint64_t size) {
  FreshBytes bytes(static_cast<std::uint8_t*>(std::calloc(std::max<std::uint64_t>(size, 1), 1)));
  if (bytes) AdviseHugePages(bytes.get(), size);
  return bytes;
}

// What reading the file costs at all: a buffer of the file's size, then the bytes after the header.
FreshBytes ReadPixelDataBare(const std::string& path, std::uint64_t fileBytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  FreshBytes bytes = AllocateFresh(fileBytes);
  if (bytes && fileBytes > TGA_HEADER_SIZE && std::fseek(file, TGA_HEADER_SIZE, SEEK_SET) == 0) {
    ReadInBlocks(file, {bytes.get(), static_cast<std::size_t>(fileBytes - TGA_HEADER_SIZE)});
  }
  std::fclose(file);
  return bytes;
}

// What writing the output costs at all.
FreshBytes TouchFreshOutput(std::uint64_t outputBytes) {
  FreshBytes bytes = AllocateFresh(outputBytes);
  if (bytes) std::memset(bytes.get(), 0x5A, outputBytes);
  return bytes;
}

void RunRounds(benchmark::State& state, const BenchFile& file, RoundTimes& times) {
  int round = 0;
  for (auto _ : state) {
    bool decoded = false, loaded = false;
    double seconds[4] = {};
    const auto timeOne = [&](int which) {
      switch (which) {
        case 0: {
          std::uint16_t width = 0, height = 0;
          std::int8_t depth = 0;
          PixelBuffer ours;
          seconds[0] = TimeSeconds([&] { ours = ReadTgaImage(file.path.c_str(), width, height, depth); });
          benchmark::DoNotOptimize(ours.get());
          decoded = ours != nullptr;
          break;
        }
        case 1: {
          int stbWidth = 0, stbHeight = 0, stbChannels = 0;
          StbPixels theirs;
          seconds[1] = TimeSeconds([&] { theirs = LoadWithStb(file.path, stbWidth, stbHeight, stbChannels); });
          benchmark::DoNotOptimize(theirs.get());
          loaded = theirs != nullptr;
          break;
        }
        case 2: {
          FreshBytes limit;
          seconds[2] = TimeSeconds([&] { limit = ReadPixelDataBare(file.path, file.fileBytes); });
          benchmark::DoNotOptimize(limit.get());
          break;
        }
        default: {
          FreshBytes limit;
          seconds[3] = TimeSeconds([&] { limit = TouchFreshOutput(file.outputBytes); });
          benchmark::DoNotOptimize(limit.get());
          break;
        }
      }
    };
    // Each round starts one further along, so none of the four always follows the same one.
    for (int i = 0; i < 4; ++i) timeOne((round + i) % 4);
    ++round;

    if (!decoded || !loaded) {
      state.SkipWithError("a decoder returned none");
      return;
    }
    state.SetIterationTime(seconds[0]);
    times.reader.push_back(seconds[0]);
    times.stb.push_back(seconds[1]);
    times.bareRead.push_back(seconds[2]);
    times.touchFloor.push_back(seconds[3]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.outputBytes));
  const double bytes = double(file.outputBytes);
  state.counters["stb_B/s"] = bytes / Median(times.stb);
  state.counters["bare_read_B/s"] = bytes / Median(times.bareRead);
  state.counters["touch_floor_B/s"] = bytes / Median(times.touchFloor);
  state.counters["x_over_stb"] = Median(Quotients(times.stb, times.reader));
  state.counters["of_bare_read"] = Median(Quotients(times.reader, times.bareRead));
  state.counters["of_touch_floor"] = Median(Quotients(times.reader, times.touchFloor));
}

ThroughputResult SummariseRounds(const BenchFile& file, const RoundTimes& times) {
  ThroughputResult result;
  result.file = &file;
  result.reader = Median(times.reader);
  result.stb = Median(times.stb);
  result.bareRead = Median(times.bareRead);
  result.touchFloor = Median(times.touchFloor);
  result.speedUp = Median(Quotients(times.stb, times.reader));
  result.vsBareRead = Median(Quotients(times.reader, times.bareRead));
  result.vsTouchFloor = Median(Quotients(times.reader, times.touchFloor));
  return result;
}

// ---- files ----

std::vector<BenchFile> DescribeFiles(const std::string& folder) {
  using enum TgaEncoding;
  struct Row {
    const char* name;
    std::uint16_t side;
    int bytesPerPixel;
    TgaEncoding encoding;
    char kind;  // p photo, n noise, f flat; raw files use the photo picture
    Target target;
  };
  const Row rows[] = {
      {"raw 24 bit", 4096, 3, RAW, 'p', {3.8, 1.35, Limit::BARE_READ}},
      {"raw 32 bit", 4096, 4, RAW, 'p', {3.8, 1.30, Limit::BARE_READ}},
      {"raw 8 bit", 4096, 1, RAW, 'p', {4.0, 1.15, Limit::BARE_READ}},
      {"run-length photo 24 bit", 4096, 3, RUN_LENGTH, 'p', {5.5, 3.6, Limit::TOUCH_FLOOR}},
      {"run-length photo 32 bit", 4096, 4, RUN_LENGTH, 'p', {0, 0, Limit::TOUCH_FLOOR}},
      {"run-length photo 8 bit", 4096, 1, RUN_LENGTH, 'p', {4.3, 4.5, Limit::TOUCH_FLOOR}},
      {"run-length noise 24 bit", 4096, 3, RUN_LENGTH, 'n', {0, 0, Limit::BARE_READ}},
      {"run-length noise 32 bit", 4096, 4, RUN_LENGTH, 'n', {9, 1.75, Limit::BARE_READ}},
      {"run-length flat 24 bit", 4096, 3, RUN_LENGTH, 'f', {0, 1.4, Limit::TOUCH_FLOOR}},
      {"run-length flat 32 bit", 4096, 4, RUN_LENGTH, 'f', {0, 0, Limit::TOUCH_FLOOR}},
      {"raw 24 bit, 256 x 256", 256, 3, RAW, 'p', {0, 1.40, Limit::BARE_READ}},
      {"raw 24 bit, 1024 x 1024", 1024, 3, RAW, 'p', {0, 0, Limit::BARE_READ}},
  };
  std::vector<BenchFile> files;
  int index = 0;
  for (const Row& row : rows) {
    BenchFile file;
    file.name = row.name;
    file.path = folder + "/" + std::to_string(index++) + ".tga";
    file.encoding = row.encoding;
    file.target = row.target;
    file.width = file.height = row.side;
    file.bytesPerPixel = row.bytesPerPixel;
    file.outputBytes = PixelBufferSize(row.side, row.side, row.bytesPerPixel);
    const std::uint64_t seed = 1000u + std::uint64_t(index);
    if (row.kind == 'n') file.picture = MakeNoisePicture(row.side, row.side, row.bytesPerPixel, seed);
    if (row.kind == 'f') file.picture = MakeFlatPicture(row.side, row.side, row.bytesPerPixel);
    if (row.kind == 'p') file.picture = MakePhotoPicture(row.side, row.side, row.bytesPerPixel, seed);
    files.push_back(std::move(file));
  }
  return files;
}

// Writes the file and checks that both decoders give the expected pixels, so the rounds time real decodes.
bool WriteAndCheck(BenchFile& file) {
  const std::vector<std::uint8_t> bytes = EncodeTgaFile(file.picture, file.encoding);
  file.fileBytes = bytes.size();
  if (!WriteBytesToFile(file.path, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", file.path.c_str());
    return false;
  }
  if (const char* decoder = DecoderGivingOtherPixels(file.path, file.picture, file.encoding)) {
    std::fprintf(stderr, "%s gives unexpected pixels for %s\n", decoder, file.name.c_str());
    return false;
  }
  file.picture = {};
  return true;
}

// ---- peak memory in a fresh process ----

struct PeakSample {
  bool ok = false;
  bool returned = false;  // the decoder returned pixels
  std::int64_t residentBefore = 0;
  std::int64_t peakResident = 0;
  double seconds = 0;
};

// Reads a "Vm...:" line of /proc/self/status in kB, without the heap, which is being measured.
std::int64_t ReadStatusKilobytes(const char* field) {
  std::array<char, 8192> text{};
  if (!ReadProcText("/proc/self/status", text)) return -1;
  const char* line = std::strstr(text.data(), field);
  return line ? std::strtoll(line + std::strlen(field), nullptr, 10) : -1;
}

bool ResetPeakResident() {
  const int descriptor = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool written = ::write(descriptor, "5", 1) == 1;
  ::close(descriptor);
  return written;
}

// The child side: one read by `method` ("reader" or "stb"), reported on standard output.
int RunPeakChild(const char* method, const char* path) {
  mallopt(M_MMAP_THRESHOLD, FRESH_BLOCK_THRESHOLD);
  const bool useStb = std::strcmp(method, "stb") == 0;
  const std::int64_t before = ReadStatusKilobytes("VmRSS:");
  if (before < 0 || !ResetPeakResident()) return 2;
  bool returned = false;
  double seconds = 0;
  if (useStb) {
    int width = 0, height = 0, channels = 0;
    StbPixels pixels;
    seconds = TimeSeconds([&] { pixels = LoadWithStb(path, width, height, channels); });
    returned = pixels != nullptr;
  } else {
    std::uint16_t width = 0, height = 0;
    std::int8_t depth = 0;
    PixelBuffer pixels;
    seconds = TimeSeconds([&] { pixels = ReadTgaImage(path, width, height, depth); });
    returned = pixels != nullptr;
  }
  const std::int64_t peak = ReadStatusKilobytes("VmHWM:");
  std::printf("%d %lld %lld %.9f\n", returned ? 1 : 0, static_cast<long long>(before), static_cast<long long>(peak),
              seconds);
  return 0;
}

PeakSample MeasureInChild(const char* method, const std::string& path) {
  PeakSample sample;
  const std::optional<std::string> report = RunInChild([&](int reportFd) {
    ::dup2(reportFd, STDOUT_FILENO);
    const char* arguments[] = {"reader_bench", PEAK_CHILD_FLAG, method, path.c_str(), nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(arguments));
  });
  int returned = 0;
  long long before = 0, peak = 0;
  if (!report || std::sscanf(report->c_str(), "%d %lld %lld %lf", &returned, &before, &peak, &sample.seconds) != 4) {
    return sample;
  }
  sample.ok = true;
  sample.returned = returned != 0;
  sample.residentBefore = before * 1024;
  sample.peakResident = peak * 1024;
  return sample;
}

// The largest growth of the resident set over PEAK_SAMPLES fresh processes, and the median time.
struct PeakSummary {
  bool ok = false;
  bool returned = false;
  std::int64_t growth = 0;
  double seconds = 0;
};

PeakSummary MeasurePeak(const char* method, const std::string& path) {
  PeakSummary summary{true, true, 0, 0};
  std::vector<double> times;
  for (int i = 0; i < PEAK_SAMPLES; ++i) {
    const PeakSample sample = MeasureInChild(method, path);
    if (!sample.ok) return {};
    summary.returned = summary.returned && sample.returned;
    summary.growth = std::max(summary.growth, sample.peakResident - sample.residentBefore);
    times.push_back(sample.seconds);
  }
  summary.seconds = Median(times);
  return summary;
}

// ---- tables ----

double BytesPerSecond(std::uint64_t bytes, double seconds) { return seconds > 0 ? double(bytes) / seconds : 0; }

void PrintThroughputTables(const std::vector<ThroughputResult>& results) {
  std::printf("\n## Throughput (bytes of output per second, medians of interleaved rounds)\n\n");
  std::printf("| file | output MiB | file MiB | ReadTgaImage | stbi_load | bare read | touch floor |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const ThroughputResult& r : results) {
    const BenchFile& f = *r.file;
    std::printf("| %s | %.2f | %.2f | %.2f GB/s | %.2f GB/s | %.2f GB/s | %.2f GB/s |\n", f.name.c_str(),
                double(f.outputBytes) / double(MIB), double(f.fileBytes) / double(MIB),
                BytesPerSecond(f.outputBytes, r.reader) / 1e9, BytesPerSecond(f.outputBytes, r.stb) / 1e9,
                BytesPerSecond(f.outputBytes, r.bareRead) / 1e9, BytesPerSecond(f.outputBytes, r.touchFloor) / 1e9);
  }

  std::printf("\n## Targets (ratios in one run)\n\n");
  std::printf("| file | times faster than stbi_load | target | | time / limit | limit | target | |\n");
  std::printf("|---|---:|---:|---|---:|---|---:|---|\n");
  int failures = 0;
  for (const ThroughputResult& r : results) {
    const Target& t = r.file->target;
    const bool floor = t.limit == Limit::TOUCH_FLOOR;
    const double ratio = floor ? r.vsTouchFloor : r.vsBareRead;
    const char* limitName = floor ? "touch floor" : "bare read";
    std::printf("| %s | %.2f |", r.file->name.c_str(), r.speedUp);
    if (t.minSpeedUp > 0) {
      const bool fast = r.speedUp >= t.minSpeedUp;
      failures += !fast;
      std::printf(" %.2f | %s |", t.minSpeedUp, PassMark(fast));
    } else {
      std::printf(" - | |");
    }
    std::printf(" %.2f | %s |", ratio, limitName);
    if (t.maxRatio > 0) {
      const bool near = ratio <= t.maxRatio;
      failures += !near;
      std::printf(" %.2f | %s |\n", t.maxRatio, PassMark(near));
    } else {
      std::printf(" - | |\n");
    }
  }
  std::printf("\n%d target(s) missed.\n", failures);

  // Throughput must not fall as images grow: raw 24 bit at 256, 1024 and 4096 pixels square.
  std::vector<const ThroughputResult*> scaling;
  for (const char* name : {"raw 24 bit, 256 x 256", "raw 24 bit, 1024 x 1024", "raw 24 bit"}) {
    for (const ThroughputResult& r : results) {
      if (r.file->name == name) scaling.push_back(&r);
    }
  }
  if (scaling.size() == 3) {
    const auto rate = [](const ThroughputResult* r) { return BytesPerSecond(r->file->outputBytes, r->reader); };
    const bool holds = rate(scaling[1]) >= 0.95 * rate(scaling[0]) && rate(scaling[2]) >= 0.95 * rate(scaling[1]);
    std::printf("Scaling, raw 24 bit 256 -> 1024 -> 4096: %.2f -> %.2f -> %.2f GB/s: %s (each at least 95 %% of the "
                "smaller)\n",
                rate(scaling[0]) / 1e9, rate(scaling[1]) / 1e9, rate(scaling[2]) / 1e9,
                holds ? "does not fall" : "FALLS");
  }
}

void PrintPeakTable(const std::vector<BenchFile>& files) {
  std::printf("\n## Peak memory of one read beyond its output (fresh process each, worst of %d)\n\n", PEAK_SAMPLES);
  std::printf("| file | output bytes | ReadTgaImage extra | goal < 1 MiB | stbi_load extra |\n");
  std::printf("|---|---:|---:|---|---:|\n");
  for (const BenchFile& f : files) {
    const PeakSummary ours = MeasurePeak("reader", f.path);
    const PeakSummary theirs = MeasurePeak("stb", f.path);
    if (!ours.ok || !theirs.ok) {
      std::printf("| %s | %llu | measurement failed | | |\n", f.name.c_str(), static_cast<unsigned long long>(f.outputBytes));
      continue;
    }
    const std::int64_t extra = ours.growth - std::int64_t(f.outputBytes);
    const std::int64_t stbExtra = theirs.growth - std::int64_t(f.outputBytes);
    std::printf("| %s | %llu | %.1f KiB | %s | %.1f KiB |\n", f.name.c_str(),
                static_cast<unsigned long long>(f.outputBytes), double(extra) / 1024.0,
                PassMark(extra < std::int64_t(MIB)), double(stbExtra) / 1024.0);
  }
}

// Files under 1 KiB whose headers promise far more pixels than they hold.
void PrintLyingHeaderTable(const std::string& folder, const BenchFile* fullRaw24) {
  constexpr std::size_t PAYLOAD_BYTES = 900;
  constexpr std::int64_t MEMORY_GOAL = 64 * std::int64_t(MIB);
  constexpr double TIME_GOAL = 0.010;
  std::printf("\n## Lying headers: one ReadTgaImage call in a fresh process (worst peak and median time of %d)\n\n",
              PEAK_SAMPLES);
  std::printf("| header claims | encoding | file bytes | returned | peak resident | < 64 MiB | time | < 10 ms |\n");
  std::printf("|---|---|---:|---|---:|---|---:|---|\n");
  int index = 0;
  for (const std::uint16_t side : {std::uint16_t(65535), std::uint16_t(20000)}) {
    for (const int depth : {1, 3, 4}) {
      for (const TgaEncoding encoding : {TgaEncoding::RAW, TgaEncoding::RUN_LENGTH}) {
        std::vector<std::uint8_t> payload;
        if (encoding == TgaEncoding::RAW) {
          payload.assign(PAYLOAD_BYTES, 0x55);
        } else {
          // 128-pixel runs: the most output per file byte.
          while (payload.size() + 1 + std::size_t(depth) <= PAYLOAD_BYTES) {
            payload.push_back(0xFF);
            payload.insert(payload.end(), std::size_t(depth), 0x33);
          }
        }
        const std::vector<std::uint8_t> bytes = EncodeShortTgaFile(side, side, depth, encoding, payload);
        const std::string path = folder + "/lying-" + std::to_string(index++) + ".tga";
        if (!WriteBytesToFile(path, bytes)) continue;
        const PeakSummary peak = MeasurePeak("reader", path);
        const char* kind = encoding == TgaEncoding::RAW ? "raw" : "run-length";
        if (!peak.ok) {
          std::printf("| %u x %u x %d | %s | %zu | measurement failed | | | | |\n", side, side, depth * 8, kind,
                      bytes.size());
          continue;
        }
        std::printf("| %u x %u, %d bit | %s | %zu | %s | %.2f MiB | %s | %.3f ms | %s |\n", side, side, depth * 8, kind,
                    bytes.size(), peak.returned ? "pixels" : "none", double(peak.growth) / double(MIB),
                    PassMark(peak.growth < MEMORY_GOAL), peak.seconds * 1e3, PassMark(peak.seconds < TIME_GOAL));
      }
    }
  }
  if (fullRaw24 != nullptr) {
    const PeakSummary peak = MeasurePeak("reader", fullRaw24->path);
    const std::int64_t goal = std::int64_t(fullRaw24->outputBytes + 16 * MIB);
    std::printf("\nFully supplied 4096 x 4096 x 3 raw: peak resident %.2f MiB, goal under output + 16 MiB = %.2f MiB: "
                "%s\n",
                double(peak.growth) / double(MIB), double(goal) / double(MIB), PassMark(peak.ok && peak.growth < goal));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], PEAK_CHILD_FLAG) == 0) return RunPeakChild(argv[2], argv[3]);
  mallopt(M_MMAP_THRESHOLD, FRESH_BLOCK_THRESHOLD);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::string pattern = (std::filesystem::temp_directory_path() / "morvane-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  const auto removeFolder = [&] { std::filesystem::remove_all(folder); };

  std::vector<BenchFile> files = DescribeFiles(folder);
  for (BenchFile& file : files) {
    if (!WriteAndCheck(file)) {
      removeFolder();
      return 1;
    }
  }

  std::vector<RoundTimes> times(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const BenchFile& file = files[i];
    benchmark::RegisterBenchmark(("Read/" + file.name).c_str(),
                                 [&file, &round = times[i]](benchmark::State& state) { RunRounds(state, file, round); })
        ->Iterations(ROUNDS)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::vector<ThroughputResult> results;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!times[i].reader.empty()) results.push_back(SummariseRounds(files[i], times[i]));
  }
  if (!results.empty()) PrintThroughputTables(results);
  PrintPeakTable(files);
  PrintLyingHeaderTable(folder, &files[0]);
  std::fflush(stdout);
  removeFolder();
  return 0;
}
