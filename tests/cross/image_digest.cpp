// Reads every file below the given folders and a generated set of TGA files, by name and from memory, asks
// both info functions about each, runs the pixel operations on each result and writes one line per answer:
// sizes, none or a buffer, and a digest of every byte. Built for each target machine, its report must equal
// the native build's byte for byte; and on each, the read from memory must equal the read by name, and the
// info functions must report the read's sizes.
//
// Usage: image_digest REPORT SCRATCH_FOLDER [FIXTURE_FOLDER...]

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/pixel_ops.h"
#include "image/pixel_swap.h"
#include "image/tga.h"
#include "image/tga_reader.h"
#include "tests/support/file_contents.h"
#include "tests/support/tga_format.h"
#include "tests/support/tga_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 64-bit FNV-1a: any changed, missing or extra byte changes it.
std::uint64_t Digest(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3u;
  return hash;
}

class Report {
 public:
  explicit Report(std::FILE* out) : out_(out) {}

  void Line(const std::string& name, const char* what, std::uint16_t width, std::uint16_t height, int bytesPerPixel,
            const std::uint8_t* pixels, std::uint64_t size) {
    Sizes(name, what, width, height, bytesPerPixel);
    if (pixels == nullptr) {
      std::fprintf(out_, " none\n");
    } else {
      std::fprintf(out_, " %llu %016llx\n", static_cast<unsigned long long>(size),
                   static_cast<unsigned long long>(Digest({pixels, static_cast<std::size_t>(size)})));
    }
  }

  // What an info function answered.
  void Info(const std::string& name, const char* what, bool accepted, std::uint16_t width, std::uint16_t height,
            int bytesPerPixel) {
    Sizes(name, what, width, height, bytesPerPixel);
    std::fprintf(out_, accepted ? " accepted\n" : " refused\n");
  }

  // Two answers that must agree do not.
  void Disagreement(const std::string& name, const char* what) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), what);
    ++disagreements_;
  }
  bool Agreed() const { return disagreements_ == 0; }
  std::FILE* Out() const { return out_; }

 private:
  void Sizes(const std::string& name, const char* what, std::uint16_t width, std::uint16_t height, int bytesPerPixel) {
    std::fprintf(out_, "%s %s %u %u %d", name.c_str(), what, unsigned(width), unsigned(height), bytesPerPixel);
  }

  std::FILE* out_;
  int disagreements_ = 0;
};

PixelBuffer CopyOf(const std::uint8_t* pixels, std::uint64_t size) {
  PixelBuffer copy = AllocatePixelBuffer(size);
  if (copy && size > 0) std::memcpy(copy.get(), pixels, static_cast<std::size_t>(size));
  return copy;
}

struct Weights {
  float w0, w1, w2;
};
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INFINITE = std::numeric_limits<float>::infinity();
// Ordinary weights, ones whose products wrap and go negative, and ones whose products are not finite or
// overflow 64 bits.
constexpr Weights WEIGHT_SETS[] = {
    {0.299f, 0.587f, 0.114f},
    {-3.75f, 250.5f, 1.0f / 3.0f},
    {NOT_A_NUMBER, INFINITE, 1e30f},
};

// The pixel operations on an image of any depth: row reversal, every channel removed, luminance.
void ReportPixelOps(Report& report, const std::string& name, const std::uint8_t* pixels, std::uint16_t width,
                    std::uint16_t height, std::int8_t bytesPerPixel) {
  const std::uint64_t size = PixelBufferSize(width, height, bytesPerPixel);
  if (bytesPerPixel > 0) {
    PixelBuffer reversed = CopyOf(pixels, size);
    ReverseImageRows(reversed.get(), width, height, bytesPerPixel);
    report.Line(name, "reversed", width, height, bytesPerPixel, reversed.get(), size);
  }
  for (int channel = -1; channel <= bytesPerPixel; ++channel) {
    PixelBuffer input = CopyOf(pixels, size);
    std::int8_t depth = bytesPerPixel;
    const PixelBuffer removed = RemovePixelChannel(input, width, height, depth, static_cast<std::int8_t>(channel));
    const std::string what = "without" + std::to_string(channel);
    report.Line(name, what.c_str(), width, height, depth, removed.get(), PixelBufferSize(width, height, depth));
  }
  int set = 0;
  for (const Weights& weights : WEIGHT_SETS) {
    std::int8_t depth = bytesPerPixel;
    const PixelBuffer luminance = ConvertToLuminance(pixels, width, height, depth, weights.w0, weights.w1, weights.w2);
    const std::string what = "luminance" + std::to_string(set++);
    report.Line(name, what.c_str(), width, height, depth, luminance.get(), PixelBufferSize(width, height, depth));
  }
}

