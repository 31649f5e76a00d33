// Texture set-up and projection in a real Mesa GL context made through EGL without any window.

// Only the surfaceless platform is used: no X11 types in the EGL headers.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "gl_test_support.h"
#include "texture/gl_platform.h"
#include "texture/texture.h"
#include "viewer/viewer.h"

namespace {

class GlContextTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    ASSERT_NE(display_, EGL_NO_DISPLAY);
    ASSERT_TRUE(eglInitialize(display_, nullptr, nullptr));
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    ASSERT_TRUE(eglChooseConfig(display_, attributes, &config, 1, &count));
    // A compatibility context without a config where none is offered: surfaceless needs no surface.
    context_ = eglCreateContext(display_, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context_, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_));
  }
  static void TearDownTestSuite() {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglTerminate(display_);
  }
  void SetUp() override {
    if (context_ == EGL_NO_CONTEXT) GTEST_SKIP() << "no GL context";
    while (glGetError() != GL_NO_ERROR) {}
  }

  static inline EGLDisplay display_ = EGL_NO_DISPLAY;
  static inline EGLContext context_ = EGL_NO_CONTEXT;
};

// Filtering and wrapping, in the order they are read back.
constexpr std::array<GLenum, 4> TEXTURE_PARAMETERS = {GL_TEXTURE_MAG_FILTER, GL_TEXTURE_MIN_FILTER,
                                                      GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T};
using TextureParameters = std::array<GLint, 4>;
constexpr TextureParameters LINEAR_REPEAT = {GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT};
// Values none of GL's defaults share, so every parameter the set-up writes shows.
constexpr TextureParameters MARKED = {GL_NEAREST, GL_NEAREST, GL_CLAMP, GL_CLAMP};

GLenum BindingQuery(GLenum target) {
  return target == GL_TEXTURE_1D ? GL_TEXTURE_BINDING_1D : GL_TEXTURE_BINDING_2D;
}

GLint BoundTexture(GLenum target) {
  GLint name = -1;
  glGetIntegerv(BindingQuery(target), &name);
  return name;
}

// The parameters of the default texture object (name 0) of `target`; the binding is kept.
TextureParameters DefaultObjectParameters(GLenum target) {
  const GLint bound = BoundTexture(target);
  glBindTexture(target, 0);
  TextureParameters values{};
  for (std::size_t i = 0; i < values.size(); ++i) glGetTexParameteriv(target, TEXTURE_PARAMETERS[i], &values[i]);
  glBindTexture(target, static_cast<GLuint>(bound));
  return values;
}

// Marks the default object of `target` and binds another object, so both a bind and a parameter
// written to the default object show.
void MarkTarget(GLenum target, GLuint other) {
  glBindTexture(target, 0);
  for (std::size_t i = 0; i < MARKED.size(); ++i) glTexParameteri(target, TEXTURE_PARAMETERS[i], MARKED[i]);
  glBindTexture(target, other);
}

struct LoadCase {
  const char* name;
  std::optional<std::array<std::uint16_t, 2>> size;  // none: no file at the path
  bool sets1D;                                       // 1D target bound and set up
  bool sets2D;                                       // 2D target bound and set up
  std::uint8_t pixelDepth = 24;                      // bits per pixel the header gives; 24 is read
};

