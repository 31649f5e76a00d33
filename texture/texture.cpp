#include "texture/texture.h"

#include "image/tga_reader.h"

LoadedImage CurrentImage;
GLuint TextureName = 0;

namespace {

void SetTextureParameters(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

}  // namespace

std::uint8_t* LoadTextureFile(const char* path, const GLuint& textureName) {
  CurrentImage.pixels =
      ReadTgaImage(path, CurrentImage.width, CurrentImage.height, CurrentImage.bytesPerPixel);
  if (!CurrentImage.pixels) return nullptr;

  const bool strip = CurrentImage.width == 1 || CurrentImage.height == 1;
  const GLenum target = strip ? GL_TEXTURE_1D : GL_TEXTURE_2D;
  glBindTexture(target, textureName);
  SetTextureParameters(target);
  if (strip) {
    // Every frame uploads to the 2D target; left with its mipmap minifying filter it would be
    // incomplete and draw plain white, so it gets the same filtering and wrapping.
    glBindTexture(GL_TEXTURE_2D, textureName);
    SetTextureParameters(GL_TEXTURE_2D);
  }
  return CurrentImage.pixels.get();
}
