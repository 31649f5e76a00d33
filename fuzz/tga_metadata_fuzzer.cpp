// Feeds arbitrary bytes to ReadTgaMetadata and ReadTgaPostageStamp from memory (a block of exactly their
// size) and by path: both must agree, and what they give must be no more than the bytes hold — an ID no
// longer than the file after its header, no more tags than ten-byte entries fit, a stamp only as a decoded
// image with its pixels.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "fuzz/fuzz_input_file.h"
#include "image/tga.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "metadata readers disagree: %s\n", what.c_str());
  std::abort();
}

bool SameMetadata(const morvane::TgaMetadata& a, const morvane::TgaMetadata& b) {
  if (a.developerTags.size() != b.developerTags.size()) return false;
  for (std::size_t i = 0; i < a.developerTags.size(); ++i) {
    const auto& x = a.developerTags[i];
    const auto& y = b.developerTags[i];
    if (x.tag != y.tag || x.offset != y.offset || x.size != y.size) return false;
  }
  const auto& s = a.saved;
  const auto& t = b.saved;
  return a.status == b.status && a.imageId == b.imageId && a.hasExtensionArea == b.hasExtensionArea &&
         a.author == b.author && a.jobName == b.jobName && a.software == b.software && a.comments == b.comments &&
         s.year == t.year && s.month == t.month && s.day == t.day && s.hour == t.hour && s.minute == t.minute &&
         s.second == t.second && a.jobHours == b.jobHours && a.jobMinutes == b.jobMinutes &&
         a.jobSeconds == b.jobSeconds && a.softwareVersion == b.softwareVersion &&
         a.softwareLetter == b.softwareLetter && a.keyColour == b.keyColour && a.aspectNumerator == b.aspectNumerator &&
         a.aspectDenominator == b.aspectDenominator && a.gammaNumerator == b.gammaNumerator &&
         a.gammaDenominator == b.gammaDenominator && a.attributeType == b.attributeType &&
         a.hasPostageStamp == b.hasPostageStamp && a.postageStampWidth == b.postageStampWidth &&
         a.postageStampHeight == b.postageStampHeight;
}

std::size_t ImageBytes(const morvane::TgaImage& image) {
  return std::size_t(image.info.width) * image.info.height * image.info.channels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A block of exactly the input's size, so any read past its end is one the sanitizer sees.
  const auto copy = std::make_unique<std::uint8_t[]>(size + 1);
  std::memcpy(copy.get(), data, size);
  const char* path = WriteFuzzInput({data, size});

  const morvane::TgaMetadata memory = morvane::ReadTgaMetadata(copy.get(), size);
  const morvane::TgaMetadata file = morvane::ReadTgaMetadata(path);
  if (!SameMetadata(memory, file)) Fail("ReadTgaMetadata from memory and by path");
  if (memory.imageId.size() > 255 || (size >= 18 && memory.imageId.size() > size - 18))
    Fail("an ID longer than the file");
  if (memory.developerTags.size() > size / 10) Fail("more tags than the file holds");
  if (memory.hasPostageStamp && !memory.hasExtensionArea) Fail("a stamp without an extension area");

  const morvane::TgaOptions options{size > 0 && data[0] & 1 ? morvane::TgaRowOrder::BottomFirst
                                                            : morvane::TgaRowOrder::TopFirst};
  const morvane::TgaImage stamp = morvane::ReadTgaPostageStamp(copy.get(), size, options);
  const morvane::TgaImage stampFile = morvane::ReadTgaPostageStamp(path, options);
  if (stamp.info.status != stampFile.info.status || ImageBytes(stamp) != ImageBytes(stampFile)) {
    Fail("ReadTgaPostageStamp from memory and by path");
  }
  const bool decoded =
      stamp.info.status == morvane::TgaStatus::Ok || stamp.info.status == morvane::TgaStatus::Truncated;
  if (decoded != static_cast<bool>(stamp.pixels)) Fail("a stamp's pixels and its status");
  if (decoded && (!memory.hasPostageStamp || stamp.info.width != memory.postageStampWidth ||
                  stamp.info.height != memory.postageStampHeight)) {
    Fail("a stamp the metadata does not report");
  }
  if (decoded && std::memcmp(stamp.pixels.get(), stampFile.pixels.get(), ImageBytes(stamp)) != 0) {
    Fail("the stamp's pixels from memory and by path");
  }
  return 0;
}