// Writes a raw 24-bit picture of `size` whose header then gives `pixelDepth` bits per pixel.
std::string WriteImageFile(const ScratchFolder& folder, std::array<std::uint16_t, 2> size, std::uint8_t pixelDepth) {
  const TgaPicture picture = MakeVariedPicture(size[0], size[1], 3);
  TgaFields fields = TgaFieldsOf(picture, false);
  fields.depth = pixelDepth;
  const std::string path = (folder.path / "image.tga").string();
  EXPECT_TRUE(WriteBytesToFile(path, MakeTgaFile(fields, RawTgaPixels(picture)))) << path;
  return path;
}

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class LoadTextureFileTest : public GlContextTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTextureFileTest, BindsAndSetsUpTheTargetForTheShape) {
  const LoadCase& c = GetParam();
  ScratchFolder folder;
  std::string path = (folder.path / "missing.tga").string();
  if (c.size) path = WriteImageFile(folder, *c.size, c.pixelDepth);

  GLuint others[2] = {};
  glGenTextures(2, others);
  MarkTarget(GL_TEXTURE_1D, others[0]);
  MarkTarget(GL_TEXTURE_2D, others[1]);
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  const std::uint8_t* pixels = LoadTextureFile(path.c_str(), TextureName);

  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(BoundTexture(GL_TEXTURE_1D), c.sets1D ? 0 : GLint(others[0]));
  EXPECT_EQ(BoundTexture(GL_TEXTURE_2D), c.sets2D ? 0 : GLint(others[1]));
  EXPECT_EQ(DefaultObjectParameters(GL_TEXTURE_1D), c.sets1D ? LINEAR_REPEAT : MARKED);
  EXPECT_EQ(DefaultObjectParameters(GL_TEXTURE_2D), c.sets2D ? LINEAR_REPEAT : MARKED);
  if (c.size) {
    // A file refused after its header keeps the header's sizes, without pixels.
    EXPECT_EQ(pixels != nullptr, c.pixelDepth == 24);
    EXPECT_EQ(CurrentImage.width, (*c.size)[0]);
    EXPECT_EQ(CurrentImage.height, (*c.size)[1]);
    EXPECT_EQ(CurrentImage.bytesPerPixel, c.pixelDepth / 8);
  } else {
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(CurrentImage.width, 0);
    EXPECT_EQ(CurrentImage.height, 0);
    EXPECT_EQ(CurrentImage.bytesPerPixel, 0);
  }
  EXPECT_EQ(pixels, CurrentImage.pixels.get());
  EXPECT_EQ(TextureName, 0u);

  glBindTexture(GL_TEXTURE_1D, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(2, others);
}

// Strips are set up on the 1D target and, since every frame uploads to 2D, on the default 2D object too.
INSTANTIATE_TEST_SUITE_P(Shapes, LoadTextureFileTest,
                         testing::Values(LoadCase{"Square256x256", {{256, 256}}, false, true},
                                         LoadCase{"Row256x1", {{256, 1}}, true, true},
                                         LoadCase{"Column1x256", {{1, 256}}, true, true},
                                         LoadCase{"Single1x1", {{1, 1}}, true, true},
                                         LoadCase{"Empty0x5", {{0, 5}}, false, true},
                                         LoadCase{"Empty0x1", {{0, 1}}, true, true},
                                         LoadCase{"MissingFile", std::nullopt, false, false},
                                         // Refused after the header: no GL call, whatever the shape.
                                         LoadCase{"Refused16BitSquare", {{256, 256}}, false, false, 16},
                                         LoadCase{"Refused16BitRow", {{256, 1}}, false, false, 16},
                                         LoadCase{"Refused40Bit", {{7, 3}}, false, false, 40}),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

struct ReshapeCase {
  const char* name;
  int width, height;
  std::array<GLint, 4> viewport;
  double right, top;  // the view spans 0..right by 0..top, near 0, far 200
};

void PrintTo(const ReshapeCase& c, std::ostream* out) { *out << c.name; }

class OnReshapeTest : public GlContextTest, public testing::WithParamInterface<ReshapeCase> {};

TEST_P(OnReshapeTest, MatchesTheViewToTheWindow) {
  const ReshapeCase& c = GetParam();
  // Leftovers that the reshape must replace, not multiply.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glScalef(3, 5, 7);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(1, 2, 3);
  glMatrixMode(GL_TEXTURE);

  OnReshape(c.width, c.height);

  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  std::array<GLint, 4> viewport{};
  glGetIntegerv(GL_VIEWPORT, viewport.data());
  EXPECT_EQ(viewport, c.viewport);
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);

  // glOrtho(0, right, 0, top, 0, 200), column by column.
  const std::array<double, 16> projection = {2 / c.right, 0, 0, 0, 0, 2 / c.top, 0, 0,
                                             0, 0, -2.0 / 200, 0, -1, -1, -1, 1};
  const std::array<double, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<GLfloat, 16> actualProjection{}, actualModelview{};
  glGetFloatv(GL_PROJECTION_MATRIX, actualProjection.data());
  glGetFloatv(GL_MODELVIEW_MATRIX, actualModelview.data());
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_NEAR(actualProjection[i], projection[i], 1e-6 + 1e-6 * std::abs(projection[i])) << "projection " << i;
    EXPECT_EQ(actualModelview[i], identity[i]) << "modelview " << i;
  }
}

// A zero side is taken as 1, so neither bound is infinite.
INSTANTIATE_TEST_SUITE_P(Windows, OnReshapeTest,
                         testing::Values(ReshapeCase{"Square600x600", 600, 600, {0, 0, 600, 600}, 200, 200},
                                         ReshapeCase{"Wide800x400", 800, 400, {0, 0, 800, 400}, 400, 200},
                                         ReshapeCase{"Tall400x800", 400, 800, {0, 0, 400, 800}, 200, 400},
                                         // Ratios that are not whole numbers: the bound is not truncated.
                                         ReshapeCase{"Wide7x3", 7, 3, {0, 0, 7, 3}, 7 * 200.0 / 3, 200},
                                         ReshapeCase{"Tall3x7", 3, 7, {0, 0, 3, 7}, 200, 7 * 200.0 / 3},
                                         ReshapeCase{"Wide601x600", 601, 600, {0, 0, 601, 600}, 601 * 200.0 / 600, 200},
                                         ReshapeCase{"Tall600x601", 600, 601, {0, 0, 600, 601}, 200, 601 * 200.0 / 600},
                                         ReshapeCase{"NoHeight300x0", 300, 0, {0, 0, 300, 1}, 60000, 200},
                                         ReshapeCase{"NoWidth0x300", 0, 300, {0, 0, 1, 300}, 200, 60000}),
                         [](const testing::TestParamInfo<ReshapeCase>& info) { return info.param.name; });

}  // namespace
