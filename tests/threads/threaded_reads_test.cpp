// Many threads reading at once: the reader keeps no state between calls but the processor check, so
// eight threads reading the same files, from their paths and from one shared copy of their bytes, must
// each get what a single thread gets: the out-parameters, none or an image, and every byte. Under
// ThreadSanitizer (`make check-all` runs this in a build of its own) any shared state, and any write to the
// caller's bytes, shows as a race. The general reader's entries (tga.h) run beside the viewer's reader's.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <latch>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "image/pixel_buffer.h"
#include "image/portable_kernels.h"
#include "image/tga.h"
#include "image/tga_reader.h"
#include "tests/support/file_contents.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tga_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int THREADS = 8;

// Generated pictures are this large, so that their run-length data spans several of either decoder's
// 64 KiB input blocks even at one byte per pixel.
constexpr std::uint16_t PICTURE_WIDTH = 640;
constexpr std::uint16_t PICTURE_HEIGHT = 480;

struct Source {
  std::string name;
  fs::path path;
  Bytes bytes;  // the whole file, in a block of exactly its size; all threads read this one copy
};

// One answer of an entry. The sentinels are no header's values, so an out-parameter left unwritten shows.
struct Outcome {
  bool accepted = false;
  std::uint16_t width = 0xAAAA;
  std::uint16_t height = 0xAAAA;
  std::int8_t bytesPerPixel = 0x55;
  int status = -1;     // the general reader's, as a number
  PixelBuffer pixels;  // none for the info entries
};

Outcome ReadByPath(const Source& source) {
  Outcome outcome;
  outcome.pixels = ReadTgaImage(source.path.c_str(), outcome.width, outcome.height, outcome.bytesPerPixel);
  outcome.accepted = outcome.pixels != nullptr;
  return outcome;
}

// The portable kernels, which this processor's path may not take, switched on for this thread alone while
// others read with the processor's (from a stream here, and from memory below).
Outcome ReadByPortableStream(const Source& source) {
  Outcome outcome;
  std::FILE* file = std::fopen(source.path.c_str(), "rb");
  if (file == nullptr) return outcome;
  const morvane::detail::PortableKernels portable;
  outcome.pixels = ReadTgaStream(file, outcome.width, outcome.height, outcome.bytesPerPixel);
  std::fclose(file);
  outcome.accepted = outcome.pixels != nullptr;
  return outcome;
}

Outcome ReadFromMemory(const Source& source) {
  Outcome outcome;
  outcome.pixels =
      ReadTgaMemory(source.bytes.data(), source.bytes.size(), outcome.width, outcome.height, outcome.bytesPerPixel);
  outcome.accepted = outcome.pixels != nullptr;
  return outcome;
}

Outcome ReadFromMemoryPortable(const Source& source) {
  Outcome outcome;
  const morvane::detail::PortableKernels portable;
  outcome.pixels =
      ReadTgaMemory(source.bytes.data(), source.bytes.size(), outcome.width, outcome.height, outcome.bytesPerPixel);
  outcome.accepted = outcome.pixels != nullptr;
  return outcome;
}

Outcome ReadInfoByPath(const Source& source) {
  Outcome outcome;
  outcome.accepted = ReadTgaInfo(source.path.c_str(), outcome.width, outcome.height, outcome.bytesPerPixel);
  return outcome;
}

Outcome ReadInfoFromMemory(const Source& source) {
  Outcome outcome;
  outcome.accepted =
      ReadTgaMemoryInfo(source.bytes.data(), source.bytes.size(), outcome.width, outcome.height, outcome.bytesPerPixel);
  return outcome;
}

// The general reader's entries, in the same terms: its channels as the bytes per pixel. Images of more than
// this many bytes (lying headers) are compared by their report alone.
constexpr std::uint64_t GENERAL_PIXELS_COMPARED = std::uint64_t(64) << 20;
// Claims of more pixels than this (lying headers of up to 65535 x 65535) are refused as TooLarge: under the
// sanitizers every block of gigabytes costs its shadow memory, eight threads at once, and the lying headers'
// reads are the allocation tests' and the fuzz targets' to check.
constexpr std::uint64_t GENERAL_MAX_PIXELS = std::uint64_t(16) << 20;

