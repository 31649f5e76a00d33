// Compiled alone by the NoGlobalNames test: the general reader's header, then a program's own names that
// the library also has. It compiles only while the header declares none of the library's names outside
// morvane. Built with VIEWER_HEADER, which declares the viewer's global names, it must fail to compile,
// which shows that the check finds such a name.
#include "image/tga.h"
#if defined(VIEWER_HEADER)
#include "image/pixel_buffer.h"
#endif

struct PixelBuffer {
  int mine = 0;
};
struct PixelBufferDeleter {};
struct TgaImage {};
struct TgaOptions {};
struct TgaStatus {};
int AllocatePixelBuffer = 0;
int PixelBufferSize = 0;
int ReadTga = 0;
int ReadTgaHeader = 0;
int ReadTgaInto = 0;
int LibraryVersion = 0;

int main() {
  const morvane::TgaImage image = morvane::ReadTga("missing.tga", morvane::TgaOptions{});
  const PixelBuffer own{1};
  return own.mine + (image.pixels ? 1 : 0) + AllocatePixelBuffer + PixelBufferSize + ReadTga;
}
