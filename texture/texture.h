#pragma once

// The one image the viewer shows and the GL texture state prepared for it.

#include "texture/gl_platform.h"

#include <cstdint>

#include "image/pixel_buffer.h"

// The loaded image: its size and depth as the reader gave them, and its pixels (none when refused).
struct LoadedImage {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::int8_t bytesPerPixel = 0;
  PixelBuffer pixels;
};

// The image being shown, held for the whole run; written by LoadTextureFile, read by every frame.
extern LoadedImage CurrentImage;

// The texture name all texture state goes to: 0, GL's default texture objects. Never changed.
extern GLuint TextureName;

// Reads `path` into CurrentImage, binds `textureName` on the target that suits its shape (1D for a
// width or height of 1, else 2D) and sets linear filtering and repeat wrapping there and on the 2D
// target the frame upload fills. Returns CurrentImage's pixels, which CurrentImage keeps owning, or
// none when the file is refused; then no GL call is made.
// Precondition: a GL context is current, unless the file is refused.
std::uint8_t* LoadTextureFile(const char* path, const GLuint& textureName);