// One answer of the reader; garbage in the out-parameters shows a path that forgets to zero them.
struct Answer {
  bool accepted = false;
  std::uint16_t width = 0xBEEF;
  std::uint16_t height = 0xBEEF;
  std::int8_t bytesPerPixel = 0x5A;
  PixelBuffer pixels;

  std::uint64_t Size() const { return PixelBufferSize(width, height, bytesPerPixel); }
  bool SameSizes(const Answer& other) const {
    return width == other.width && height == other.height && bytesPerPixel == other.bytesPerPixel;
  }
};

void ReportGeneral(Report& report, const std::string& name, const fs::path& path);

void ReportFile(Report& report, const std::string& name, const fs::path& path) {
  const std::string file = path.string();
  Answer read;
  read.pixels = ReadTgaImage(file.c_str(), read.width, read.height, read.bytesPerPixel);
  report.Line(name, "read", read.width, read.height, read.bytesPerPixel, read.pixels.get(), read.Size());

  const Bytes bytes = ReadFileBytes(path);
  Answer memory;
  memory.pixels = ReadTgaMemory(bytes.data(), bytes.size(), memory.width, memory.height, memory.bytesPerPixel);
  report.Line(name, "memory", memory.width, memory.height, memory.bytesPerPixel, memory.pixels.get(), memory.Size());
  const bool same = memory.SameSizes(read) &&
                    (memory.pixels == nullptr ? read.pixels == nullptr
                                              : read.pixels && std::memcmp(memory.pixels.get(), read.pixels.get(),
                                                                           static_cast<std::size_t>(read.Size())) == 0);
  if (!same) {
    report.Disagreement(name, "ReadTgaMemory differs from ReadTgaImage");
  }

  Answer info;
  info.accepted = ReadTgaInfo(file.c_str(), info.width, info.height, info.bytesPerPixel);
  report.Info(name, "info", info.accepted, info.width, info.height, info.bytesPerPixel);
  Answer memoryInfo;
  memoryInfo.accepted = ReadTgaMemoryInfo(bytes.data(), bytes.size(), memoryInfo.width, memoryInfo.height,
                                          memoryInfo.bytesPerPixel);
  report.Info(name, "memory-info", memoryInfo.accepted, memoryInfo.width, memoryInfo.height,
              memoryInfo.bytesPerPixel);
  // A read may also be refused for want of memory, which the info functions never ask for.
  for (const Answer* answer : {&info, &memoryInfo}) {
    if (!answer->SameSizes(read) || (read.pixels && !answer->accepted)) {
      report.Disagreement(name, "an info function differs from ReadTgaImage");
    }
  }

  if (read.pixels) ReportPixelOps(report, name, read.pixels.get(), read.width, read.height, read.bytesPerPixel);
  ReportGeneral(report, name, path);
}

// The general reader's answer in one line: status, every TgaInfo field, and a digest of the pixels.
std::string GeneralLine(const morvane::TgaInfo& info) {
  char line[128];
  std::snprintf(line, sizeof line, "%d %u %u %u %u %u %u %d %d %d", int(info.status), unsigned(info.width),
                unsigned(info.height), unsigned(info.channels), unsigned(info.imageType), unsigned(info.pixelDepth),
                unsigned(info.colourMapDepth), int(info.topFirst), int(info.rightToLeft), int(info.hasFooter));
  return line;
}

// Images a lying header makes huge are digested in their first and last 8 MiB, where any data they hold lies.
constexpr std::uint64_t WHOLE_DIGEST_BYTES = std::uint64_t(16) << 20;

