// The writer against stb_image_write (stbi_write_tga_to_func, run-length on for run-length files) and a bare
// fwrite of the same bytes: 2048 x 2048 photographs, 24 and 32 bit, raw and run-length, to memory and to a
// file, and the decoded pixels of the shared corpora re-encoded. Default allocator settings; the output
// vectors are held from round to round, as a program that writes many textures holds them.

#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/tga_files.h"
#include "image/tga.h"
#include "tests/support/tga_format.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int ROUNDS = 15;
constexpr double RUN_LENGTH_SPEEDUP_GOAL = 5.0;
constexpr double RAW_OVER_FWRITE_GOAL = 1.3;

struct Image {
  std::string name;
  morvane::TgaPixels pixels;
};

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

void WriteToFile(void* context, void* data, int size) {
  std::fwrite(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(context));
}

bool StbToMemory(const morvane::TgaPixels& p, bool runLength, Bytes& out) {
  out.clear();
  stbi_write_tga_with_rle = runLength ? 1 : 0;
  return stbi_write_tga_to_func(AppendBytes, &out, p.width, p.height, p.channels, p.data) != 0;
}

bool StbToFile(const morvane::TgaPixels& p, bool runLength, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  stbi_write_tga_with_rle = runLength ? 1 : 0;
  const bool ok = stbi_write_tga_to_func(WriteToFile, file, p.width, p.height, p.channels, p.data) != 0;
  return std::fclose(file) == 0 && ok;
}

