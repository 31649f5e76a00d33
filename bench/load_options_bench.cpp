// Textures loaded the way programs ported from stb_image load them: a 2048 x 2048 raw 24-bit file, bottom
// row first, read, used (one byte looked at) and freed again and again in one process with glibc's default
// allocator settings, by ReadTga as the file decodes and converted to RGBA, beside stbi_load asked for 4
// channels, and by ReadTga from a stdio stream and through a reader beside ReadTga by path; a bare read of
// the file into a block of its size is the floor under all of them.
//
// Each round takes the readers in an order of its own, so that none always follows the same one (what a
// reader before it left in the heap shows in the next one's times); each reader's first reads of a turn
// are untimed, so the timed ones see the heap as its own loop leaves it. Ratios are medians of per-round
// ratios, the middle half of the rounds beside.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/decoders.h"
#include "bench/measure.h"
#include "bench/tga_files.h"
#include "image/tga.h"
#include "tests/support/tga_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr int ROUNDS = 31;
constexpr int WARM_UP_ROUNDS = 3;
constexpr int UNTIMED_READS = 3;
constexpr int LOOP_READS = 4;
constexpr std::uint16_t SIDE = 2048;

enum Reader { AS_DECODED, RGBA, STB_RGBA, STREAM, THROUGH_READER, BARE_READ, READER_COUNT };
constexpr const char* NAMES[READER_COUNT] = {
    "ReadTga(path)", "ReadTga(path), channels = 4", "stbi_load(path, 4)", "ReadTga(FILE*)", "ReadTga(reader)",
    "bare read of the file"};

bool Use(const morvane::TgaImage& image) {
  if (image.pixels) KeepByte(image.pixels[0]);
  return image.info.status == morvane::TgaStatus::Ok;
}

// A reader over a file descriptor, as a program reading from its own source would give one.
std::size_t ReadDescriptor(void* context, std::uint8_t* into, std::size_t size) {
  const ssize_t got = ::read(*static_cast<int*>(context), into, size);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool ReadUseFree(Reader reader, const std::string& path) {
  switch (reader) {
    case AS_DECODED: return Use(morvane::ReadTga(path.c_str()));
    case RGBA: return Use(morvane::ReadTga(path.c_str(), {.channels = 4}));
    case STB_RGBA: {
      int width = 0, height = 0, channels = 0;
      const StbPixels pixels(stbi_load(path.c_str(), &width, &height, &channels, 4));
      if (pixels) KeepByte(pixels.get()[0]);
      return pixels != nullptr;
    }
    case STREAM: {
      std::FILE* file = std::fopen(path.c_str(), "rb");
      if (file == nullptr) return false;
      const bool read = Use(morvane::ReadTga(file));
      std::fclose(file);
      return read;
    }
    case THROUGH_READER: {
      int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (descriptor < 0) return false;
      const bool read = Use(morvane::ReadTga(morvane::TgaReader{&descriptor, ReadDescriptor}));
      ::close(descriptor);
      return read;
    }
    case BARE_READ: {
      std::FILE* file = std::fopen(path.c_str(), "rb");
      if (file == nullptr) return false;
      const std::size_t size = fs::file_size(path);
      const PixelBuffer block(static_cast<std::uint8_t*>(std::malloc(size)));
      const bool read = block && ReadInBlocks(file, {block.get(), size}) == size;
      std::fclose(file);
      if (read) KeepByte(block[size - 1]);
      return read;
    }
    case READER_COUNT: break;
  }
  return false;
}

}  // namespace

int main() {
  std::string folder = (fs::temp_directory_path() / "morvane-load-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const TgaPicture picture = MakePhotoPicture(SIDE, SIDE, 3, 5);
  const std::string path = folder + "/photo.tga";
  if (!WriteBytesToFile(path, MakeTgaFile({.width = SIDE, .height = SIDE}, RawTgaPixels(picture)))) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    fs::remove_all(folder);
    return 1;
  }

  std::array<std::vector<double>, READER_COUNT> times;
  std::mt19937 random(29);
  std::array<int, READER_COUNT> order;
  std::iota(order.begin(), order.end(), 0);
  for (int round = 0; round < WARM_UP_ROUNDS + ROUNDS; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (const int turn : order) {
      const Reader reader = static_cast<Reader>(turn);
      bool read = true;
      for (int i = 0; i < UNTIMED_READS; ++i) read = ReadUseFree(reader, path) && read;
      const double seconds = TimeSeconds([&] {
        for (int i = 0; i < LOOP_READS; ++i) read = ReadUseFree(reader, path) && read;
      });
      if (!read) {
        std::fprintf(stderr, "%s did not read %s\n", NAMES[reader], path.c_str());
        fs::remove_all(folder);
        return 1;
      }
      if (round >= WARM_UP_ROUNDS) times[reader].push_back(seconds / LOOP_READS);
    }
  }
  fs::remove_all(folder);

  std::printf("\n## Load options: a 2048 x 2048 raw 24-bit file, bottom row first, read top row first, used and "
              "freed again and again (glibc's default allocator settings)\n\n");
  std::printf("Medians of %d rounds, each reader reading %d times a turn, %d of them timed.\n\n", ROUNDS,
              UNTIMED_READS + LOOP_READS, LOOP_READS);
  std::printf("| reader | time |\n|---|---:|\n");
  for (int reader = 0; reader < READER_COUNT; ++reader) {
    std::printf("| %s | %.3f ms |\n", NAMES[reader], Median(times[reader]) * 1e3);
  }
  std::printf("\n| comparison | ratio | goal | |\n|---|---:|---:|---|\n");
  const struct {
    const char* what;
    Reader numerator, denominator;
    double goal;
    bool atLeast;
  } goals[] = {
      {"channels = 4 / channels = 0", RGBA, AS_DECODED, 1.25, false},
      {"stbi_load(path, 4) / channels = 4", STB_RGBA, RGBA, 4.5, true},
      {"ReadTga(FILE*) / ReadTga(path)", STREAM, AS_DECODED, 1.15, false},
      {"ReadTga(reader) / ReadTga(path)", THROUGH_READER, AS_DECODED, 1.15, false},
  };
  int missed = 0;
  for (const auto& goal : goals) {
    const std::vector<double> ratios = Quotients(times[goal.numerator], times[goal.denominator]);
    const double ratio = Median(ratios);
    const bool pass = goal.atLeast ? ratio >= goal.goal : ratio <= goal.goal;
    missed += pass ? 0 : 1;
    std::printf("| %s | %.2f (%.2f-%.2f) | %s %.2f | %s |\n", goal.what, ratio, Quantile(ratios, 0.25),
                Quantile(ratios, 0.75), goal.atLeast ? ">=" : "<=", goal.goal, PassMark(pass));
  }
  std::printf("\n%d goal(s) missed.\n", missed);
  return 0;
}
