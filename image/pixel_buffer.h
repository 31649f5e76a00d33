#pragma once

#include "pixel_buffer_types.h"

// The viewer's reader names the pixel buffer and its helpers in the global namespace; they are the library's
// own (pixel_buffer_types.h), so a buffer from either reader is the same type.
using morvane::AllocatePixelBuffer;
using morvane::PixelBuffer;
using morvane::PixelBufferDeleter;
using morvane::PixelBufferSize;
