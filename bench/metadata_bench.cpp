// What a file says besides its pixels: ReadTgaMetadata on a path beside ReadTgaHeader on the same path, the
// floor of any such read (open, one read at each end of the file, close) and Pillow's Image.open (header and
// image ID), on the sample files of the TGA 2.0 suite and on a file this writer made with metadata and a
// stamp; then WriteTga of 2048 x 2048 photographs with metadata alone and with a stamp too, beside the same
// write without. Default allocator settings; output vectors held from round to round.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/tga_files.h"
#include "image/tga.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int ROUNDS = 15;
constexpr int READS_PER_ROUND = 2000;
constexpr double METADATA_OVER_HEADER_GOAL = 1.5;
constexpr double STAMP_OVER_PLAIN_GOAL = 1.5;
constexpr double METADATA_OVER_PLAIN_GOAL = 1.05;

// The least a reader of a file's ends does: open it, read its first and last bytes, close it.
bool FloorRead(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<std::uint8_t, 1024> tail;
  std::array<std::uint8_t, 273> head;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  const bool ok = ::pread(fd, tail.data(), tail.size(), std::max<off_t>(0, size - off_t(tail.size()))) > 0 &&
                  ::pread(fd, head.data(), head.size(), 0) > 0;
  KeepByte(tail[0] ^ head[0]);
  ::close(fd);
  return ok;
}

// The time of one call of `call`, from READS_PER_ROUND of them.
template <typename Call>
double PerCall(Call&& call) {
  return TimeSeconds([&] {
           for (int i = 0; i < READS_PER_ROUND; ++i) call();
         }) /
         READS_PER_ROUND;
}

// Pillow's Image.open of `path` (its header and image ID; it reads no extension area), per call, timed by
// Python itself over the same loop, with `python`; 0 where it has no Pillow.
double PillowOpenSeconds(const std::string& python, const std::string& path) {
  const std::string command = python + " -c 'import sys, time\nfrom PIL import Image\nbest = []\n"
                              "for r in range(" + std::to_string(ROUNDS) + "):\n    t = time.perf_counter()\n"
                              "    for i in range(" + std::to_string(READS_PER_ROUND) + "):\n"
                              "        Image.open(sys.argv[1]).close()\n"
                              "    best.append((time.perf_counter() - t) / " + std::to_string(READS_PER_ROUND) + ")\n"
                              "print(sorted(best)[len(best) // 2])' '" + path + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double seconds = 0;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
  ::pclose(pipe);
  return seconds;
}