std::uint64_t DigestOfImage(const std::uint8_t* pixels, std::uint64_t size) {
  if (size <= WHOLE_DIGEST_BYTES) return Digest({pixels, static_cast<std::size_t>(size)});
  const std::size_t half = static_cast<std::size_t>(WHOLE_DIGEST_BYTES / 2);
  return Digest({pixels, half}) ^ (Digest({pixels + (size - half), half}) * 3);
}

// An image this large is read on a 64-bit machine and may be refused for want of memory on a 32-bit one.
constexpr std::uint64_t LARGE_IMAGE_BYTES = std::uint64_t(256) << 20;

std::string GeneralImageLine(const morvane::TgaImage& image) {
  const std::uint64_t size = std::uint64_t(image.info.width) * image.info.height * image.info.channels;
  const morvane::TgaStatus status = image.info.status;
  if (size > LARGE_IMAGE_BYTES &&
      (status == morvane::TgaStatus::Ok || status == morvane::TgaStatus::Truncated ||
       status == morvane::TgaStatus::OutOfMemory)) {
    morvane::TgaInfo info = image.info;
    info.status = morvane::TgaStatus::OutOfMemory;
    return GeneralLine(info) + " large";
  }
  char digest[48] = " none";
  if (image.pixels) {
    std::snprintf(digest, sizeof digest, " %016llx", static_cast<unsigned long long>(DigestOfImage(image.pixels.get(), size)));
  }
  return GeneralLine(image.info) + digest;
}

// Every entry of the general reader on one file, both row orders: by path and from memory (which must agree),
// the header alone, and decoded into rows 3 bytes apart (the digest takes the bytes between rows too).
void ReportGeneral(Report& report, const std::string& name, const fs::path& path) {
  const Bytes bytes = ReadFileBytes(path);
  const std::string file = path.string();
  for (const auto order : {morvane::TgaRowOrder::TopFirst, morvane::TgaRowOrder::BottomFirst}) {
    const morvane::TgaOptions options{order, 0};
    const char* suffix = order == morvane::TgaRowOrder::TopFirst ? "top" : "bottom";
    const std::string read = GeneralImageLine(morvane::ReadTga(file.c_str(), options));
    std::fprintf(report.Out(), "%s general-read-%s %s\n", name.c_str(), suffix, read.c_str());
    if (GeneralImageLine(morvane::ReadTga(bytes.data(), bytes.size(), options)) != read) {
      report.Disagreement(name, "ReadTga from memory differs from ReadTga by path");
    }
    const morvane::TgaInfo header = morvane::ReadTgaHeader(file.c_str(), options);
    std::fprintf(report.Out(), "%s general-header-%s %s\n", name.c_str(), suffix, GeneralLine(header).c_str());
    if (GeneralLine(morvane::ReadTgaHeader(bytes.data(), bytes.size(), options)) != GeneralLine(header)) {
      report.Disagreement(name, "ReadTgaHeader from memory differs from ReadTgaHeader by path");
    }
    const std::size_t stride = std::size_t(header.width) * header.channels + 3;
    const std::uint64_t intoSize = std::uint64_t(stride) * header.height + 3;
    if (intoSize > WHOLE_DIGEST_BYTES) continue;
    Bytes into(static_cast<std::size_t>(intoSize), 0xA5);
    const morvane::TgaStatus status = morvane::ReadTgaInto(bytes.data(), bytes.size(), header, into.data(), stride, options);
    std::fprintf(report.Out(), "%s general-into-%s %d %016llx\n", name.c_str(), suffix, int(status),
                 static_cast<unsigned long long>(Digest(into)));
  }
}

// Every regular file below `root`, in name order.
void ReportFolder(Report& report, const fs::path& root) {
  if (!fs::is_directory(root)) {
    std::fprintf(stderr, "no folder %s\n", root.string().c_str());
    return;
  }
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.emplace_back(fs::relative(entry.path(), root).generic_string(), entry.path());
  }
  std::sort(files.begin(), files.end());
  const std::string prefix = root.filename().string() + "/";
  for (const auto& [name, path] : files) ReportFile(report, prefix + name, path);
}

// Deterministic pixel contents, the same on every machine.
class Generator {
 public:
  std::uint8_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<std::uint8_t>(state_ >> 8);
  }

 private:
  std::uint32_t state_ = 0x9E3779B9u;
};

