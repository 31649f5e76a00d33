// `morvane-tga convert`: any TGA file the general reader takes, rewritten by the writer.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cli/commands.h"
#include "image/tga.h"
#include "image/uninitialized_array.h"

namespace morvane::cli {

namespace {

// True when `out` names the file `in` names (the same device and inode: links and other spellings of the
// path included).
bool SameFile(const char* in, const char* out) {
  struct stat inStatus {};
  struct stat outStatus {};
  if (::stat(in, &inStatus) != 0 || ::stat(out, &outStatus) != 0) return false;
  return inStatus.st_dev == outStatus.st_dev && inStatus.st_ino == outStatus.st_ino;
}

// The viewer shows no 16-bit pixels: grey and alpha become RGBA of the same grey. Null when memory is short.
std::unique_ptr<std::uint8_t[]> GreyAlphaToRgba(const std::uint8_t* pixels, std::size_t count) {
  std::unique_ptr<std::uint8_t[]> rgba;
  try {
    // Every byte is written below: no clearing first.
    rgba = detail::MakeUninitializedArray<std::uint8_t>(count * 4);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (std::size_t i = 0; i < count; ++i) {
    rgba[4 * i + 0] = rgba[4 * i + 1] = rgba[4 * i + 2] = pixels[2 * i];
    rgba[4 * i + 3] = pixels[2 * i + 1];
  }
  return rgba;
}

}  // namespace

int Convert(std::span<char* const> arguments) {
  TgaWriteOptions options;
  std::vector<const char*> files;
  const auto option = [&](const char* argument) {
    const bool raw = std::strcmp(argument, "--raw") == 0;
    if (!raw && std::strcmp(argument, "--rle") != 0) return false;
    options.runLength = !raw;
    return true;
  };
  if (const char* unknown = SplitArguments(arguments, option, files)) {
    return UsageError("unknown option for convert", unknown);
  }
  if (files.size() != 2) return UsageError("convert needs IN and OUT");
  const char* in = files[0];
  const char* out = files[1];
  if (SameFile(in, out)) {
    std::fprintf(stderr, "morvane-tga: %s: is the input file, not written over\n", out);
    return EXIT_FILE_ERROR;
  }
  const TgaImage image = ReadTga(in);
  const TgaStatus status = image.info.status;
  if (status != TgaStatus::Ok && status != TgaStatus::Truncated) {
    std::fprintf(stderr, "morvane-tga: %s: %s\n", in, TgaStatusText(status));
    return EXIT_FILE_ERROR;
  }
  if (status == TgaStatus::Truncated) {
    std::fprintf(stderr, "morvane-tga: %s: warning: %s\n", in, TgaStatusText(status));
  }
  TgaPixels pixels;
  pixels.data = image.pixels.get();
  pixels.width = image.info.width;
  pixels.height = image.info.height;
  pixels.channels = image.info.channels;
  pixels.rowOrder = TgaRowOrder::TopFirst;
  std::unique_ptr<std::uint8_t[]> rgba;
  if (pixels.channels == 2) {
    rgba = GreyAlphaToRgba(pixels.data, std::size_t(pixels.width) * pixels.height);
    if (!rgba) {
      std::fprintf(stderr, "morvane-tga: %s: %s\n", out, TgaWriteStatusText(TgaWriteStatus::OutOfMemory));
      return EXIT_FILE_ERROR;
    }
    pixels.data = rgba.get();
    pixels.channels = 4;
  }
  pixels.rowStride = std::size_t(pixels.width) * pixels.channels;
  // What the file says besides its pixels goes with them; the stamp is made anew from the picture written.
  const TgaMetadata metadata = ReadTgaMetadata(in);
  if (metadata.status == TgaStatus::Ok) {
    options.metadata = &metadata;
    options.postageStamp = metadata.hasPostageStamp;
  }
  const TgaWriteStatus written = WriteTga(out, pixels, options);
  if (written != TgaWriteStatus::Ok) {
    const char* why = written == TgaWriteStatus::CannotWrite ? std::strerror(errno) : TgaWriteStatusText(written);
    std::fprintf(stderr, "morvane-tga: %s: %s\n", out, why);
    return EXIT_FILE_ERROR;
  }
  return EXIT_DONE;
}

}  // namespace morvane::cli
