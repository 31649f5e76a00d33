// What a file says besides its pixels, and its postage stamp: the footer and header rules of the general
// reader (tga_header.h), the areas the footer points to (tga_areas.h), the stamp decoded through the general
// reader's pipeline.

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "image/tga.h"
#include "image/tga_areas.h"
#include "image/tga_file.h"
#include "image/tga_general_decode.h"
#include "image/tga_header.h"
#include "image/tga_layout.h"

namespace morvane {

namespace {

using detail::GeneralTgaFile;
using detail::TgaFooterPlaces;

// The most bytes of the file's start the areas need: the header and the longest image ID.
constexpr std::size_t HEAD_BYTES = detail::TGA_HEADER_SIZE + 255;
// The file's end is read this far back: the footer, and as a rule the extension area and a short developer
// area, which writers put just before it.
constexpr std::size_t TAIL_BYTES = 1024;

// A file opened by path, read at its start and its end once, each in one read; the areas are taken from
// those reads where they lie in them, so most files need no more.
class PathBytes {
 public:
  explicit PathBytes(detail::TgaFile& file) : file_(file) {
    const std::uint64_t size = file.Size();
    tailBytes_ = static_cast<std::size_t>(std::min<std::uint64_t>(size, TAIL_BYTES));
    tailStart_ = size - tailBytes_;
    tailBytes_ = file.ReadAt(tailStart_, tail_.data(), tailBytes_);
    headBytes_ = file.ReadAt(0, head_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size, HEAD_BYTES)));
  }

  std::span<const std::uint8_t> Head() const { return {head_.data(), headBytes_}; }
  std::span<const std::uint8_t> Tail() const { return {tail_.data(), tailBytes_}; }

  std::size_t operator()(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    if (offset + count <= headBytes_) {
      std::memcpy(out, head_.data() + offset, count);
      return count;
    }
    if (offset >= tailStart_ && offset + count <= tailStart_ + tailBytes_) {
      std::memcpy(out, tail_.data() + (offset - tailStart_), count);
      return count;
    }
    return file_.ReadAt(offset, out, count);
  }

 private:
  detail::TgaFile& file_;
  std::array<std::uint8_t, HEAD_BYTES> head_;
  std::array<std::uint8_t, TAIL_BYTES> tail_;
  std::size_t headBytes_ = 0;
  std::size_t tailBytes_ = 0;
  std::uint64_t tailStart_ = 0;
};

// The general reader's verdict on the header of a file of `size` bytes whose first bytes are `head` and
// last are `tail`, and where its footer starts and points.
struct Inspected {
  GeneralTgaFile file;
  TgaFooterPlaces places;
};

Inspected Inspect(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail, std::uint64_t size,
                  const TgaOptions& options) {
  Inspected inspected;
  const std::size_t footer = detail::FindTgaFooter(tail.last(std::min(tail.size(), detail::TGA_FOOTER_SIZE)));
  inspected.file = detail::AcceptGeneralHeader(head.size() >= detail::TGA_HEADER_SIZE ? head.data() : nullptr, size,
                                               footer, options);
  inspected.places = detail::FooterPlaces(tail, size, footer);
  return inspected;
}

// The developer area's entries that lie wholly before the footer, read a few at a time.
template <detail::TgaByteReader Read>
void ReadDeveloperTags(const TgaFooterPlaces& places, Read& read, TgaMetadata& metadata) {
  const std::uint64_t offset = places.footer.developerOffset;
  if (offset == 0 || offset + detail::TGA_DEVELOPER_COUNT_BYTES > places.footerStart) return;
  std::uint8_t count[detail::TGA_DEVELOPER_COUNT_BYTES];
  if (read(offset, count, sizeof count) != sizeof count) return;
  const std::uint64_t first = offset + detail::TGA_DEVELOPER_COUNT_BYTES;
  const std::uint64_t held = (places.footerStart - first) / detail::TGA_DEVELOPER_ENTRY_BYTES;
  const auto entries = static_cast<std::size_t>(std::min<std::uint64_t>(detail::ReadUint16LE(count), held));
  metadata.developerTags.reserve(entries);
  constexpr std::size_t BATCH = 64;
  std::uint8_t batch[BATCH * detail::TGA_DEVELOPER_ENTRY_BYTES];
  for (std::size_t done = 0; done < entries;) {
    const std::size_t n = std::min(BATCH, entries - done);
    const std::size_t bytes = n * detail::TGA_DEVELOPER_ENTRY_BYTES;
    if (read(first + done * detail::TGA_DEVELOPER_ENTRY_BYTES, batch, bytes) != bytes) return;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* entry = batch + i * detail::TGA_DEVELOPER_ENTRY_BYTES;
      metadata.developerTags.push_back({detail::ReadUint16LE(entry),
                                        detail::ReadUint32LE(entry + detail::TGA_DEVELOPER_TAG_OFFSET_AT),
                                        detail::ReadUint32LE(entry + detail::TGA_DEVELOPER_TAG_SIZE_AT)});
    }
    done += n;
  }
}

