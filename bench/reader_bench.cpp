// Reader speed and memory: ReadTgaImage side by side with stbi_load and with two limits of the machine,
// on files this program writes into a temporary folder and then reads from the page cache.
//
// Throughput: each benchmark is one file; every iteration is one round that times, in this order, one
// ReadTgaImage, one stbi_load, the read-and-swap limit (one fread of the whole file into a fresh buffer,
// then one swap pass) and the touch floor (a fresh buffer of the output's size, written once). Ratios
// are medians of the per-round ratios, so slow drifts of the machine cancel out.
//
// Memory: one read per fresh child process; the peak resident set is reset before the call and read
// after it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/tga_files.h"
#include "image/pixel_buffer.h"
#include "image/pixel_swap.h"
#include "image/tga_reader.h"

namespace {

// Every block of 128 KiB and more is mapped fresh and unmapped on release, as in a program that reads one
// image; glibc would otherwise keep freed blocks under 32 MiB and hand back pages already faulted in.
constexpr int FRESH_BLOCK_THRESHOLD = 128 << 10;
constexpr std::size_t TGA_HEADER_SIZE = 18;
constexpr std::uint64_t MIB = std::uint64_t(1) << 20;
// Enough rounds for a stable median; small files get more, up to a cap.
constexpr std::uint64_t ROUND_BUDGET_BYTES = std::uint64_t(1) << 30;
constexpr std::uint64_t MIN_ROUNDS = 25;
constexpr std::uint64_t MAX_ROUNDS = 2001;
constexpr int PEAK_SAMPLES = 5;
constexpr const char* PEAK_CHILD_FLAG = "--peak-child";

enum class Limit { READ_AND_SWAP, TOUCH_FLOOR };

// A row of the targets table: at least `minSpeedUp` times faster than stbi_load, and at most `maxRatio`
// times the time of `limit`. A speed-up of 0 marks a file measured without a target.
struct Target {
  double minSpeedUp = 0;
  double maxRatio = 0;
  Limit limit = Limit::READ_AND_SWAP;
};

struct BenchFile {
  std::string name;
  std::string path;
  StoredPicture picture;  // dropped once the file is written and checked
  TgaEncoding encoding = TgaEncoding::RAW;
  Target target;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  int bytesPerPixel = 0;
  std::uint64_t outputBytes = 0;
  std::uint64_t fileBytes = 0;
};

struct RoundTimes {
  std::vector<double> reader, stb, readAndSwap, touchFloor;
};

struct ThroughputResult {
  const BenchFile* file = nullptr;
  double reader = 0, stb = 0, readAndSwap = 0, touchFloor = 0;  // median seconds
  double speedUp = 0;                                            // median of stb / reader
  double vsReadAndSwap = 0, vsTouchFloor = 0;                   // medians of reader / limit
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<double> Quotients(const std::vector<double>& numerators, const std::vector<double>& denominators) {
  std::vector<double> quotients(numerators.size());
  for (std::size_t i = 0; i < numerators.size(); ++i) quotients[i] = numerators[i] / denominators[i];
  return quotients;
}

template <typename Work>
double TimeSeconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct StbFree {
  void operator()(stbi_uc* pixels) const noexcept { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

// req_comp 0: stb returns the stored depth, so both decoders deliver the same bytes.
StbPixels LoadWithStb(const std::string& path, int& width, int& height, int& channels) {
  return StbPixels(stbi_load(path.c_str(), &width, &height, &channels, 0));
}

PixelBuffer ReadWholeFileAndSwap(const std::string& path, std::uint64_t outputBytes, int bytesPerPixel) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  PixelBuffer bytes = AllocatePixelBuffer(static_cast<std::uint64_t>(size));
  const std::size_t got = bytes ? std::fread(bytes.get(), 1, static_cast<std::size_t>(size), file) : 0;
  std::fclose(file);
  if (got > TGA_HEADER_SIZE) {
    const std::uint64_t pixelBytes = std::min<std::uint64_t>(outputBytes, got - TGA_HEADER_SIZE);
    morvane::detail::SwapRedBlue(bytes.get() + TGA_HEADER_SIZE, pixelBytes / std::uint64_t(bytesPerPixel), bytesPerPixel);
  }
  return bytes;
}

PixelBuffer TouchFreshOutput(std::uint64_t outputBytes) {
  PixelBuffer bytes = AllocatePixelBuffer(outputBytes);
  if (bytes) std::memset(bytes.get(), 0x5A, outputBytes);
  return bytes;
}

void RunRounds(benchmark::State& state, const BenchFile& file, RoundTimes& times) {
  for (auto _ : state) {
    std::uint16_t width = 0, height = 0;
    std::int8_t depth = 0;
    PixelBuffer ours;
    const double reader = TimeSeconds([&] { ours = ReadTgaImage(file.path.c_str(), width, height, depth); });
    benchmark::DoNotOptimize(ours.get());
    const bool decoded = ours != nullptr;
    ours.reset();

    int stbWidth = 0, stbHeight = 0, stbChannels = 0;
    StbPixels theirs;
    const double stb = TimeSeconds([&] { theirs = LoadWithStb(file.path, stbWidth, stbHeight, stbChannels); });
    benchmark::DoNotOptimize(theirs.get());
    const bool loaded = theirs != nullptr;
    theirs.reset();

    PixelBuffer limit;
    const double readAndSwap =
        TimeSeconds([&] { limit = ReadWholeFileAndSwap(file.path, file.outputBytes, file.bytesPerPixel); });
    benchmark::DoNotOptimize(limit.get());
    limit.reset();

    const double touchFloor = TimeSeconds([&] { limit = TouchFreshOutput(file.outputBytes); });
    benchmark::DoNotOptimize(limit.get());
    limit.reset();

    if (!decoded || !loaded) {
      state.SkipWithError("a decoder returned none");
      return;
    }
    state.SetIterationTime(reader);
    times.reader.push_back(reader);
    times.stb.push_back(stb);
    times.readAndSwap.push_back(readAndSwap);
    times.touchFloor.push_back(touchFloor);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.outputBytes));
  const double bytes = double(file.outputBytes);
  state.counters["stb_B/s"] = bytes / Median(times.stb);
  state.counters["swap_limit_B/s"] = bytes / Median(times.readAndSwap);
  state.counters["touch_floor_B/s"] = bytes / Median(times.touchFloor);
  state.counters["x_over_stb"] = Median(Quotients(times.stb, times.reader));
  state.counters["of_swap_limit"] = Median(Quotients(times.reader, times.readAndSwap));
  state.counters["of_touch_floor"] = Median(Quotients(times.reader, times.touchFloor));
}

ThroughputResult SummariseRounds(const BenchFile& file, const RoundTimes& times) {
  ThroughputResult result;
  result.file = &file;
  result.reader = Median(times.reader);
  result.stb = Median(times.stb);
  result.readAndSwap = Median(times.readAndSwap);
  result.touchFloor = Median(times.touchFloor);
  result.speedUp = Median(Quotients(times.stb, times.reader));
  result.vsReadAndSwap = Median(Quotients(times.reader, times.readAndSwap));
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
      {"raw 24 bit", 4096, 3, RAW, 'p', {2.7, 0.6, Limit::READ_AND_SWAP}},
      {"raw 32 bit", 4096, 4, RAW, 'p', {3.4, 0.45, Limit::READ_AND_SWAP}},
      {"raw 8 bit", 4096, 1, RAW, 'p', {4.3, 0.45, Limit::READ_AND_SWAP}},
      {"run-length photo 24 bit", 4096, 3, RUN_LENGTH, 'p', {3.1, 7.7, Limit::TOUCH_FLOOR}},
      {"run-length photo 32 bit", 4096, 4, RUN_LENGTH, 'p', {0, 0, Limit::TOUCH_FLOOR}},
      {"run-length noise 24 bit", 4096, 3, RUN_LENGTH, 'n', {0, 0, Limit::READ_AND_SWAP}},
      {"run-length noise 32 bit", 4096, 4, RUN_LENGTH, 'n', {11, 0.45, Limit::READ_AND_SWAP}},
      {"run-length flat 24 bit", 4096, 3, RUN_LENGTH, 'f', {8.2, 1.4, Limit::TOUCH_FLOOR}},
      {"run-length flat 32 bit", 4096, 4, RUN_LENGTH, 'f', {0, 0, Limit::TOUCH_FLOOR}},
      {"run-length photo 8 bit", 4096, 1, RUN_LENGTH, 'p', {3.0, 8.2, Limit::TOUCH_FLOOR}},
      {"raw 24 bit, 256 x 256", 256, 3, RAW, 'p', {1.35, 0.85, Limit::READ_AND_SWAP}},
      {"raw 24 bit, 1024 x 1024", 1024, 3, RAW, 'p', {1.45, 1.15, Limit::READ_AND_SWAP}},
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
  if (!WriteFileBytes(file.path, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", file.path.c_str());
    return false;
  }
  const std::vector<std::uint8_t> expected = ExpectedReaderPixels(file.picture, file.encoding);
  std::uint16_t width = 0, height = 0;
  std::int8_t depth = 0;
  const PixelBuffer ours = ReadTgaImage(file.path.c_str(), width, height, depth);
  if (!ours || width != file.width || height != file.height || depth != file.bytesPerPixel ||
      std::memcmp(ours.get(), expected.data(), expected.size()) != 0) {
    std::fprintf(stderr, "ReadTgaImage gives unexpected pixels for %s\n", file.name.c_str());
    return false;
  }
  // stb keeps the stored row order (top-left origin), which the reader reverses for run-length files.
  const std::vector<std::uint8_t> stored = ExpectedReaderPixels(file.picture, TgaEncoding::RAW);
  int stbWidth = 0, stbHeight = 0, stbChannels = 0;
  const StbPixels theirs = LoadWithStb(file.path, stbWidth, stbHeight, stbChannels);
  if (!theirs || stbWidth != file.width || stbHeight != file.height || stbChannels != file.bytesPerPixel ||
      std::memcmp(theirs.get(), stored.data(), stored.size()) != 0) {
    std::fprintf(stderr, "stbi_load gives unexpected pixels for %s\n", file.name.c_str());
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
  const int descriptor = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  const ssize_t got = ::read(descriptor, text.data(), text.size() - 1);
  ::close(descriptor);
  if (got <= 0) return -1;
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

const char* PassMark(bool pass) { return pass ? "pass" : "FAIL"; }

double BytesPerSecond(std::uint64_t bytes, double seconds) { return seconds > 0 ? double(bytes) / seconds : 0; }

void PrintThroughputTables(const std::vector<ThroughputResult>& results) {
  std::printf("\n## Throughput (bytes of output per second, medians of interleaved rounds)\n\n");
  std::printf("| file | output MiB | file MiB | ReadTgaImage | stbi_load | read-and-swap limit | touch floor |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const ThroughputResult& r : results) {
    const BenchFile& f = *r.file;
    std::printf("| %s | %.2f | %.2f | %.2f GB/s | %.2f GB/s | %.2f GB/s | %.2f GB/s |\n", f.name.c_str(),
                double(f.outputBytes) / double(MIB), double(f.fileBytes) / double(MIB),
                BytesPerSecond(f.outputBytes, r.reader) / 1e9, BytesPerSecond(f.outputBytes, r.stb) / 1e9,
                BytesPerSecond(f.outputBytes, r.readAndSwap) / 1e9, BytesPerSecond(f.outputBytes, r.touchFloor) / 1e9);
  }

  std::printf("\n## Targets (ratios in one run)\n\n");
  std::printf("| file | times faster than stbi_load | target | | time / limit | limit | target | |\n");
  std::printf("|---|---:|---:|---|---:|---|---:|---|\n");
  int failures = 0;
  for (const ThroughputResult& r : results) {
    const Target& t = r.file->target;
    const bool floor = t.limit == Limit::TOUCH_FLOOR;
    const double ratio = floor ? r.vsTouchFloor : r.vsReadAndSwap;
    const char* limitName = floor ? "touch floor" : "read-and-swap";
    if (t.minSpeedUp == 0) {
      std::printf("| %s | %.2f | - | | %.2f | %s | - | |\n", r.file->name.c_str(), r.speedUp, ratio, limitName);
      continue;
    }
    const bool fast = r.speedUp >= t.minSpeedUp;
    const bool near = ratio <= t.maxRatio;
    failures += !fast + !near;
    std::printf("| %s | %.2f | %.2f | %s | %.2f | %s | %.2f | %s |\n", r.file->name.c_str(), r.speedUp, t.minSpeedUp,
                PassMark(fast), ratio, limitName, t.maxRatio, PassMark(near));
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
        if (!WriteFileBytes(path, bytes)) continue;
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
    const std::uint64_t rounds = std::clamp(ROUND_BUDGET_BYTES / file.outputBytes, MIN_ROUNDS, MAX_ROUNDS);
    benchmark::RegisterBenchmark(("Read/" + file.name).c_str(),
                                 [&file, &round = times[i]](benchmark::State& state) { RunRounds(state, file, round); })
        ->Iterations(static_cast<benchmark::IterationCount>(rounds))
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