enum class Content { Noise, ShortRuns, LongRuns };

// Pixels of `content`: noise gives raw packets; short runs mix runs and raw packets of a stride or less; long
// runs give runs that cross rows and exceed one packet.
TgaPicture MakePicture(Generator& generator, std::uint16_t width, std::uint16_t height, int bytesPerPixel,
                       Content content) {
  TgaPicture picture;
  picture.width = width;
  picture.height = height;
  picture.bytesPerPixel = static_cast<std::int8_t>(bytesPerPixel);
  const std::size_t count = std::size_t(width) * height;
  std::vector<std::uint8_t> pixel(static_cast<std::size_t>(bytesPerPixel));
  for (std::size_t done = 0; done < count;) {
    const std::size_t maxRun = content == Content::Noise ? 1 : content == Content::ShortRuns ? 12 : 400;
    const std::size_t run = std::min<std::size_t>(count - done, 1 + generator.Next() * (maxRun - 1) / 255);
    for (std::uint8_t& byte : pixel) byte = generator.Next();
    for (std::size_t i = 0; i < run; ++i) picture.pixels.insert(picture.pixels.end(), pixel.begin(), pixel.end());
    done += run;
  }
  return picture;
}


// The first `kept` bytes of the file and its footer put back: cut inside the pixel data, the reader takes
// the footer for pixel data and meets the end of the file inside it.
Bytes CutKeepingFooter(const Bytes& file, std::size_t kept) {
  Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(kept));
  cut.insert(cut.end(), file.end() - TGA_FOOTER_SIZE, file.end());
  return cut;
}

class GeneratedSet {
 public:
  GeneratedSet(Report& report, fs::path scratch) : report_(report), scratch_(std::move(scratch)) {}

