#pragma once

// The platform's OpenGL 1.1 header: <OpenGL/gl.h> on Apple systems, <GL/gl.h> elsewhere. Windows' own
// <GL/gl.h> needs the calling-convention and import macros of <windows.h> defined first.

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#if defined(__APPLE__)
// OpenGL is deprecated there but still shipped; the viewer needs nothing newer.
#ifndef GL_SILENCE_DEPRECATION
#define GL_SILENCE_DEPRECATION
#endif
#include <OpenGL/gl.h>
#else
#include <GL/gl.h>
#endif
