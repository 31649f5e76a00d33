#pragma once

// The platform's GLUT header, after its OpenGL one: <GLUT/glut.h> on Apple systems, <GL/glut.h> elsewhere.

#include "texture/gl_platform.h"

#if defined(__APPLE__)
#include <GLUT/glut.h>
#else
#include <GL/glut.h>
#endif