Outcome FromGeneral(const morvane::TgaInfo& info, PixelBuffer pixels) {
  Outcome outcome;
  outcome.accepted = info.status == morvane::TgaStatus::Ok || info.status == morvane::TgaStatus::Truncated;
  outcome.width = info.width;
  outcome.height = info.height;
  outcome.bytesPerPixel = static_cast<std::int8_t>(info.channels);
  outcome.status = int(info.status);
  if (PixelBufferSize(info.width, info.height, info.channels) <= GENERAL_PIXELS_COMPARED) outcome.pixels = std::move(pixels);
  return outcome;
}

template <bool PORTABLE, morvane::TgaRowOrder ORDER>
Outcome ReadGeneralByPath(const Source& source) {
  const morvane::detail::PortableKernels kernels(PORTABLE);
  morvane::TgaImage image = morvane::ReadTga(source.path.c_str(), {ORDER, GENERAL_MAX_PIXELS});
  return FromGeneral(image.info, std::move(image.pixels));
}

template <bool PORTABLE, morvane::TgaRowOrder ORDER>
Outcome ReadGeneralFromMemory(const Source& source) {
  const morvane::TgaOptions options{ORDER, GENERAL_MAX_PIXELS};
  const morvane::detail::PortableKernels kernels(PORTABLE);
  morvane::TgaImage image = morvane::ReadTga(source.bytes.data(), source.bytes.size(), options);
  return FromGeneral(image.info, std::move(image.pixels));
}

Outcome ReadGeneralHeaderByPath(const Source& source) {
  return FromGeneral(morvane::ReadTgaHeader(source.path.c_str()), nullptr);
}

Outcome ReadGeneralHeaderFromMemory(const Source& source) {
  return FromGeneral(morvane::ReadTgaHeader(source.bytes.data(), source.bytes.size()), nullptr);
}

// Into a block the header's report sizes, rows without gaps; from the path or from memory.
template <bool BY_PATH>
Outcome ReadGeneralInto(const Source& source) {
  morvane::TgaInfo info = morvane::ReadTgaHeader(source.bytes.data(), source.bytes.size());
  const std::uint64_t size = PixelBufferSize(info.width, info.height, info.channels);
  if (size > GENERAL_PIXELS_COMPARED) return FromGeneral(info, nullptr);
  PixelBuffer pixels = AllocatePixelBuffer(size);
  const std::size_t stride = std::size_t(info.width) * info.channels;
  info.status = BY_PATH ? morvane::ReadTgaInto(source.path.c_str(), info, pixels.get(), stride)
                        : morvane::ReadTgaInto(source.bytes.data(), source.bytes.size(), info, pixels.get(), stride);
  return FromGeneral(info, std::move(pixels));
}

struct Entry {
  const char* name;
  Outcome (*read)(const Source&);
};
constexpr Entry ENTRIES[] = {{"ReadTgaImage", ReadByPath},
                             {"ReadTgaStream, portable kernels", ReadByPortableStream},
                             {"ReadTgaMemory", ReadFromMemory},
                             {"ReadTgaMemory, portable kernels", ReadFromMemoryPortable},
                             {"ReadTgaInfo", ReadInfoByPath},
                             {"ReadTgaMemoryInfo", ReadInfoFromMemory},
                             {"ReadTga", ReadGeneralByPath<false, morvane::TgaRowOrder::TopFirst>},
                             {"ReadTga, portable, bottom first", ReadGeneralByPath<true, morvane::TgaRowOrder::BottomFirst>},
                             {"ReadTga from memory, bottom first", ReadGeneralFromMemory<false, morvane::TgaRowOrder::BottomFirst>},
                             {"ReadTga from memory, portable", ReadGeneralFromMemory<true, morvane::TgaRowOrder::TopFirst>},
                             {"ReadTgaHeader", ReadGeneralHeaderByPath},
                             {"ReadTgaHeader from memory", ReadGeneralHeaderFromMemory},
                             {"ReadTgaInto", ReadGeneralInto<true>},
                             {"ReadTgaInto from memory", ReadGeneralInto<false>}};
constexpr std::size_t ENTRY_COUNT = std::size(ENTRIES);

// What one thread got, copied out.
struct Expected {
  bool accepted = false;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::int8_t bytesPerPixel = 0;
  int status = -1;
  Bytes pixels;
};

Expected CopyOut(const Outcome& outcome) {
  Expected expected{outcome.accepted, outcome.width, outcome.height, outcome.bytesPerPixel, outcome.status, {}};
  if (outcome.pixels) {
    const std::uint64_t size = PixelBufferSize(outcome.width, outcome.height, outcome.bytesPerPixel);
    expected.pixels.assign(outcome.pixels.get(), outcome.pixels.get() + size);
  }
  return expected;
}

