// The general reader (ReadTga) in a long-running process that loads textures one after another: each
// texture read, used (one byte of it looked at) and freed, again and again, with glibc's default allocator
// settings, beside stbi_load on the kinds only the general reader takes (16-bit, colour-mapped, grey and
// alpha, top-first rows), beside ReadTgaImage on the files both read, and beside the floor of any reader,
// a bare read of the file's pixel data into a block of its size. Last, every file of the shared corpora
// that stb reads, read as a folder, beside stb and beside the floor of reading a folder (ReadFloor).
//
// Rounds rotate the readers as texture_loop_bench does: each reader's first read of a turn is untimed, so
// the timed ones see the heap as its own loop leaves it; ratios are medians of per-round ratios, with the
// middle half of the rounds beside them.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/decoders.h"
#include "bench/measure.h"
#include "bench/tga_files.h"
#include "image/tga.h"
#include "image/tga_reader.h"
#include "tests/support/tga_writer.h"

namespace {

using morvane::TgaRowOrder;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int ROUNDS = 31;
constexpr int WARM_UP_ROUNDS = 3;
constexpr int LOOP_READS = 2;
constexpr std::uint16_t SIDE = 2048;
constexpr double MIB = double(1 << 20);

enum Reader { GENERAL, PEER, BARE_READ, READER_COUNT };
enum class Peer { STB, STRICT };

struct Texture {
  std::string name;
  std::vector<std::string> paths;  // one texture, or a folder of them
  Peer peer = Peer::STB;
  double goal = 0;  // at least this many times faster than stb, or at most this times ReadTgaImage's time; 0: none
  std::uint64_t fileBytes = 0;
  TgaRowOrder order = TgaRowOrder::TopFirst;  // ReadTga's; beside ReadTgaImage, the order it gives
  // A folder's bare read is the floor of any reader (ReadFloor), into images of these sizes, one a path.
  std::vector<std::size_t> imageBytes;
};

// At most this many times the floor's time, for the folder.
constexpr double MAX_OF_FLOOR = 1.50;
// The floor's buffer, kept from file to file and made for the largest file before any reader runs.
std::vector<std::uint8_t> floorBuffer;

// 24-bit photo pixels (red, green, blue) packed into 5 bits a channel, blue lowest, as a 16-bit file stores them.
TgaPicture Photo16(std::uint64_t seed) {
  const TgaPicture photo = MakePhotoPicture(SIDE, SIDE, 3, seed);
  TgaPicture picture{SIDE, SIDE, 2, {}};
  picture.pixels.reserve(std::size_t(SIDE) * SIDE * 2);
  for (std::size_t i = 0; i < photo.pixels.size(); i += 3) {
    const unsigned value = (photo.pixels[i + 2] >> 3) | ((photo.pixels[i + 1] >> 3) << 5) | ((photo.pixels[i] >> 3) << 10);
    picture.pixels.push_back(static_cast<std::uint8_t>(value));
    picture.pixels.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return picture;
}

// One-byte photo values: as grey levels, or as indices into a colour map.
TgaPicture Photo8(std::uint64_t seed) {
  return MakePhotoPicture(SIDE, SIDE, 1, seed);
}

Bytes Palette24(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes palette(256 * 3);
  for (std::uint8_t& byte : palette) byte = static_cast<std::uint8_t>(random());
  return palette;
}

Bytes Body(const TgaPicture& picture, bool runLength) {
  return runLength ? RunLengthTgaPixels(picture) : RawTgaPixels(picture);
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The textures' files, written into `folder`.
std::vector<Texture> WriteTextures(const std::string& folder) {
  struct Made {
    const char* name;
    Bytes file;
    Peer peer;
    double goal;
    TgaRowOrder order = TgaRowOrder::TopFirst;
  };
  const TgaFields mapped{.imageType = 1, .width = SIDE, .height = SIDE, .depth = 8, .colourMapType = 1,
                         .colourMapLength = 256, .colourMapEntryBits = 24};
  TgaFields mappedRle = mapped;
  mappedRle.imageType = 9;
  const TgaPicture grey = Photo8(3);
  TgaPicture greyAlpha{SIDE, SIDE, 2, {}};
  for (const std::uint8_t level : grey.pixels) greyAlpha.pixels.insert(greyAlpha.pixels.end(), {level, std::uint8_t(255 - level / 4)});
  const TgaPicture photo24 = MakePhotoPicture(SIDE, SIDE, 3, 5);
  const TgaFields raw24{.imageType = 2, .width = SIDE, .height = SIDE, .depth = 24};
  TgaFields rle24 = raw24;
  rle24.imageType = 10;
  TgaFields raw24Top = raw24, rle24Top = rle24;
  raw24Top.descriptor = rle24Top.descriptor = 0x20;
  const TgaPicture photo32 = MakePhotoPicture(SIDE, SIDE, 4, 6);
  const TgaFields raw32{.imageType = 2, .width = SIDE, .height = SIDE, .depth = 32};
  const Made made[] = {
      {"16-bit raw", MakeTgaFile({.imageType = 2, .width = SIDE, .height = SIDE, .depth = 16}, Body(Photo16(1), false)),
       Peer::STB, 8.0},
      {"8-bit colour-mapped raw, 24-bit map", MakeTgaFile(mapped, Concat(Palette24(2), Body(Photo8(2), false))), Peer::STB, 7.5},
      {"8-bit colour-mapped run-length photo, 24-bit map", MakeTgaFile(mappedRle, Concat(Palette24(4), Body(Photo8(4), true))),
       Peer::STB, 3.0},
      {"grey and alpha 16-bit run-length photo",
       MakeTgaFile({.imageType = 11, .width = SIDE, .height = SIDE, .depth = 16}, Body(greyAlpha, true)), Peer::STB, 4.0},
      {"top-first raw 24-bit", MakeTgaFile(raw24Top, Body(photo24, false)), Peer::STB, 3.5},
      {"top-first run-length 24-bit photo", MakeTgaFile(rle24Top, Body(photo24, true)), Peer::STB, 6.0},
      // ReadTgaImage keeps a raw file's stored rows, bottom first, and reverses a run-length file's.
      {"bottom-first raw 24-bit, rows as stored", MakeTgaFile(raw24, Body(photo24, false)), Peer::STRICT, 1.05,
       TgaRowOrder::BottomFirst},
      {"bottom-first raw 24-bit, top row first", MakeTgaFile(raw24, Body(photo24, false)), Peer::STRICT, 1.10},
      {"bottom-first raw 32-bit, rows as stored", MakeTgaFile(raw32, Body(photo32, false)),
       Peer::STRICT, 1.05, TgaRowOrder::BottomFirst},
      {"bottom-first raw 32-bit, top row first", MakeTgaFile(raw32, Body(photo32, false)),
       Peer::STRICT, 1.10},
      {"bottom-first run-length 24-bit photo", MakeTgaFile(rle24, Body(photo24, true)), Peer::STRICT, 1.10},
  };
  std::vector<Texture> textures;
  for (const Made& m : made) {
    Texture texture{std::string(m.name) + ", 2048 x 2048", {folder + "/t" + std::to_string(textures.size()) + ".tga"}, m.peer,
                    m.goal, m.file.size(), m.order, {}};
    if (!WriteBytesToFile(texture.paths[0], m.file)) return {};
    textures.push_back(std::move(texture));
  }
  return textures;
}

// Every file of the shared corpora that stb reads, but those the rules refuse (named on stderr).
Texture CorpusFolder() {
  Texture folder{"folder: the shared-corpus files stb reads", {}, Peer::STB, 3.0, 0, TgaRowOrder::TopFirst, {}};
  const fs::path root = MORVANE_SHARED_FIXTURES;
  std::error_code error;
  for (const char* corpus : {"tga-suite", "tga-corpus"}) {
    for (fs::recursive_directory_iterator it(root / corpus, error), end; !error && it != end; it.increment(error)) {
      const std::string path = it->path().string();
      const bool tga = path.ends_with(".tga") || path.ends_with(".tga.disabled");
      int width = 0, height = 0, channels = 0;
      if (!tga || !it->is_regular_file() || !LoadWithStb(path, width, height, channels)) continue;
      if (!morvane::ReadTga(path.c_str()).pixels) {
        std::fprintf(stderr, "stb reads %s, which the general reader refuses: left out of the folder\n", path.c_str());
        continue;
      }
      const morvane::TgaInfo info = morvane::ReadTgaHeader(path.c_str());
      folder.paths.push_back(path);
      folder.imageBytes.push_back(std::size_t(info.width) * info.height * info.channels);
      folder.fileBytes += it->file_size();
      floorBuffer.resize(std::max<std::size_t>(floorBuffer.size(), it->file_size()));
    }
  }
  return folder;
}

bool ReadBare(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  const PixelBuffer block(static_cast<std::uint8_t*>(std::malloc(std::size_t(std::max(size, 1L)))));
  const bool read = block && ReadInBlocks(file, {block.get(), std::size_t(size)}) == std::size_t(size);
  std::fclose(file);
  if (read && size > 0) KeepByte(block[std::size_t(size) - 1]);
  return read;
}

bool ReadUseFree(Reader reader, const Texture& texture, std::size_t index) {
  const std::string& path = texture.paths[index];
  const Peer peer = texture.peer;
  if (reader == GENERAL) {
    const morvane::TgaImage image = morvane::ReadTga(path.c_str(), {texture.order, 0});
    if (image.pixels) KeepByte(image.pixels[0]);
    return image.pixels != nullptr;
  }
  if (reader == BARE_READ) {
    return texture.imageBytes.empty() ? ReadBare(path) : ReadFloor(path.c_str(), texture.imageBytes[index], floorBuffer);
  }
  if (peer == Peer::STB) {
    int width = 0, height = 0, channels = 0;
    const StbPixels pixels = LoadWithStb(path, width, height, channels);
    if (pixels) KeepByte(pixels.get()[0]);
    return pixels != nullptr;
  }
  std::uint16_t width = 0, height = 0;
  std::int8_t depth = 0;
  const PixelBuffer pixels = ReadTgaImage(path.c_str(), width, height, depth);
  if (pixels) KeepByte(pixels[0]);
  return pixels != nullptr;
}

struct Result {
  std::array<double, READER_COUNT> seconds{};
  double ratio = 0, low = 0, high = 0;  // peer / ReadTga for stb, ReadTga / peer for ReadTgaImage
  double ofFloor = 0, ofFloorLow = 0, ofFloorHigh = 0;  // ReadTga / the bare read
};

bool Measure(const Texture& texture, Result& result) {
  std::array<std::vector<double>, READER_COUNT> times;
  for (int round = 0; round < WARM_UP_ROUNDS + ROUNDS; ++round) {
    for (int turn = 0; turn < READER_COUNT; ++turn) {
      const Reader reader = static_cast<Reader>((round + turn) % READER_COUNT);
      const auto readAll = [&] {
        bool all = true;
        for (std::size_t i = 0; i < texture.paths.size(); ++i) all = ReadUseFree(reader, texture, i) && all;
        return all;
      };
      bool returned = readAll();
      const double seconds = TimeSeconds([&] {
        for (int i = 0; i < LOOP_READS; ++i) returned = readAll() && returned;
      });
      if (!returned) return false;
      if (round >= WARM_UP_ROUNDS) times[reader].push_back(seconds / LOOP_READS);
    }
  }
  for (int reader = 0; reader < READER_COUNT; ++reader) result.seconds[reader] = Median(times[reader]);
  const std::vector<double> ratios =
      texture.peer == Peer::STB ? Quotients(times[PEER], times[GENERAL]) : Quotients(times[GENERAL], times[PEER]);
  result.ratio = Median(ratios);
  result.low = Quantile(ratios, 0.25);
  result.high = Quantile(ratios, 0.75);
  const std::vector<double> ofFloor = Quotients(times[GENERAL], times[BARE_READ]);
  result.ofFloor = Median(ofFloor);
  result.ofFloorLow = Quantile(ofFloor, 0.25);
  result.ofFloorHigh = Quantile(ofFloor, 0.75);
  return true;
}

// The process's resident set in MiB; 0 where it cannot be read.
double ResidentMiB() { return double(std::max<std::int64_t>(ResidentBytes(), 0)) / MIB; }

// A 52-byte file without a footer whose header claims 65535 x 65535 pixels of 4 bytes, read again and again
// between the full textures, each read held while the next is made: its time, and the resident growth
// over the loop. Returns 1 when it misses the goal: every read well under a millisecond (0.5 ms at the
// median, 1 ms at the 99th percentile) and at most 4 MiB of growth.
int MeasureLyingLoop(const std::string& folder, const std::vector<Texture>& textures) {
  constexpr int READS = 2000;
  Bytes lying = MakeTgaFile({.imageType = 2, .width = 65535, .height = 65535, .depth = 32}, Bytes(34, 0x40), TgaFooter::NONE);
  const std::string path = folder + "/lying.tga";
  if (!WriteBytesToFile(path, lying)) return 1;
  for (const Texture& texture : textures) (void)morvane::ReadTga(texture.paths[0].c_str());
  const double before = ResidentMiB();
  double most = before;
  std::vector<double> times;
  morvane::TgaImage held;
  for (int read = 0; read < READS; ++read) {
    if (read % 100 == 50) (void)morvane::ReadTga(textures[std::size_t(read / 100) % textures.size()].paths[0].c_str());
    morvane::TgaImage image;
    times.push_back(TimeSeconds([&] { image = morvane::ReadTga(path.c_str()); }));
    if (image.info.status != morvane::TgaStatus::Truncated) return 1;
    held = std::move(image);
    most = std::max(most, ResidentMiB());
  }
  const double median = Median(times) * 1e3, slow = Quantile(times, 0.99) * 1e3;
  const bool pass = median <= 0.5 && slow <= 1.0 && most - before <= 4.0;
  std::printf("\n## A lying header in a long-running process\n\n%d reads of a 52-byte file claiming 65535 x 65535 x 32 "
              "bits, between 2048 x 2048 textures: median %.3f ms, 99th percentile %.3f ms, slowest %.3f ms; resident "
              "growth %.2f MiB (goal: well under 1 ms, at most 4 MiB): %s\n",
              READS, median, slow, *std::max_element(times.begin(), times.end()) * 1e3, most - before, PassMark(pass));
  return pass ? 0 : 1;
}

}  // namespace

// With an argument, only the textures whose names contain it are measured.
int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "morvane-general-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::vector<Texture> textures = WriteTextures(pattern);
  if (textures.empty()) {
    std::fprintf(stderr, "cannot write the textures in %s\n", pattern.c_str());
    fs::remove_all(pattern);
    return 1;
  }
  const Texture folder = CorpusFolder();
  if (!folder.paths.empty()) textures.push_back(folder);

  std::printf("\n## General reader: read, look at one byte, free, again and again in one process (glibc's default "
              "allocator settings)\n\n");
  std::printf("Medians of %d rounds, each reader reading %d times a turn, %d of them timed. In brackets the middle "
              "half of the rounds' ratios.\n\n", ROUNDS, LOOP_READS + 1, LOOP_READS);
  std::printf("| texture | file MiB | ReadTga | peer | peer's time | bare read | ratio | goal | |\n");
  std::printf("|---|---:|---:|---|---:|---:|---:|---:|---|\n");
  int missed = 0;
  bool failed = false;
  for (const Texture& texture : textures) {
    if (argc > 1 && texture.name.find(argv[1]) == std::string::npos) continue;
    Result r;
    const bool stb = texture.peer == Peer::STB;
    if (!Measure(texture, r)) {
      std::printf("| %s | a reader returned none | | | | | | | |\n", texture.name.c_str());
      failed = true;
      continue;
    }
    const bool pass = texture.goal == 0 || (stb ? r.ratio >= texture.goal : r.ratio <= texture.goal);
    missed += pass ? 0 : 1;
    char goal[32] = "-";
    if (texture.goal != 0) std::snprintf(goal, sizeof goal, "%s %.2f", stb ? ">=" : "<=", texture.goal);
    std::printf("| %s | %.2f | %.3f ms | %s | %.3f ms | %.3f ms | %.2f (%.2f-%.2f) %s | %s | %s |\n",
                texture.name.c_str(), double(texture.fileBytes) / MIB, r.seconds[GENERAL] * 1e3,
                stb ? "stbi_load" : "ReadTgaImage", r.seconds[PEER] * 1e3, r.seconds[BARE_READ] * 1e3, r.ratio, r.low,
                r.high, stb ? "x faster" : "x its time", goal, texture.goal == 0 ? "" : PassMark(pass));
    if (!texture.imageBytes.empty()) {
      // The folder's bare read is the floor: open, fstat, one read, close, malloc, copy, memset, free.
      const bool near = r.ofFloor <= MAX_OF_FLOOR;
      missed += near ? 0 : 1;
      std::printf("| %s, beside the floor | %.2f | %.3f ms | floor | %.3f ms | %.3f ms | %.2f (%.2f-%.2f) x its time | "
                  "<= %.2f | %s |\n",
                  texture.name.c_str(), double(texture.fileBytes) / MIB, r.seconds[GENERAL] * 1e3,
                  r.seconds[BARE_READ] * 1e3, r.seconds[BARE_READ] * 1e3, r.ofFloor, r.ofFloorLow, r.ofFloorHigh,
                  MAX_OF_FLOOR, PassMark(near));
    }
    std::fflush(stdout);
  }
  std::vector<Texture> generated(textures.begin(), textures.begin() + std::ptrdiff_t(std::min<std::size_t>(textures.size(), 8)));
  missed += MeasureLyingLoop(pattern, generated);
  std::printf("\n%d goal(s) missed.\n", missed);
  fs::remove_all(pattern);
  return failed ? 1 : 0;
}