  void Add(const std::string& name, const Bytes& bytes) {
    const fs::path path = scratch_ / (name + ".tga");
    if (!WriteBytesToFile(path.string(), bytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      std::exit(2);
    }
    ReportFile(report_, "generated/" + name, path);
    fs::remove(path);
  }

 private:
  Report& report_;
  fs::path scratch_;
};

void ReportGenerated(Report& report, const fs::path& scratch) {
  GeneratedSet set(report, scratch);
  Generator generator;
  struct Size {
    std::uint16_t width, height;
  };
  // Odd widths, single rows and columns, empty images, and rows wide enough for long strided runs.
  constexpr Size SIZES[] = {{1, 1}, {7, 3}, {1, 9}, {33, 5}, {129, 4}, {300, 7}, {1001, 3}, {0, 4}, {5, 0}};
  constexpr Content CONTENTS[] = {Content::Noise, Content::ShortRuns, Content::LongRuns};
  for (const int depth : {1, 3, 4}) {
    for (const Size size : SIZES) {
      for (const Content content : CONTENTS) {
        const TgaPicture picture = MakePicture(generator, size.width, size.height, depth, content);
        for (const bool runLength : {false, true}) {
          const std::string name = std::to_string(depth * 8) + (runLength ? "-rle-" : "-raw-") +
                                   std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                   std::to_string(static_cast<int>(content));
          const Bytes file = EncodeTga(picture, runLength);
          set.Add(name, file);
          // Small files are cut at every byte of their pixel data, larger ones at a few places.
          const std::size_t data = file.size() - TGA_HEADER_SIZE - TGA_FOOTER_SIZE;
          const std::size_t step = data <= 64 ? 1 : data / 7 + 1;
          for (std::size_t kept = 0; kept < data; kept += step) {
            set.Add(name + "-cut" + std::to_string(kept), CutKeepingFooter(file, TGA_HEADER_SIZE + kept));
          }
        }
      }
    }
  }

  // Header fields edited in place: every depth class (accepted ones read as 1, 3 or 4 bytes, the rest
  // refused, 255 as a negative depth), image types, an image ID and a colour map to skip, and a colour map
  // that runs past the end of the file.
  const TgaPicture base = MakePicture(generator, 6, 5, 4, Content::ShortRuns);
  for (const bool runLength : {false, true}) {
    const Bytes file = EncodeTga(base, runLength);
    const std::string kind = runLength ? "rle" : "raw";
    for (const int depth : {0, 1, 7, 8, 15, 16, 23, 24, 31, 32, 39, 40, 64, 128, 255}) {
      Bytes edited = file;
      edited[16] = static_cast<std::uint8_t>(depth);
      set.Add(kind + "-depth" + std::to_string(depth), edited);
    }
    for (const int type : {0, 1, 2, 3, 4, 9, 10, 11, 200}) {
      Bytes edited = file;
      edited[2] = static_cast<std::uint8_t>(type);
      set.Add(kind + "-type" + std::to_string(type), edited);
    }
    Bytes skipped = file;
    skipped[0] = 5;       // image ID length
    skipped[1] = 1;       // a colour map of
    skipped[5] = 3;       // three entries
    skipped[7] = 15;      // of 15 bits, two bytes each
    set.Add(kind + "-id-and-map", skipped);
    Bytes longMap = file;
    longMap[1] = 1;
    longMap[5] = 0xFF;
    longMap[6] = 0xFF;
    longMap[7] = 32;
    set.Add(kind + "-map-past-end", longMap);
    Bytes noFooter = file;
    noFooter[noFooter.size() - 2] = '!';
    set.Add(kind + "-no-footer", noFooter);
  }
  // Files shorter than a header: only a footer, or a few header bytes before it.
  const Bytes whole = EncodeTga(base, true);
  for (const std::size_t kept : {std::size_t(0), std::size_t(3), std::size_t(17)}) {
    set.Add("header-cut" + std::to_string(kept), CutKeepingFooter(whole, kept));
  }
}

// The operations on depths the reader never returns, and the red/blue swap on counts up to several steps
// of its vector paths.
// Files of the kinds only the general reader decodes: 15- and 16-bit true colour, grey and alpha, colour maps
// of each entry size with 8- and 16-bit indices and a first index, every origin, with and without a footer
// (and without its zero), raw and run-length; their bytes are the generator's, so cuts and odd packets come too.
void ReportGeneratedGeneral(Report& report, const fs::path& scratch) {
  GeneratedSet set(report, scratch);
  Generator generator;
  const auto noise = [&](std::size_t count) {
    Bytes bytes(count);
    for (std::uint8_t& byte : bytes) byte = generator.Next();
    return bytes;
  };
  struct Kind {
    const char* name;
    std::uint8_t type, depth, mapBits;
  };
  constexpr Kind KINDS[] = {{"true15", 2, 15, 0}, {"true16", 2, 16, 0}, {"grey16", 3, 16, 0},
                            {"map8-15", 1, 8, 15}, {"map8-24", 1, 8, 24}, {"map16-32", 1, 16, 32},
                            {"map8-16", 1, 8, 16}};
  constexpr TgaFooter FOOTERS[] = {TgaFooter::NONE, TgaFooter::FULL, TgaFooter::FULL_WITHOUT_ZERO};
  for (const Kind& kind : KINDS) {
    for (const bool runLength : {false, true}) {
      for (const std::uint8_t descriptor : {0x00, 0x10, 0x20, 0x30}) {
        const std::uint16_t width = 37, height = 5;
        const std::uint16_t mapLength = kind.mapBits ? 200 : 0;
        const std::size_t mapBytes = std::size_t(mapLength) * ((kind.mapBits + 7) / 8);
        const std::size_t pixelBytes = std::size_t(width) * height * ((kind.depth + 7) / 8);
        Bytes body = noise(mapBytes + (runLength ? pixelBytes / 2 : pixelBytes));
        const TgaFields fields{.imageType = std::uint8_t(kind.type + (runLength ? 8 : 0)), .width = width,
                               .height = height, .depth = kind.depth, .colourMapType = std::uint8_t(kind.mapBits ? 1 : 0),
                               .colourMapLength = mapLength, .colourMapEntryBits = kind.mapBits,
                               .colourMapFirst = std::uint16_t(kind.mapBits ? 20 : 0), .descriptor = descriptor};
        const TgaFooter footer = FOOTERS[(descriptor >> 4) % 3];
        set.Add(std::string("general-") + kind.name + (runLength ? "-rle-" : "-raw-") + std::to_string(descriptor >> 4),
                MakeTgaFile(fields, body, footer));
      }
    }
  }
}

void ReportDirectOps(Report& report) {
  Generator generator;
  for (const int depth : {1, 2, 3, 4, 5}) {
    const std::uint16_t width = 11, height = 3;
    Bytes pixels(PixelBufferSize(width, height, depth));
    for (std::uint8_t& byte : pixels) byte = generator.Next();
    ReportPixelOps(report, "direct/depth" + std::to_string(depth), pixels.data(), width, height,
                   static_cast<std::int8_t>(depth));
  }
  for (const int depth : {3, 4}) {
    for (std::size_t count = 0; count <= 170; ++count) {
      Bytes pixels(count * depth + 8);
      for (std::uint8_t& byte : pixels) byte = generator.Next();
      // Copied first, into a buffer whose bytes past the pixels must stay as they are.
      Bytes copy(pixels.size(), 0xA5);
      morvane::detail::CopySwappingRedBlue(copy.data(), pixels.data(), count, depth);
      morvane::detail::SwapRedBlue(pixels.data(), count, depth);
      const std::string name = "direct/swap" + std::to_string(depth) + "-" + std::to_string(count);
      report.Line(name, "swapped", static_cast<std::uint16_t>(count), 1, depth, pixels.data(), pixels.size());
      report.Line(name, "copied", static_cast<std::uint16_t>(count), 1, depth, copy.data(), copy.size());
    }
  }
}

// The writer's files of generated pictures, raw and run-length, given top first and bottom first with
// padded rows: the same bytes on every target, and the same by path as in memory.
void ReportWrittenFiles(Report& report, const fs::path& scratch) {
  Generator generator;
  int index = 0;
  for (const int channels : {1, 2, 3, 4}) {
    for (const Content content : {Content::Noise, Content::ShortRuns, Content::LongRuns}) {
      const TgaPicture picture = MakePicture(generator, 131, 5, channels, content);
      const std::size_t rowBytes = std::size_t(picture.width) * channels;
      for (const bool runLength : {false, true}) {
        for (const morvane::TgaRowOrder order : {morvane::TgaRowOrder::TopFirst, morvane::TgaRowOrder::BottomFirst}) {
          const std::size_t stride = rowBytes + 3;
          Bytes laid(stride * picture.height);
          for (std::size_t row = 0; row < picture.height; ++row) {
            const std::size_t from = order == morvane::TgaRowOrder::TopFirst ? row : picture.height - 1 - row;
            std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(from * rowBytes), rowBytes,
                        laid.begin() + static_cast<std::ptrdiff_t>(row * stride));
          }
          const morvane::TgaPixels pixels{laid.data(), picture.width, picture.height,
                                          static_cast<std::uint8_t>(channels), stride, order};
          const std::string name = "written-" + std::to_string(index++) + (runLength ? "-rle" : "-raw");
          Bytes file;
          if (morvane::WriteTga(file, pixels, morvane::TgaWriteOptions{runLength}) != morvane::TgaWriteStatus::Ok) {
            report.Disagreement(name, "WriteTga to memory failed");
            continue;
          }
          report.Line(name, "written", picture.width, picture.height, channels, file.data(), file.size());
          const fs::path path = scratch / (name + ".tga");
          // Written twice by path: the second replaces the first.
          for (int time = 0; time < 2; ++time) {
            if (morvane::WriteTga(path.string().c_str(), pixels, morvane::TgaWriteOptions{runLength}) !=
                    morvane::TgaWriteStatus::Ok ||
                ReadFileBytes(path) != file) {
              report.Disagreement(name, "WriteTga by path differs from WriteTga to memory");
            }
          }
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPORT SCRATCH_FOLDER [FIXTURE_FOLDER...]\n", argc > 0 ? argv[0] : "image_digest");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 2;
  }
  Report report(out);
  fs::create_directories(argv[2]);
  for (int i = 3; i < argc; ++i) ReportFolder(report, argv[i]);
  ReportGenerated(report, argv[2]);
  ReportGeneratedGeneral(report, argv[2]);
  ReportDirectOps(report);
  ReportWrittenFiles(report, argv[2]);
  return std::fclose(out) == 0 && report.Agreed() ? 0 : 2;
}