template <detail::TgaByteReader Read>
TgaMetadata ReadMetadata(const Inspected& inspected, std::uint64_t size, Read& read) {
  TgaMetadata metadata;
  const GeneralTgaFile& file = inspected.file;
  // A truncated file is read as far as it goes; a file that is no TGA file has nothing more to say.
  metadata.status = file.info.status == TgaStatus::Truncated ? TgaStatus::Ok : file.info.status;
  if (metadata.status == TgaStatus::NotTga) return metadata;
  const std::uint64_t idEnd = std::min<std::uint64_t>(detail::TGA_HEADER_SIZE + file.header.idLength, size);
  metadata.imageId.resize(static_cast<std::size_t>(idEnd - detail::TGA_HEADER_SIZE));
  metadata.imageId.resize(
      read(detail::TGA_HEADER_SIZE, reinterpret_cast<std::uint8_t*>(metadata.imageId.data()), metadata.imageId.size()));
  std::uint8_t area[detail::TGA_EXTENSION_SIZE];
  if (detail::ReadExtensionArea(inspected.places, read, area)) {
    metadata.hasExtensionArea = true;
    detail::ParseExtensionArea(area, metadata);
    if (const auto stamp = detail::FindPostageStamp(area, inspected.places, read)) {
      metadata.hasPostageStamp = true;
      metadata.postageStampWidth = stamp->width;
      metadata.postageStampHeight = stamp->height;
    }
  }
  ReadDeveloperTags(inspected.places, read, metadata);
  return metadata;
}

// The stamp of the file `inspected`, read through `read`, as the image it would be: the header's kind with
// the stamp's size and raw pixels. The status is the refusal when there is none to decode.
template <detail::TgaByteReader Read>
GeneralTgaFile StampFile(const Inspected& inspected, Read& read, const TgaOptions& options) {
  GeneralTgaFile stamp = inspected.file;
  if (!stamp.Accepted()) return stamp;
  // The stamp's alpha is the image's: what the file says of it holds for both.
  detail::FindAlphaKind(stamp, inspected.places, read);
  stamp.info.status = TgaStatus::Unsupported;
  std::uint8_t area[detail::TGA_EXTENSION_SIZE];
  if (!detail::ReadExtensionArea(inspected.places, read, area)) return stamp;
  const auto place = detail::FindPostageStamp(area, inspected.places, read);
  if (!place) return stamp;
  stamp.info.status = TgaStatus::Ok;
  stamp.info.width = stamp.header.width = place->width;
  stamp.info.height = stamp.header.height = place->height;
  // Stamps are never run-length encoded, whatever the image's type.
  if (stamp.RunLength()) {
    stamp.header.imageType = static_cast<std::uint8_t>(stamp.header.imageType - detail::TGA_RUN_LENGTH);
  }
  stamp.pixelDataOffset = place->offset;
  stamp.pixelDataEnd = std::max(place->offset, inspected.places.footerStart);
  if (options.maxPixels != 0 && stamp.Pixels() > options.maxPixels) stamp.info.status = TgaStatus::TooLarge;
  return stamp;
}

// The header is judged without the pixel limit, which applies to the stamp.
TgaOptions HeaderOptions(const TgaOptions& options) {
  TgaOptions header = options;
  header.maxPixels = 0;
  return header;
}

// Opens `path`; false, with CannotOpen and the system's reason (an errno value), when it cannot.
bool OpenPath(detail::TgaFile& tga, const char* path, detail::TgaFile::Use use, TgaStatus& status, int& systemError) {
  if (tga.Open(path, use)) return true;
  status = TgaStatus::CannotOpen;
  systemError = tga.Error();
  return false;
}

}  // namespace

TgaMetadata ReadTgaMetadata(const std::uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr) size = 0;
  const std::span<const std::uint8_t> file(bytes, size);
  const Inspected inspected = Inspect(file, file.last(std::min(size, detail::TGA_FOOTER_SIZE)), size, {});
  detail::MemoryBytes read{bytes, size};
  return ReadMetadata(inspected, size, read);
}

TgaMetadata ReadTgaMetadata(const char* path) {
  detail::TgaFile tga;
  TgaMetadata metadata;
  if (!OpenPath(tga, path, detail::TgaFile::Use::HeaderOnly, metadata.status, metadata.systemError)) return metadata;
  const PathBytes read(tga);
  return ReadMetadata(Inspect(read.Head(), read.Tail(), tga.Size(), {}), tga.Size(), read);
}

TgaImage ReadTgaPostageStamp(const std::uint8_t* bytes, std::size_t size, const TgaOptions& options) {
  if (bytes == nullptr) size = 0;
  const std::span<const std::uint8_t> file(bytes, size);
  const Inspected inspected =
      Inspect(file, file.last(std::min(size, detail::TGA_FOOTER_SIZE)), size, HeaderOptions(options));
  detail::MemoryBytes read{bytes, size};
  const GeneralTgaFile stamp = StampFile(inspected, read, options);
  if (!stamp.Accepted()) return TgaImage{stamp.info, {}};
  return detail::DecodeGeneralFile(stamp, bytes, size, options);
}

TgaImage ReadTgaPostageStamp(const char* path, const TgaOptions& options) {
  detail::TgaFile tga;
  TgaImage image;
  if (!OpenPath(tga, path, detail::TgaFile::Use::Pixels, image.info.status, image.info.systemError)) return image;
  const PathBytes read(tga);
  const GeneralTgaFile stamp =
      StampFile(Inspect(read.Head(), read.Tail(), tga.Size(), HeaderOptions(options)), read, options);
  if (!stamp.Accepted()) return TgaImage{stamp.info, {}};
  return detail::DecodeGeneralFile(stamp, tga, options);
}

}  // namespace morvane