// Empty when `got` is `expected`, otherwise what differs.
std::string Difference(const Expected& expected, const Outcome& got) {
  if (got.accepted != expected.accepted || got.width != expected.width || got.height != expected.height ||
      got.bytesPerPixel != expected.bytesPerPixel || got.status != expected.status) {
    return "answered " + std::to_string(got.accepted) + " " + std::to_string(got.width) + " x " +
           std::to_string(got.height) + " x " + std::to_string(got.bytesPerPixel) + ", one thread " +
           std::to_string(expected.accepted) + " " + std::to_string(expected.width) + " x " +
           std::to_string(expected.height) + " x " + std::to_string(expected.bytesPerPixel);
  }
  // Equal answers and out-parameters: both hold an image of the same size, or neither does.
  if (got.pixels && !expected.pixels.empty() &&
      std::memcmp(got.pixels.get(), expected.pixels.data(), expected.pixels.size()) != 0) {
    const auto [at, _] = std::mismatch(expected.pixels.begin(), expected.pixels.end(), got.pixels.get());
    return "pixel byte " + std::to_string(at - expected.pixels.begin()) + " differs";
  }
  return {};
}

// Stretches of 1 to 12 pixels, flat or noisy, and now and then a flat one of hundreds: run packets short
// and long, raw packets, and packets that cross rows.
TgaPicture MakePicture(std::int8_t bytesPerPixel, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::size_t count = std::size_t(PICTURE_WIDTH) * PICTURE_HEIGHT;
  const std::size_t depth = static_cast<std::size_t>(bytesPerPixel);
  TgaPicture picture{PICTURE_WIDTH, PICTURE_HEIGHT, bytesPerPixel, Bytes(count * depth)};
  for (std::size_t i = 0; i < count;) {
    const bool longRun = random() % 64 == 0;
    const std::size_t length = std::min<std::size_t>(longRun ? 100 + random() % 400 : 1 + random() % 12, count - i);
    const bool flat = longRun || random() % 2 == 0;
    std::uint32_t value = random();
    for (std::size_t k = 0; k < length; ++k, value = flat ? value : random()) {
      for (std::size_t c = 0; c < depth; ++c) picture.pixels[(i + k) * depth + c] = std::uint8_t(value >> (8 * c));
    }
    i += length;
  }
  return picture;
}

// The files every test reads: generated ones (whole, cut and lying), this project's fixtures and the
// shared ones where present. Written and loaded once per process; only read after that.
class Sources {
 public:
  static const Sources& Get() {
    static const Sources sources;
    return sources;
  }

  std::vector<Source> all;
  std::size_t generated = 0;  // the first `generated` of `all`

 private:
  Sources() {
    for (const std::int8_t depth : {std::int8_t(1), std::int8_t(3), std::int8_t(4)}) {
      const TgaPicture picture = MakePicture(depth, 17u + std::uint32_t(depth));
      const std::string stem = std::to_string(depth * 8) + "bit";
      const Bytes raw = RawTgaPixels(picture);
      const Bytes runLength = RunLengthTgaPixels(picture);
      const TgaFields rawFields = TgaFieldsOf(picture, false);
      const TgaFields runLengthFields = TgaFieldsOf(picture, true);
      Generate("raw-" + stem, MakeTgaFile(rawFields, raw));
      Generate("rle-" + stem, MakeTgaFile(runLengthFields, runLength));
      // Cut mid-pixel, footer kept: the pixel data runs on into the footer, then stops.
      Generate("raw-" + stem + "-cut", MakeTgaFile(rawFields, Prefix(raw, raw.size() / 2 + 1)));
      // Cut just past the first input block and half-way, footer kept: the last packets read the footer.
      Generate("rle-" + stem + "-cut-block", MakeTgaFile(runLengthFields, Prefix(runLength, (64u << 10) + 7)));
      Generate("rle-" + stem + "-cut-half", MakeTgaFile(runLengthFields, Prefix(runLength, runLength.size() / 2)));
    }
    // A header claiming 3 MiB over a few hundred bytes, and a file without the footer (refused).
    const TgaPicture claimed{1024, 1024, 3, {}};
    Generate("rle-lying", MakeTgaFile(TgaFieldsOf(claimed, true), Bytes(600, 0x42)));
    Generate("raw-lying", MakeTgaFile(TgaFieldsOf(claimed, false), Bytes(600, 0x42)));
    const TgaPicture noFooter = MakePicture(3, 5);
    Generate("no-footer", MakeTgaFile(TgaFieldsOf(noFooter, true), RunLengthTgaPixels(noFooter), TgaFooter::NONE));
    generated = all.size();

    std::vector<fs::path> found;
    for (const fs::path& root : {fs::path(MORVANE_TEST_FIXTURES), fs::path(MORVANE_SHARED_FIXTURES)}) {
      if (!fs::is_directory(root)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && (name.ends_with(".tga") || name.ends_with(".tga.disabled"))) {
          found.push_back(entry.path());
        }
      }
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) all.push_back({path.string(), path, ReadFileBytes(path)});
  }

  static Bytes Prefix(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(size, bytes.size())));
  }

  void Generate(const std::string& name, Bytes bytes) {
    const fs::path path = folder_.Write(name + ".tga", bytes);
    if (path.empty()) throw std::runtime_error("cannot write " + name);
    all.push_back({name, path, std::move(bytes)});
  }

  ScratchFolder folder_;
};