int PrintReadTable(const std::vector<fs::path>& files) {
  std::printf("## ReadTgaMetadata on a path beside ReadTgaHeader, the floor and Pillow's Image.open (per call, "
              "median of %d rounds of %d calls)\n\n",
              ROUNDS, READS_PER_ROUND);
  std::printf("| file | floor | Pillow open | ReadTgaHeader | ReadTgaMetadata | metadata / header | goal | |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
  int missed = 0;
  for (const fs::path& file : files) {
    const char* path = file.c_str();
    std::vector<double> floor, header, metadata;
    for (int round = 0; round < ROUNDS; ++round) {
      // The three take turns at going first, so none always finds the caches as another left them.
      for (int turn = 0; turn < 3; ++turn) {
        switch ((round + turn) % 3) {
          case 0: floor.push_back(PerCall([&] { FloorRead(path); })); break;
          case 1: header.push_back(PerCall([&] { KeepByte(morvane::ReadTgaHeader(path).pixelDepth); })); break;
          default:
            metadata.push_back(PerCall([&] { KeepByte(std::uint8_t(morvane::ReadTgaMetadata(path).author.size())); }));
            break;
        }
      }
    }
    // The Python on the path, or the system's, where Pillow is installed as a package.
    double pillow = PillowOpenSeconds("python3", file.string());
    if (pillow == 0) pillow = PillowOpenSeconds("/usr/bin/python3", file.string());
    char pillowCell[32] = "-";
    if (pillow > 0) std::snprintf(pillowCell, sizeof pillowCell, "%.2f us", pillow * 1e6);
    const double ratio = Median(Quotients(metadata, header));
    std::printf("| %s | %.2f us | %s | %.2f us | %.2f us | %.2fx |", file.filename().c_str(), Median(floor) * 1e6,
                pillowCell, Median(header) * 1e6, Median(metadata) * 1e6, ratio);
    missed += PrintGoal(ratio, METADATA_OVER_HEADER_GOAL, false);
    std::printf("\n");
  }
  return missed;
}

// Metadata as a program would give it: an ID, an author, software, the date.
morvane::TgaMetadata SomeMetadata() {
  morvane::TgaMetadata metadata;
  metadata.imageId = "a texture of the benchmark";
  metadata.hasExtensionArea = true;
  metadata.author = "Morvane";
  metadata.software = "metadata_bench";
  metadata.softwareVersion = 30;
  metadata.saved = {.year = 2027, .month = 1, .day = 5};
  return metadata;
}

int PrintWriteTable(const std::vector<TgaPicture>& photos) {
  std::printf(
      "\n## WriteTga of 2048 x 2048 photographs to memory: with metadata, and with a stamp too, beside "
      "without (median of %d rounds)\n\n",
      ROUNDS);
  std::printf(
      "| picture | encoding | without | with metadata | ratio | goal | | with metadata and a stamp | ratio "
      "| goal | |\n");
  std::printf("|---|---|---:|---:|---:|---:|---|---:|---:|---:|---|\n");
  const morvane::TgaMetadata metadata = SomeMetadata();
  int missed = 0;
  for (const TgaPicture& photo : photos) {
    const morvane::TgaPixels pixels{photo.pixels.data(),
                                    photo.width,
                                    photo.height,
                                    static_cast<std::uint8_t>(photo.bytesPerPixel),
                                    std::size_t(photo.width) * photo.bytesPerPixel,
                                    morvane::TgaRowOrder::TopFirst};
    for (const bool runLength : {true, false}) {
      const morvane::TgaWriteOptions options[] = {
          {.runLength = runLength},
          {.runLength = runLength, .metadata = &metadata},
          {.runLength = runLength, .metadata = &metadata, .postageStamp = true}};
      std::vector<double> times[3];
      Bytes out[3];
      for (int round = 0; round < ROUNDS; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
          const int which = (round + turn) % 3;
          times[which].push_back(TimeSeconds([&] {
            out[which].clear();
            morvane::WriteTga(out[which], pixels, options[which]);
          }));
        }
      }
      const double withMetadata = Median(Quotients(times[1], times[0]));
      const double withStamp = Median(Quotients(times[2], times[0]));
      std::printf("| photo %d-bit | %s | %.2f ms | %.2f ms | %.3fx |", 8 * photo.bytesPerPixel,
                  runLength ? "run-length (default)" : "raw", Median(times[0]) * 1e3, Median(times[1]) * 1e3,
                  withMetadata);
      // The goals hold for the default options, run-length; raw rows are measured beside them.
      const auto goal = [&](double ratio, double limit) {
        if (!runLength) return std::printf(" - | |"), 0;
        std::printf(" <= %.2f | %s |", limit, PassMark(ratio <= limit));
        return ratio <= limit ? 0 : 1;
      };
      missed += goal(withMetadata, METADATA_OVER_PLAIN_GOAL);
      std::printf(" %.2f ms | %.3fx |", Median(times[2]) * 1e3, withStamp);
      missed += goal(withStamp, STAMP_OVER_PLAIN_GOAL);
      std::printf("\n");
    }
  }
  return missed;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "morvane-metadata-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  std::vector<TgaPicture> photos;
  for (const int depth : {3, 4}) photos.push_back(MakePhotoPicture(2048, 2048, depth, 23));

  // A file of this writer's with every area it writes, and the sample files that carry theirs.
  std::vector<fs::path> files;
  const morvane::TgaMetadata metadata = SomeMetadata();
  const TgaPicture& photo = photos.front();
  const morvane::TgaPixels pixels{
      photo.pixels.data(), photo.width, photo.height, 3, std::size_t(photo.width) * 3, morvane::TgaRowOrder::TopFirst};
  files.push_back(folder / "photo-with-metadata.tga");
  if (morvane::WriteTga(files.back().c_str(), pixels, {.metadata = &metadata, .postageStamp = true}) !=
      morvane::TgaWriteStatus::Ok) {
    files.pop_back();
  }
  for (const char* name : {"utc24.tga", "cbw8.tga", "utc32.tga"}) {
    const fs::path sample = fs::path(MORVANE_SHARED_FIXTURES) / "tga-suite" / name;
    if (fs::exists(sample)) files.push_back(sample);
  }
  int missed = PrintReadTable(files);
  missed += PrintWriteTable(photos);
  std::printf(
      "\nThe floor opens the file, reads its first 273 and last 1024 bytes and closes it. %s\n",
      missed == 0 ? "Every goal met." : "Missed goals are reported, not failed: timings on a shared machine vary.");
  std::fflush(stdout);
  fs::remove_all(folder);
  return 0;
}
