// `morvane-tga convert`: any TGA file the general reader takes, rewritten by the writer.

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/messages.h"
#include "image/tga.h"
#include "image/tga_read_counted.h"
#include "image/tga_write.h"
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

// A count of pixels: decimal digits only, at most 2^64 - 1.
bool ParsePixels(const char* text, std::uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

// Why OUT was not written, for the message.
const char* WriteFailure(TgaWriteStatus status, int error) {
  if (status != TgaWriteStatus::CannotWrite) return TgaWriteStatusText(status);
  if (error == EEXIST) return "not a regular file, so not replaced";
  return std::strerror(error);
}

}  // namespace

int Convert(std::span<char* const> arguments) {
  TgaWriteOptions options;
  std::uint64_t maxPixels = CONVERT_MAX_PIXELS;
  bool force = false;
  const char* badLimit = nullptr;
  std::vector<const char*> files;
  const auto option = [&](const char* argument, const char* next) {
    if (std::strcmp(argument, "--raw") == 0 || std::strcmp(argument, "--rle") == 0) {
      options.runLength = std::strcmp(argument, "--rle") == 0;
      return 1;
    }
    if (std::strcmp(argument, "--force") == 0) {
      force = true;
      return 1;
    }
    constexpr char LIMIT[] = "--max-pixels";
    if (std::strcmp(argument, LIMIT) == 0) {
      if (!ParsePixels(next, maxPixels)) badLimit = next != nullptr ? next : "";
      return next != nullptr ? 2 : 1;
    }
    if (std::strncmp(argument, LIMIT, sizeof LIMIT - 1) == 0 && argument[sizeof LIMIT - 1] == '=') {
      if (!ParsePixels(argument + sizeof LIMIT, maxPixels)) badLimit = argument + sizeof LIMIT;
      return 1;
    }
    return 0;
  };
  if (const char* unknown = SplitArgumentsWithValues(arguments, option, files)) {
    return UsageError("unknown option for convert", unknown);
  }
  if (badLimit != nullptr) return UsageError("--max-pixels needs a whole number of pixels, not", badLimit);
  if (files.size() != 2) return UsageError("convert needs IN and OUT");
  const char* in = files[0];
  const char* out = files[1];
  // The names as messages print them, control characters escaped.
  const std::string inName = TextName(in);
  const std::string outName = TextName(out);
  if (SameFile(in, out)) {
    std::fprintf(stderr, "morvane-tga: %s: is the input file, not written over\n", outName.c_str());
    return EXIT_FILE_ERROR;
  }
  // A signal that ends the program while it writes removes the temporary first.
  detail::RemoveWriteTemporariesOnSignals();
  TgaOptions readOptions;
  readOptions.maxPixels = maxPixels;
  // Undeclared alpha is read as the reader shows it (0 throughout becomes 255, anything else as stored): the
  // file written declares its alpha, so stored zeros would make the picture invisible.
  std::uint64_t supplied = 0;
  const TgaImage image = detail::ReadTgaCounted(in, readOptions, supplied);
  const TgaStatus status = image.info.status;
  const std::uint64_t claimed = std::uint64_t(image.info.width) * image.info.height;
  if (status == TgaStatus::TooLarge) {
    std::fprintf(stderr, "morvane-tga: %s: %u x %u is %" PRIu64 " pixels, more than --max-pixels %" PRIu64 "\n", inName.c_str(),
                 image.info.width, image.info.height, claimed, maxPixels);
    return EXIT_FILE_ERROR;
  }
  if (status != TgaStatus::Ok && status != TgaStatus::Truncated) {
    // In the system's words where the file cannot be opened: missing, not allowed, a folder.
    std::fprintf(stderr, "morvane-tga: %s: %s\n", inName.c_str(),
                 ReadFailure(image.info, OpenError(image.info, in)).c_str());
    return EXIT_FILE_ERROR;
  }
  if (NeedsForce(status == TgaStatus::Truncated, supplied, claimed) && !force) {
    std::fprintf(stderr,
                 "morvane-tga: %s: the file holds %" PRIu64 " of the %" PRIu64
                 " pixels it claims, less than half; --force converts it, the pixels it lacks black\n",
                 inName.c_str(), supplied, claimed);
    return EXIT_FILE_ERROR;
  }
  if (status == TgaStatus::Truncated) {
    std::fprintf(stderr, "morvane-tga: %s: warning: %s\n", inName.c_str(), TgaStatusText(status));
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
      std::fprintf(stderr, "morvane-tga: %s: %s\n", outName.c_str(), TgaWriteStatusText(TgaWriteStatus::OutOfMemory));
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
    std::fprintf(stderr, "morvane-tga: %s: %s\n", outName.c_str(), WriteFailure(written, errno));
    return EXIT_FILE_ERROR;
  }
  return EXIT_DONE;
}

}  // namespace morvane::cli