// Every entry's single-threaded answer for every source, indexed [source][entry].
std::vector<std::array<Expected, ENTRY_COUNT>> ReadOnOneThread(const std::vector<Source>& sources) {
  std::vector<std::array<Expected, ENTRY_COUNT>> expected(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (std::size_t e = 0; e < ENTRY_COUNT; ++e) expected[s][e] = CopyOut(ENTRIES[e].read(sources[s]));
  }
  return expected;
}

// Runs `work(thread)` on THREADS threads released together.
template <typename Work>
void OnThreadsAtOnce(Work work) {
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      work(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The first reads of a process race on the processor check, which is made on first use: eight threads
// start with the same large run-length file, half from its path and half from memory, before anything
// else in this process has read one.
TEST(ThreadedReads, FirstReadsOfAProcessAgreeWithOneThread) {
  const Sources& sources = Sources::Get();
  const auto first = std::find_if(sources.all.begin(), sources.all.end(),
                                  [](const Source& source) { return source.name == "rle-24bit"; });
  ASSERT_NE(first, sources.all.end());
  std::vector<std::array<Outcome, 2>> got(THREADS);
  OnThreadsAtOnce([&](int t) {
    const bool fromMemory = t % 2 == 0;
    got[std::size_t(t)][0] = (fromMemory ? ReadFromMemory : ReadByPath)(*first);
    got[std::size_t(t)][1] = (fromMemory ? ReadByPath : ReadFromMemory)(*first);
  });
  const Expected expected = CopyOut(ReadByPath(*first));
  ASSERT_TRUE(expected.accepted);
  ASSERT_EQ(expected.pixels.size(), std::size_t(PICTURE_WIDTH) * PICTURE_HEIGHT * 3);
  for (int t = 0; t < THREADS; ++t) {
    for (const Outcome& outcome : got[std::size_t(t)]) EXPECT_EQ(Difference(expected, outcome), "") << "thread " << t;
  }
}

// Every source through every entry on eight threads at once, each thread in its own order, so different
// files and entries overlap; each answer against the single-threaded one.
TEST(ThreadedReads, EveryFileThroughEveryEntryAgreesWithOneThread) {
  const std::vector<Source>& sources = Sources::Get().all;
  const auto expected = ReadOnOneThread(sources);
  // The generated files are what they say: whole ones decode, the one without a footer is refused.
  std::size_t accepted = 0;
  for (std::size_t s = 0; s < Sources::Get().generated; ++s) accepted += expected[s][0].accepted;
  EXPECT_EQ(accepted, Sources::Get().generated - 1);

  std::vector<std::vector<std::string>> differences(THREADS);
  OnThreadsAtOnce([&](int t) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const std::size_t s = (i + std::size_t(t) * sources.size() / THREADS) % sources.size();
      for (std::size_t j = 0; j < ENTRY_COUNT; ++j) {
        const std::size_t e = (j + std::size_t(t)) % ENTRY_COUNT;
        const std::string difference = Difference(expected[s][e], ENTRIES[e].read(sources[s]));
        if (!difference.empty()) {
          differences[std::size_t(t)].push_back(sources[s].name + ", " + ENTRIES[e].name + ": " + difference);
        }
      }
    }
  });
  for (int t = 0; t < THREADS; ++t) {
    for (const std::string& difference : differences[std::size_t(t)]) ADD_FAILURE() << "thread " << t << ": " << difference;
  }
  // No thread wrote to the bytes they all read.
  for (const Source& source : sources) EXPECT_EQ(source.bytes, ReadFileBytes(source.path)) << source.name;
}

}  // namespace
