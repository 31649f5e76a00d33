// A folder of real textures read one after another in one process, as a game or an asset tool reads them:
// each file read, used (one byte looked at) and freed, then the next, with glibc's default allocator
// settings. The folder is every TGA file of the shared corpora that ReadTgaImage and stbi_load both read.
//
// Beside the two readers, the floor of any reader (ReadFloor): for each file open, fstat, one read of the
// whole file into a buffer kept from file to file, close, then malloc of the image, a copy of the file's
// bytes into it (as many as it holds), a memset of the rest (the bytes a run-length file expands to) and
// free. Each round passes over the whole folder once per reader, the first reader rotating from round to
// round; times are medians over the rounds, ratios medians of the per-round ratios with the middle half of
// the rounds beside them, so slow drifts of the machine cancel out.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/decoders.h"
#include "bench/measure.h"
#include "image/pixel_buffer.h"
#include "image/tga_reader.h"

namespace {

constexpr int ROUNDS = 31;
constexpr int WARM_UP_ROUNDS = 2;
// The reader within this many times the floor's time.
constexpr double MAX_OF_FLOOR = 1.50;
constexpr double MIB = double(1 << 20);

enum Reader { MORVANE, STB, FLOOR, READER_COUNT };

struct File {
  std::string path;
  std::uint64_t fileBytes = 0;
  std::uint64_t imageBytes = 0;
};

// The floor's buffer, kept from file to file: made for the largest file before any reader runs, so where it
// lies does not depend on what the readers left in the heap.
std::vector<std::uint8_t> floorBuffer;

bool ReadUseFree(Reader reader, const File& file) {
  switch (reader) {
    case MORVANE: {
      std::uint16_t width = 0, height = 0;
      std::int8_t depth = 0;
      const PixelBuffer pixels = ReadTgaImage(file.path.c_str(), width, height, depth);
      if (pixels) KeepByte(pixels[file.imageBytes - 1]);
      return pixels != nullptr;
    }
    case STB: {
      int width = 0, height = 0, channels = 0;
      const StbPixels pixels = LoadWithStb(file.path, width, height, channels);
      if (pixels) KeepByte(pixels.get()[0]);
      return pixels != nullptr;
    }
    default:
      return ReadFloor(file.path.c_str(), file.imageBytes, floorBuffer);
  }
}

// The folder: the files both readers read, in a fixed order, of at least one pixel.
std::vector<File> CollectFiles(const std::vector<std::filesystem::path>& roots) {
  std::vector<File> files;
  for (const std::filesystem::path& root : roots) {
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
      std::string extension = entry.path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
      if (!entry.is_regular_file() || extension != ".tga") continue;
      File file{entry.path().string(), entry.file_size(), 0};
      std::uint16_t width = 0, height = 0;
      std::int8_t depth = 0;
      const PixelBuffer ours = ReadTgaImage(file.path.c_str(), width, height, depth);
      int stbWidth = 0, stbHeight = 0, channels = 0;
      const StbPixels theirs = LoadWithStb(file.path, stbWidth, stbHeight, channels);
      file.imageBytes = PixelBufferSize(width, height, depth);
      if (ours && theirs && file.imageBytes > 0) files.push_back(file);
    }
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  return files;
}

}  // namespace

int main() {
  const std::filesystem::path shared = MORVANE_SHARED_FIXTURES;
  const std::vector<File> files = CollectFiles({shared / "tga-suite", shared / "tga-corpus"});
  std::printf("\n## A folder of real textures: each read, one byte looked at, freed, then the next (glibc's default "
              "allocator settings)\n\n");
  if (files.empty()) {
    std::printf("No shared corpora in %s: not measured.\n", shared.string().c_str());
    return 0;
  }
  std::uint64_t fileBytes = 0, imageBytes = 0;
  for (const File& file : files) {
    fileBytes += file.fileBytes;
    imageBytes += file.imageBytes;
  }
  std::uint64_t largest = 0;
  for (const File& file : files) largest = std::max(largest, file.fileBytes);
  floorBuffer.resize(largest);
  std::array<std::vector<double>, READER_COUNT> times;
  for (int round = 0; round < WARM_UP_ROUNDS + ROUNDS; ++round) {
    for (int turn = 0; turn < READER_COUNT; ++turn) {
      const auto reader = static_cast<Reader>((round + turn) % READER_COUNT);
      bool returned = true;
      const double seconds = TimeSeconds([&] {
        for (const File& file : files) returned = ReadUseFree(reader, file) && returned;
      });
      if (!returned) {
        std::printf("A reader returned none on a file it read before.\n");
        return 1;
      }
      if (round >= WARM_UP_ROUNDS) times[reader].push_back(seconds);
    }
  }
  const std::vector<double> ofFloor = Quotients(times[MORVANE], times[FLOOR]);
  const std::vector<double> speedUp = Quotients(times[STB], times[MORVANE]);
  const std::vector<double> stbOfFloor = Quotients(times[STB], times[FLOOR]);
  const double ratio = Median(ofFloor);
  std::printf("%zu files of the shared corpora, %.1f MiB of files, %.1f MiB of pixels; medians of %d passes over the "
              "folder per reader, the first reader rotating. In brackets the middle half of the rounds' ratios.\n\n",
              files.size(), double(fileBytes) / MIB, double(imageBytes) / MIB, ROUNDS);
  std::printf("| folder | ReadTgaImage | stbi_load | floor | ReadTgaImage / floor | goal | | stbi_load / floor | times "
              "faster than stbi_load |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---|---:|---:|\n");
  std::printf("| shared corpora | %.2f ms | %.2f ms | %.2f ms | %.2f (%.2f-%.2f) | <= %.2f | %s | %.2f (%.2f-%.2f) | %.2f "
              "(%.2f-%.2f) |\n",
              Median(times[MORVANE]) * 1e3, Median(times[STB]) * 1e3, Median(times[FLOOR]) * 1e3, ratio,
              Quantile(ofFloor, 0.25), Quantile(ofFloor, 0.75), MAX_OF_FLOOR, PassMark(ratio <= MAX_OF_FLOOR),
              Median(stbOfFloor), Quantile(stbOfFloor, 0.25), Quantile(stbOfFloor, 0.75), Median(speedUp),
              Quantile(speedUp, 0.25), Quantile(speedUp, 0.75));
  std::printf("\n%d goal(s) missed.\n", ratio <= MAX_OF_FLOOR ? 0 : 1);
  return 0;
}
