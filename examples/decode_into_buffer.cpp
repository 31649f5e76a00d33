// Decodes a texture straight into memory the program owns, as it would into a mapped GPU upload buffer:
// here a slot of a texture atlas, rows a whole atlas row apart. The header first, for the size, then the
// pixels into place; ReadTgaInto writes each row's bytes and nothing between rows.
#include <morvane/image/tga.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_into_buffer FILE.tga\n");
    return 2;
  }
  // A 64 x 64 RGBA atlas, bottom row first as glTexImage2D takes it; the texture goes at (8, 4).
  const std::size_t atlasSize = 64, atlasStride = atlasSize * 4, atlasX = 8, atlasY = 4;
  std::vector<std::uint8_t> atlas(atlasSize * atlasStride);
  const morvane::TgaOptions options{morvane::TgaRowOrder::BottomFirst, atlasSize * atlasSize};  // refuse larger

  const morvane::TgaInfo info = morvane::ReadTgaHeader(argv[1], options);
  if (info.status != morvane::TgaStatus::Ok && info.status != morvane::TgaStatus::Truncated) {
    std::fprintf(stderr, "%s: %s\n", argv[1], morvane::TgaStatusText(info.status));
    return 1;
  }
  if (info.channels != 4 || atlasX + info.width > atlasSize || atlasY + info.height > atlasSize) {
    std::fprintf(stderr, "%s: %u x %u, %u channels: not an RGBA texture that fits the atlas\n", argv[1],
                 unsigned(info.width), unsigned(info.height), unsigned(info.channels));
    return 1;
  }
  // The slot is sized for what the header said: a file replaced meanwhile by one of other sizes is Changed,
  // and then nothing is written.
  std::uint8_t* slot = atlas.data() + atlasY * atlasStride + atlasX * 4;
  const morvane::TgaStatus status = morvane::ReadTgaInto(argv[1], info, slot, atlasStride, options);
  if (status != morvane::TgaStatus::Ok && status != morvane::TgaStatus::Truncated) {
    std::fprintf(stderr, "%s: %s\n", argv[1], morvane::TgaStatusText(status));
    return 1;
  }
  std::printf("%s: %u x %u at (%zu, %zu), bottom-left pixel %u %u %u %u\n", argv[1], unsigned(info.width),
              unsigned(info.height), atlasX, atlasY, unsigned(slot[0]), unsigned(slot[1]), unsigned(slot[2]),
              unsigned(slot[3]));
  return 0;
}
