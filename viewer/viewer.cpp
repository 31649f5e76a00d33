#include "viewer/viewer.h"

#include "viewer/glut_platform.h"

#include "texture/texture.h"

namespace {

// World units spanned by the shorter window side; also the distance to the far plane.
constexpr float ORTHO_EXTENT = 200.0f;

// The quad the image is drawn on, in world units, and the texture coordinate at each corner: the
// first pixel row lies along the bottom edge, the first pixel of each row at the left edge.
struct QuadCorner {
  GLfloat s, t;
  GLfloat x, y;
};
constexpr QuadCorner QUAD_CORNERS[] = {
    {0, 0, 50, 50},
    {0, 1, 50, 150},
    {1, 1, 150, 150},
    {1, 0, 150, 50},
};

// Four components whatever the depth of the image.
constexpr GLint TEXTURE_INTERNAL_FORMAT = 4;

// The pixel format that matches the image's depth, or 0 for a depth the upload cannot read.
GLenum UploadFormat(int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1: return GL_LUMINANCE;
    case 3: return GL_RGB;
    case 4: return GL_RGBA;
    default: return 0;
  }
}

// Uploads CurrentImage as level 0 of the bound 2D texture. Without pixels (or with a depth that has
// no format) it specifies a 0 x 0 image: a refused header's size would have GL allocate storage for
// a picture it never gets.
void UploadCurrentImage() {
  const GLenum format = UploadFormat(CurrentImage.bytesPerPixel);
  // Pixel buffer rows are tightly packed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (CurrentImage.pixels && format != 0) {
    glTexImage2D(GL_TEXTURE_2D, 0, TEXTURE_INTERNAL_FORMAT, CurrentImage.width, CurrentImage.height, 0,
                 format, GL_UNSIGNED_BYTE, CurrentImage.pixels.get());
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, TEXTURE_INTERNAL_FORMAT, 0, 0, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  }
}

}  // namespace

void InitScene() {
  glClearColor(0, 0, 0, 0);
}

void OnReshape(int width, int height) {
  if (height == 0) height = 1;
  if (width == 0) width = 1;
  glViewport(0, 0, width, height);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (width <= height) {
    glOrtho(0, ORTHO_EXTENT, 0, double(height) * ORTHO_EXTENT / width, 0, ORTHO_EXTENT);
  } else {
    glOrtho(0, double(width) * ORTHO_EXTENT / height, 0, ORTHO_EXTENT, 0, ORTHO_EXTENT);
  }

  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void OnDisplay() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_TEXTURE_1D);
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glPolygonMode(GL_FRONT, GL_FILL);
  glPolygonMode(GL_BACK, GL_FILL);

  glPushMatrix();
  UploadCurrentImage();
  glBegin(GL_QUADS);
  for (const QuadCorner& corner : QUAD_CORNERS) {
    glTexCoord2f(corner.s, corner.t);
    glVertex3f(corner.x, corner.y, 0);
  }
  glEnd();
  glPopMatrix();

  glutSwapBuffers();
  glutPostRedisplay();
}
