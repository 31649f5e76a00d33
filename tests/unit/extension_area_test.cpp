// The one presence check of the extension area, which the metadata reader and the alpha kind share: the
// attribute type read only from an area the footer points to, whole before the footer, of size 495 or more.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "image/tga_areas.h"
#include "image/tga_header.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 40 bytes of anything, then an area of `size` (its attribute type 4) at `areaAt`, then the footer pointing
// to `pointer` (with the signature's zero when `zero`); `cut` bytes of the area taken off its end.
Bytes File(std::uint16_t size, std::uint32_t pointer, bool zero = true, std::size_t cut = 0) {
  Bytes file(40, 0x11);
  Bytes area(495, 0);
  area[0] = static_cast<std::uint8_t>(size), area[1] = static_cast<std::uint8_t>(size >> 8);
  area[494] = 4;
  file.insert(file.end(), area.begin(), area.end() - static_cast<std::ptrdiff_t>(cut));
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(pointer >> (8 * i)));
  file.insert(file.end(), 4, 0);
  const char signature[] = "TRUEVISION-XFILE.";
  file.insert(file.end(), signature, signature + (zero ? 18 : 17));
  return file;
}

std::optional<std::uint8_t> AttributeType(const Bytes& file) {
  const std::size_t tail = std::min<std::size_t>(file.size(), morvane::detail::TGA_FOOTER_SIZE);
  const std::span<const std::uint8_t> last(file.data() + file.size() - tail, tail);
  const auto places = morvane::detail::FooterPlaces(last, file.size(), morvane::detail::FindTgaFooter(last));
  const auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) -> std::size_t {
    if (offset >= file.size()) return 0;
    const std::size_t got = std::min<std::size_t>(count, file.size() - offset);
    std::memcpy(out, file.data() + offset, got);
    return got;
  };
  return morvane::detail::ReadExtensionAttributeType(places, read);
}

TEST(ExtensionArea, AttributeTypeOnlyFromAWholeAreaBeforeTheFooter) {
  EXPECT_EQ(AttributeType(File(495, 40)), 4);
  EXPECT_EQ(AttributeType(File(495, 40, false)), 4) << "a footer without its zero";
  EXPECT_EQ(AttributeType(File(600, 40)), 4) << "a longer area";
  EXPECT_EQ(AttributeType(File(494, 40)), std::nullopt) << "size below 495";
  EXPECT_EQ(AttributeType(File(495, 0)), std::nullopt) << "no area";
  EXPECT_EQ(AttributeType(File(495, 41)), std::nullopt) << "its last byte is the footer's first";
  EXPECT_EQ(AttributeType(File(495, 40, true, 1)), std::nullopt) << "cut by the footer";
  EXPECT_EQ(AttributeType(File(495, 0xFFFFFFF0u)), std::nullopt) << "past the file";
  Bytes noFooter = File(495, 40);
  noFooter.resize(noFooter.size() - 18);
  EXPECT_EQ(AttributeType(noFooter), std::nullopt) << "no footer";
}

}  // namespace
