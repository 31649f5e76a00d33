// Textures loaded one after another in one long-running process, as a game, an editor or a texture tool
// loads them: each texture read, used (one byte of it looked at) and freed, again and again, by
// ReadTgaImage, by stbi_load, and by the floor of any reader, a bare read of the file's pixel data into
// a block of its size from malloc (128 KiB freads, then free). The process keeps glibc's default
// allocator settings (no mallopt, no environment tuning): once a large block has been freed, glibc keeps
// freed blocks of up to 32 MiB in its heap and hands them back, pages faulted in, to the next request
// they fit, so a reader that asks for what it holds gets recycled memory.
//
// Each round gives each of the three a turn of reads of one texture in a row, the round starting one
// reader further along than the one before, so none always follows the same one. A turn's first read
// is not timed: it takes over the heap as the reader before left it, and the timed reads after it see
// the heap as this reader's own loop leaves it. Times are medians over the rounds; ratios are medians of
// the per-round ratios, with the middle half of the rounds beside them, so slow drifts of the machine
// cancel out.

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench/decoders.h"
#include "bench/measure.h"
#include "bench/tga_files.h"
#include "image/pixel_buffer.h"
#include "image/tga_reader.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_writer.h"

namespace {

constexpr int ROUNDS = 51;
// Untimed rounds first, so the heap has reached the state a long-running program keeps it in.
constexpr int WARM_UP_ROUNDS = 3;
// The timed reads of a turn, after one untimed read that takes the heap over from the reader before.
constexpr int LOOP_READS = 2;
constexpr double MIB = double(1 << 20);

enum Reader { MORVANE, STB, BARE_READ, READER_COUNT };

// At least `minSpeedUp` times faster than stbi_load, and at most `maxOfBareRead` times the bare read's
// time; 0 marks a figure measured without a goal.
struct Goal {
  double minSpeedUp = 0;
  double maxOfBareRead = 0;
};

struct Texture {
  std::string name;
  std::string path;
  std::uint16_t side = 0;
  int bytesPerPixel = 0;
  TgaEncoding encoding = TgaEncoding::RAW;
  Goal goal;
  std::uint64_t outputBytes = 0;
  std::uint64_t pixelDataBytes = 0;  // what the file holds between its header and its footer
  std::uint64_t fileBytes = 0;
};

std::vector<Texture> DescribeTextures(const std::string& folder) {
  using enum TgaEncoding;
  struct Row {
    std::uint16_t side;
    int bytesPerPixel;
    TgaEncoding encoding;
    Goal goal;
  };
  const Row rows[] = {
      {1024, 3, RAW, {3.0, 1.9}}, {1024, 4, RAW, {0, 0}},   {1024, 3, RUN_LENGTH, {5.5, 0}}, {1024, 1, RUN_LENGTH, {5.0, 0}},
      {2048, 3, RAW, {3.0, 1.5}}, {2048, 4, RAW, {3.0, 1.5}}, {2048, 3, RUN_LENGTH, {5.5, 0}}, {2048, 1, RUN_LENGTH, {5.0, 0}},
  };
  std::vector<Texture> textures;
  for (const Row& row : rows) {
    Texture texture;
    char name[64];
    std::snprintf(name, sizeof name, "%s %d bit, %u x %u", row.encoding == RAW ? "raw" : "run-length photo",
                  row.bytesPerPixel * 8, row.side, row.side);
    texture.name = name;
    texture.path = folder + "/texture-" + std::to_string(textures.size()) + ".tga";
    texture.side = row.side;
    texture.bytesPerPixel = row.bytesPerPixel;
    texture.encoding = row.encoding;
    texture.goal = row.goal;
    texture.outputBytes = PixelBufferSize(row.side, row.side, row.bytesPerPixel);
    textures.push_back(std::move(texture));
  }
  return textures;
}

// Writes the texture's file, cut from a benchmark photo, and checks that both decoders read it right.
bool WriteAndCheck(Texture& texture, std::uint64_t seed) {
  const TgaPicture picture = MakePhotoPicture(texture.side, texture.side, texture.bytesPerPixel, seed);
  const std::vector<std::uint8_t> bytes = EncodeTgaFile(picture, texture.encoding);
  texture.fileBytes = bytes.size();
  texture.pixelDataBytes = bytes.size() - TGA_HEADER_SIZE - TGA_FOOTER_SIZE;
  if (!WriteBytesToFile(texture.path, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", texture.path.c_str());
    return false;
  }
  if (const char* decoder = DecoderGivingOtherPixels(texture.path, picture, texture.encoding)) {
    std::fprintf(stderr, "%s gives unexpected pixels for %s\n", decoder, texture.name.c_str());
    return false;
  }
  return true;
}

// The floor: the pixel data read into a block of its size from malloc, which hands back the block the
// last read freed.
bool ReadPixelDataBare(const Texture& texture) {
  std::FILE* file = std::fopen(texture.path.c_str(), "rb");
  if (file == nullptr) return false;
  const PixelBuffer block(static_cast<std::uint8_t*>(std::malloc(texture.pixelDataBytes)));
  const bool read = block && std::fseek(file, TGA_HEADER_SIZE, SEEK_SET) == 0 &&
                    ReadInBlocks(file, {block.get(), static_cast<std::size_t>(texture.pixelDataBytes)}) == texture.pixelDataBytes;
  std::fclose(file);
  if (read) KeepByte(block[texture.pixelDataBytes - 1]);
  return read;
}

// One read of `texture` by `reader`, a look at its last byte, and the free; false when it returned none.
bool ReadUseFree(Reader reader, const Texture& texture) {
  const std::size_t last = texture.outputBytes - 1;
  switch (reader) {
    case MORVANE: {
      std::uint16_t width = 0, height = 0;
      std::int8_t depth = 0;
      const PixelBuffer pixels = ReadTgaImage(texture.path.c_str(), width, height, depth);
      if (pixels) KeepByte(pixels[last]);
      return pixels != nullptr;
    }
    case STB: {
      int width = 0, height = 0, channels = 0;
      const StbPixels pixels = LoadWithStb(texture.path, width, height, channels);
      if (pixels) KeepByte(pixels.get()[last]);
      return pixels != nullptr;
    }
    default:
      return ReadPixelDataBare(texture);
  }
}

struct Result {
  std::array<double, READER_COUNT> seconds{};  // median time of one read, use and free
  double speedUp = 0, speedUpLow = 0, speedUpHigh = 0;        // stb / ReadTgaImage
  double ofBareRead = 0, ofBareReadLow = 0, ofBareReadHigh = 0;  // ReadTgaImage / bare read
};

// The rounds of one texture; false when a reader returned none.
bool MeasureTexture(const Texture& texture, Result& result) {
  std::array<std::vector<double>, READER_COUNT> times;
  for (int round = 0; round < WARM_UP_ROUNDS + ROUNDS; ++round) {
    for (int turn = 0; turn < READER_COUNT; ++turn) {
      const Reader reader = static_cast<Reader>((round + turn) % READER_COUNT);
      bool returned = ReadUseFree(reader, texture);  // untimed
      const double seconds = TimeSeconds([&] {
        for (int i = 0; i < LOOP_READS; ++i) returned = ReadUseFree(reader, texture) && returned;
      });
      if (!returned) return false;
      if (round >= WARM_UP_ROUNDS) times[reader].push_back(seconds / LOOP_READS);
    }
  }
  for (int reader = 0; reader < READER_COUNT; ++reader) result.seconds[reader] = Median(times[reader]);
  const std::vector<double> speedUps = Quotients(times[STB], times[MORVANE]);
  const std::vector<double> ofBareRead = Quotients(times[MORVANE], times[BARE_READ]);
  result.speedUp = Median(speedUps);
  result.speedUpLow = Quantile(speedUps, 0.25);
  result.speedUpHigh = Quantile(speedUps, 0.75);
  result.ofBareRead = Median(ofBareRead);
  result.ofBareReadLow = Quantile(ofBareRead, 0.25);
  result.ofBareReadHigh = Quantile(ofBareRead, 0.75);
  return true;
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvane-texture-loop-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  std::vector<Texture> textures = DescribeTextures(folder);
  for (std::size_t i = 0; i < textures.size(); ++i) {
    if (!WriteAndCheck(textures[i], 2000 + i)) {
      std::filesystem::remove_all(folder);
      return 1;
    }
  }

  std::printf("\n## Texture loop: read, look at one byte, free, again and again in one process (glibc's default "
              "allocator settings)\n\n");
  std::printf("Medians of %d rounds; in each, each reader reads %d times in a row and %d of them are timed, the "
              "first reader rotating. In brackets the middle half of the rounds' ratios.\n\n",
              ROUNDS, LOOP_READS + 1, LOOP_READS);
  std::printf("| texture | file MiB | ReadTgaImage | stbi_load | bare read | times faster than stbi_load | goal | | "
              "time / bare read | goal | |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---|\n");
  int missed = 0;
  bool failed = false;
  for (const Texture& texture : textures) {
    Result r;
    if (!MeasureTexture(texture, r)) {
      std::printf("| %s | a reader returned none | | | | | | | | | |\n", texture.name.c_str());
      failed = true;
      continue;
    }
    std::printf("| %s | %.2f | %.3f ms | %.3f ms | %.3f ms | %.2f (%.2f-%.2f) |", texture.name.c_str(),
                double(texture.fileBytes) / MIB, r.seconds[MORVANE] * 1e3, r.seconds[STB] * 1e3,
                r.seconds[BARE_READ] * 1e3, r.speedUp, r.speedUpLow, r.speedUpHigh);
    missed += PrintGoal(r.speedUp, texture.goal.minSpeedUp, true);
    std::printf(" %.2f (%.2f-%.2f) |", r.ofBareRead, r.ofBareReadLow, r.ofBareReadHigh);
    missed += PrintGoal(r.ofBareRead, texture.goal.maxOfBareRead, false);
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("\n%d goal(s) missed.\n", missed);
  std::filesystem::remove_all(folder);
  return failed ? 1 : 0;
}
