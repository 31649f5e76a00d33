// Reading from memory against reading the file, and the header alone against the whole read.
//
// Memory against file: for each file, every round times one ReadTgaImage on the file (from the page
// cache), one ReadTgaMemory on the file's bytes already held in memory, and the copy floor (a block of
// the output's size from malloc, on 2 MiB pages, filled from those bytes by memcpy: what any reader from
// memory pays at least), each round starting with the next of the three in turn. Ratios are medians of the per-round ratios, so slow
// drifts of the machine cancel out; the spread is their middle half (first to third quartile).
//
// Header alone: a folder of a few dozen files of the sizes, depths and encodings textures come in, each
// round reading all of it once by ReadTgaInfo, by ReadTgaImage, by ReadTgaMemoryInfo on the bytes in
// memory and by the header floor (the footer and header read with bare system calls), in turn first.
//
// glibc's default allocator settings, as in a program that never tunes its allocator.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/tga_files.h"
#include "image/pixel_buffer.h"
#include "image/tga_reader.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_writer.h"

namespace {

constexpr std::uint64_t MIB = std::uint64_t(1) << 20;

struct HeldFile {
  std::string name;
  std::string path;
  std::vector<std::uint8_t> bytes;  // the whole file, as a program holding it in memory has it
  std::uint64_t outputBytes = 0;
};

// Writes `picture` as `path`, keeps its bytes, and checks that both paths decode what it holds.
bool WriteAndCheck(HeldFile& file, const TgaPicture& picture, TgaEncoding encoding) {
  file.bytes = EncodeTgaFile(picture, encoding);
  file.outputBytes = PixelBufferSize(picture.width, picture.height, picture.bytesPerPixel);
  if (!WriteBytesToFile(file.path, file.bytes)) {
    std::fprintf(stderr, "cannot write %s\n", file.path.c_str());
    return false;
  }
  const std::vector<std::uint8_t> expected = ExpectedReaderPixels(picture, encoding);
  std::uint16_t width = 0, height = 0;
  std::int8_t depth = 0;
  const PixelBuffer fromFile = ReadTgaImage(file.path.c_str(), width, height, depth);
  const bool fileRight = fromFile && width == picture.width && height == picture.height &&
                         depth == picture.bytesPerPixel && std::memcmp(fromFile.get(), expected.data(), expected.size()) == 0;
  const PixelBuffer fromMemory = ReadTgaMemory(file.bytes.data(), file.bytes.size(), width, height, depth);
  const bool memoryRight = fromMemory && width == picture.width && height == picture.height &&
                           depth == picture.bytesPerPixel &&
                           std::memcmp(fromMemory.get(), expected.data(), expected.size()) == 0;
  if (!fileRight || !memoryRight) {
    std::fprintf(stderr, "%s gives unexpected pixels for %s\n", fileRight ? "ReadTgaMemory" : "ReadTgaImage",
                 file.name.c_str());
    return false;
  }
  return true;
}

// ---- memory against file ----

struct MemoryRow {
  const char* name;
  std::uint16_t side;
  TgaEncoding encoding;
  int rounds;
  double maxRatio;  // ReadTgaMemory / ReadTgaImage
};

struct MemoryTimes {
  std::vector<double> file, memory, floor;
};

// The copy floor: a block of the output's size from malloc with 2 MiB pages asked for on its aligned
// interior, as the reader asks for them, and the file's pixel data copied into it (as far as the output
// reaches), nothing else written.
PixelBuffer CopyFloor(const HeldFile& file) {
  PixelBuffer out(static_cast<std::uint8_t*>(std::malloc(file.outputBytes)));
  if (!out) return out;
  AdviseHugePages(out.get(), file.outputBytes);
  const std::uint64_t data = std::min<std::uint64_t>(file.outputBytes, file.bytes.size() - TGA_HEADER_SIZE);
  std::memcpy(out.get(), file.bytes.data() + TGA_HEADER_SIZE, data);
  return out;
}

bool RunMemoryRounds(const HeldFile& file, int rounds, MemoryTimes& times) {
  for (int round = 0; round < rounds; ++round) {
    double seconds[3] = {};
    bool decoded = true;
    for (int i = 0; i < 3; ++i) {
      const int which = (round + i) % 3;
      std::uint16_t width = 0, height = 0;
      std::int8_t depth = 0;
      PixelBuffer pixels;
      if (which == 0) {
        seconds[0] = TimeSeconds([&] { pixels = ReadTgaImage(file.path.c_str(), width, height, depth); });
      } else if (which == 1) {
        seconds[1] = TimeSeconds([&] { pixels = ReadTgaMemory(file.bytes.data(), file.bytes.size(), width, height, depth); });
      } else {
        seconds[2] = TimeSeconds([&] { pixels = CopyFloor(file); });
      }
      // The buffer goes back outside the timing, as a program that uses its texture frees it later.
      decoded = decoded && pixels != nullptr;
    }
    if (!decoded) return false;
    times.file.push_back(seconds[0]);
    times.memory.push_back(seconds[1]);
    times.floor.push_back(seconds[2]);
  }
  return true;
}

int PrintMemoryAgainstFile(const std::string& folder) {
  using enum TgaEncoding;
  // Targets: at most 0.95 of the file's time on the large raw file, no more than the file otherwise.
  const MemoryRow rows[] = {
      {"raw 24 bit, 4096 x 4096", 4096, RAW, 31, 0.95},
      {"raw 24 bit, 1024 x 1024", 1024, RAW, 201, 1.00},
      {"run-length photo 24 bit, 4096 x 4096", 4096, RUN_LENGTH, 31, 1.00},
  };
  std::printf("## ReadTgaMemory on the bytes in memory against ReadTgaImage on the file\n\n");
  std::printf("Medians of interleaved rounds; ratios are medians of per-round ratios, [first, third quartile].\n\n");
  std::printf("| file | file MiB | rounds | ReadTgaImage | ReadTgaMemory | copy floor | memory / file | target | "
              "| memory / floor |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---|---:|\n");
  int failures = 0;
  int index = 0;
  for (const MemoryRow& row : rows) {
    HeldFile file;
    file.name = row.name;
    file.path = folder + "/memory-" + std::to_string(index++) + ".tga";
    if (!WriteAndCheck(file, MakePhotoPicture(row.side, row.side, 3, 2000u + std::uint64_t(index)), row.encoding)) {
      return -1;
    }
    MemoryTimes times;
    if (!RunMemoryRounds(file, row.rounds, times)) {
      std::printf("| %s | a reader returned none | | | | | | | | |\n", row.name);
      ++failures;
      continue;
    }
    const std::vector<double> ratios = Quotients(times.memory, times.file);
    const double ratio = Median(ratios);
    const bool pass = ratio <= row.maxRatio;
    failures += !pass;
    std::printf("| %s | %.2f | %d | %.3f ms | %.3f ms | %.3f ms | %.3f [%.3f, %.3f] | %.2f | %s | %.2f |\n", row.name,
                double(file.bytes.size()) / double(MIB), row.rounds, Median(times.file) * 1e3,
                Median(times.memory) * 1e3, Median(times.floor) * 1e3, ratio, Quantile(ratios, 0.25),
                Quantile(ratios, 0.75), row.maxRatio, PassMark(pass), Median(Quotients(times.memory, times.floor)));
    std::filesystem::remove(file.path);
  }
  std::printf("\n%d target(s) missed.\n", failures);
  return failures;
}

// ---- the header alone ----

constexpr int FOLDER_ROUNDS = 21;

struct FolderTimes {
  std::vector<double> info, image, memoryInfo, floor;
};

// The header floor: what any reader of a file's footer and header pays at least, one open, its size, two
// reads of 18 bytes and a close.
bool ReadFooterAndHeaderBare(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  std::uint8_t footer[TGA_SIGNATURE_SIZE], header[TGA_HEADER_SIZE];
  struct stat status {};
  const bool read = ::fstat(descriptor, &status) == 0 && status.st_size >= off_t(sizeof footer) &&
                    ::pread(descriptor, footer, sizeof footer, status.st_size - off_t(sizeof footer)) == ssize_t(sizeof footer) &&
                    ::pread(descriptor, header, sizeof header, 0) == ssize_t(sizeof header);
  ::close(descriptor);
  return read;
}

int PrintInfoAgainstImage(const std::string& folder) {
  // 36 files: 256, 512 and 1024 pixels square, 8, 24 and 32 bit, raw and run-length, two pictures each.
  std::vector<HeldFile> files;
  std::uint64_t fileBytes = 0, outputBytes = 0;
  for (const std::uint16_t side : {std::uint16_t(256), std::uint16_t(512), std::uint16_t(1024)}) {
    for (const int depth : {1, 3, 4}) {
      for (const TgaEncoding encoding : {TgaEncoding::RAW, TgaEncoding::RUN_LENGTH}) {
        for (int picture = 0; picture < 2; ++picture) {
          HeldFile file;
          file.name = std::to_string(files.size());
          file.path = folder + "/folder-" + file.name + ".tga";
          const std::uint64_t seed = 3000u + files.size();
          if (!WriteAndCheck(file, MakePhotoPicture(side, side, depth, seed), encoding)) return -1;
          fileBytes += file.bytes.size();
          outputBytes += file.outputBytes;
          files.push_back(std::move(file));
        }
      }
    }
  }

  FolderTimes times;
  bool answered = true;
  for (int round = 0; round < FOLDER_ROUNDS; ++round) {
    for (int i = 0; i < 4; ++i) {
      const int which = (round + i) % 4;
      std::uint16_t width = 0, height = 0;
      std::int8_t depth = 0;
      if (which == 0) {
        times.info.push_back(TimeSeconds([&] {
          for (const HeldFile& file : files) answered = ReadTgaInfo(file.path.c_str(), width, height, depth) && answered;
        }));
      } else if (which == 1) {
        times.image.push_back(TimeSeconds([&] {
          for (const HeldFile& file : files) answered = ReadTgaImage(file.path.c_str(), width, height, depth) && answered;
        }));
      } else if (which == 2) {
        times.memoryInfo.push_back(TimeSeconds([&] {
          for (const HeldFile& file : files) {
            answered = ReadTgaMemoryInfo(file.bytes.data(), file.bytes.size(), width, height, depth) && answered;
          }
        }));
      } else {
        times.floor.push_back(TimeSeconds([&] {
          for (const HeldFile& file : files) answered = ReadFooterAndHeaderBare(file.path) && answered;
        }));
      }
    }
  }
  std::printf("\n## The header alone: ReadTgaInfo against ReadTgaImage on a folder of %zu files\n\n", files.size());
  std::printf("%.1f MiB of files, %.1f MiB of pixels: 256, 512 and 1024 pixels square, 8, 24 and 32 bit, raw and "
              "run-length. %d interleaved rounds, each reading the whole folder once by each.\n\n",
              double(fileBytes) / double(MIB), double(outputBytes) / double(MIB), FOLDER_ROUNDS);
  if (!answered) {
    std::printf("A reader refused a file.\n");
    return 1;
  }
  const std::vector<double> ratios = Quotients(times.info, times.image);
  const double perFile = 1e6 / double(files.size());
  std::printf("| folder by | per file | folder | of ReadTgaImage | of the header floor |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  std::printf("| ReadTgaImage | %.1f us | %.3f ms | 1 | %.1f |\n", Median(times.image) * perFile,
              Median(times.image) * 1e3, Median(Quotients(times.image, times.floor)));
  std::printf("| ReadTgaInfo | %.2f us | %.3f ms | %.5f [%.5f, %.5f] | %.2f |\n", Median(times.info) * perFile,
              Median(times.info) * 1e3, Median(ratios), Quantile(ratios, 0.25), Quantile(ratios, 0.75),
              Median(Quotients(times.info, times.floor)));
  std::printf("| header floor (open, fstat, two 18-byte preads, close) | %.2f us | %.3f ms | %.5f | 1 |\n",
              Median(times.floor) * perFile, Median(times.floor) * 1e3, Median(Quotients(times.floor, times.image)));
  std::printf("| ReadTgaMemoryInfo (bytes in memory) | %.3f us | %.4f ms | %.6f | |\n", Median(times.memoryInfo) * perFile,
              Median(times.memoryInfo) * 1e3, Median(Quotients(times.memoryInfo, times.image)));
  for (const HeldFile& file : files) std::filesystem::remove(file.path);
  return 0;
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvane-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  const int memory = PrintMemoryAgainstFile(folder);
  const int info = memory < 0 ? -1 : PrintInfoAgainstImage(folder);
  std::fflush(stdout);
  std::filesystem::remove_all(folder);
  // Missed targets are reported, not failed: timings on a shared machine vary.
  return memory < 0 || info < 0 ? 1 : 0;
}