bool BareFwrite(const Bytes& bytes, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

struct Row {
  std::vector<double> oursMemory, stbMemory, oursFile, stbFile, fwriteFile;
  std::size_t oursPackets = 0;
  std::size_t stbPackets = 0;
};

Row Measure(const morvane::TgaPixels& pixels, bool runLength, const std::string& folder) {
  Row row;
  Bytes ours;
  Bytes theirs;
  const std::string oursPath = folder + "/ours.tga";
  const std::string stbPath = folder + "/stb.tga";
  const std::string barePath = folder + "/bare.tga";
  const morvane::TgaWriteOptions options{runLength};
  for (int round = 0; round < ROUNDS; ++round) {
    row.oursMemory.push_back(TimeSeconds([&] {
      ours.clear();
      morvane::WriteTga(ours, pixels, options);
    }));
    row.stbMemory.push_back(TimeSeconds([&] { StbToMemory(pixels, runLength, theirs); }));
    // Each writes a file where there is none, in the same folder: replacing one would add the cost of
    // freeing the old one's pages to whichever is timed. The three take turns at going first after the
    // removals, so none always gets the pages they freed. WriteTga's time includes creating its temporary
    // file and renaming it over the path, which the bare fwrite does not do.
    for (const std::string* path : {&oursPath, &stbPath, &barePath}) fs::remove(*path);
    for (int turn = 0; turn < 3; ++turn) {
      switch ((round + turn) % 3) {
        case 0: row.oursFile.push_back(TimeSeconds([&] { morvane::WriteTga(oursPath.c_str(), pixels, options); })); break;
        case 1: row.stbFile.push_back(TimeSeconds([&] { StbToFile(pixels, runLength, stbPath); })); break;
        default: row.fwriteFile.push_back(TimeSeconds([&] { BareFwrite(ours, barePath); })); break;
      }
    }
  }
  // stb_image_write writes the same header and no footer.
  row.oursPackets = ours.size() - TGA_HEADER_SIZE - TGA_FOOTER_SIZE;
  row.stbPackets = theirs.size() - TGA_HEADER_SIZE;
  return row;
}

void PrintPhotoTable(const std::vector<Image>& images, const std::string& folder) {
  std::printf("## WriteTga against stb_image_write and a bare fwrite of the same bytes (median of %d rounds)\n\n",
              ROUNDS);
  std::printf("| picture | encoding | packet bytes ours / stb | memory ours | memory stb | stb / ours | file ours | "
              "file stb | stb / ours | fwrite of ours | ours / fwrite | goal |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  for (const Image& image : images) {
    for (const bool runLength : {false, true}) {
      const Row row = Measure(image.pixels, runLength, folder);
      const double memorySpeedup = Median(Quotients(row.stbMemory, row.oursMemory));
      const double fileSpeedup = Median(Quotients(row.stbFile, row.oursFile));
      const double overFwrite = Median(Quotients(row.oursFile, row.fwriteFile));
      const bool sizeOk = row.oursPackets <= row.stbPackets;
      // Run-length: the encoding against stb's (to a file, the kernel's share of the time is the same for
      // both); raw: the file against a bare fwrite of the same bytes.
      const bool pass =
          sizeOk && (runLength ? memorySpeedup >= RUN_LENGTH_SPEEDUP_GOAL : overFwrite <= RAW_OVER_FWRITE_GOAL);
      std::printf("| %s | %s | %zu / %zu | %.2f ms | %.2f ms | %.1fx | %.2f ms | %.2f ms | %.1fx | %.2f ms | %.2fx | "
                  "%s (%s) |\n",
                  image.name.c_str(), runLength ? "run-length" : "raw", row.oursPackets, row.stbPackets,
                  Median(row.oursMemory) * 1e3, Median(row.stbMemory) * 1e3, memorySpeedup,
                  Median(row.oursFile) * 1e3, Median(row.stbFile) * 1e3, fileSpeedup, Median(row.fwriteFile) * 1e3,
                  overFwrite, PassMark(pass),
                  runLength ? ">= 5x stb in memory, no larger" : "<= 1.3x fwrite, no larger");
    }
  }
}

// Every file of the shared corpora the general reader takes, decoded and encoded again by both writers.
void PrintCorpusTable() {
  std::vector<morvane::TgaImage> decoded;
  for (const char* corpus : {"tga-suite", "tga-corpus"}) {
    const fs::path root = fs::path(MORVANE_SHARED_FIXTURES) / corpus;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it); it.increment(error)) {
      if (!it->is_regular_file() || it->path().extension() != ".tga") continue;
      morvane::TgaImage image = morvane::ReadTga(it->path().c_str());
      const std::uint64_t pixels = std::uint64_t(image.info.width) * image.info.height;
      // Hostile headers claim gigabytes of zeros: not pictures anyone writes.
      if (image.info.status == morvane::TgaStatus::Ok && pixels > 0) decoded.push_back(std::move(image));
    }
  }
  if (decoded.empty()) {
    std::printf("\nShared corpora not found under %s: not measured\n", MORVANE_SHARED_FIXTURES);
    return;
  }
  std::printf("\n## The shared corpora's %zu readable files, decoded, written again (total of one pass, median of %d)"
              "\n\n", decoded.size(), ROUNDS);
  std::printf("| encoding | packet bytes ours / stb | files where ours is larger | memory ours | memory stb | "
              "stb / ours | goal |\n|---|---:|---:|---:|---:|---:|---|\n");
  for (const bool runLength : {false, true}) {
    std::vector<double> ours;
    std::vector<double> theirs;
    std::size_t oursBytes = 0;
    std::size_t stbBytes = 0;
    int larger = 0;
    Bytes oursOut;
    Bytes stbOut;
    for (int round = 0; round < ROUNDS; ++round) {
      double oursTime = 0;
      double stbTime = 0;
      for (const morvane::TgaImage& image : decoded) {
        const morvane::TgaPixels pixels{image.pixels.get(), image.info.width, image.info.height, image.info.channels,
                                        std::size_t(image.info.width) * image.info.channels,
                                        morvane::TgaRowOrder::TopFirst};
        oursTime += TimeSeconds([&] {
          oursOut.clear();
          morvane::WriteTga(oursOut, pixels, {runLength});
        });
        stbTime += TimeSeconds([&] { StbToMemory(pixels, runLength, stbOut); });
        if (round == 0) {
          const std::size_t o = oursOut.size() - TGA_HEADER_SIZE - TGA_FOOTER_SIZE;
          const std::size_t s = stbOut.size() - TGA_HEADER_SIZE;
          oursBytes += o;
          stbBytes += s;
          larger += o > s ? 1 : 0;
        }
      }
      ours.push_back(oursTime);
      theirs.push_back(stbTime);
    }
    const double speedup = Median(Quotients(theirs, ours));
    const bool pass = larger == 0 && (!runLength || speedup >= RUN_LENGTH_SPEEDUP_GOAL);
    std::printf("| %s | %zu / %zu | %d | %.2f ms | %.2f ms | %.1fx | %s |\n", runLength ? "run-length" : "raw",
                oursBytes, stbBytes, larger, Median(ours) * 1e3, Median(theirs) * 1e3, speedup, PassMark(pass));
  }
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "morvane-writer-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  std::vector<TgaPicture> photos;
  std::vector<Image> images;
  for (const int depth : {3, 4}) photos.push_back(MakePhotoPicture(2048, 2048, depth, 23));
  for (const TgaPicture& photo : photos) {
    images.push_back({"photo 2048x2048 " + std::to_string(8 * photo.bytesPerPixel) + "-bit",
                      {photo.pixels.data(), photo.width, photo.height, static_cast<std::uint8_t>(photo.bytesPerPixel),
                       std::size_t(photo.width) * photo.bytesPerPixel, morvane::TgaRowOrder::TopFirst}});
  }
  PrintPhotoTable(images, folder);
  PrintCorpusTable();
  std::printf("\nstb_image_write writes no footer: sizes compare pixel data (packets), the files without header and "
              "footer. Missed goals are reported, not failed: timings on a shared machine vary.\n");
  std::fflush(stdout);
  fs::remove_all(folder);
  return 0;
}
