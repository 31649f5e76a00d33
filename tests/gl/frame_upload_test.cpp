// What one frame uploads as the 2D texture, read back from a real GLUT window's GL context.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gl_test_support.h"
#include "texture/texture.h"
#include "viewer/glut_platform.h"
#include "viewer/viewer.h"

namespace {

class FrameUploadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // glutInit ends the process when there is no display to open.
    if (!std::getenv("DISPLAY")) return;
    char name[] = "frame_upload_test";
    char* argv[] = {name, nullptr};
    int argc = 1;
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(64, 64);
    window_ = glutCreateWindow("frame upload test");
  }
  void SetUp() override {
    if (window_ <= 0) GTEST_SKIP() << "no X display";
  }

  static inline int window_ = 0;
};

struct LevelZero {
  GLint width = -1, height = -1, internalFormat = -1;
  std::vector<std::uint8_t> rgba;
};

LevelZero ReadLevelZero() {
  LevelZero level;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &level.height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &level.internalFormat);
  if (level.width > 0 && level.height > 0) {
    level.rgba.resize(std::size_t(level.width) * level.height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, level.rgba.data());
  }
  return level;
}

// The texels GL holds for `picture` at four components: grey spreads to red, green and blue, and
// alpha is opaque where the picture has none.
std::vector<std::uint8_t> ExpectedTexels(const TgaPicture& picture) {
  std::vector<std::uint8_t> rgba;
  const std::size_t bpp = static_cast<std::size_t>(picture.bytesPerPixel);
  for (std::size_t i = 0; i + bpp <= picture.pixels.size(); i += bpp) {
    const std::uint8_t* p = &picture.pixels[i];
    if (bpp == 1) rgba.insert(rgba.end(), {p[0], p[0], p[0], 255});
    if (bpp == 3) rgba.insert(rgba.end(), {p[0], p[1], p[2], 255});
    if (bpp == 4) rgba.insert(rgba.end(), {p[0], p[1], p[2], p[3]});
  }
  return rgba;
}

// A file whose header asks for 4000 x 4000 pixels of 16 bits, a depth the reader refuses after
// taking the size from the header.
std::vector<std::uint8_t> RefusedHugeHeader() {
  return MakeTgaFile({.width = 4000, .height = 4000, .depth = 16}, {});
}

struct UploadCase {
  const char* name;
  std::uint16_t width, height;
  std::int8_t bytesPerPixel;  // 0: no image (a missing file)
};

void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

class UploadTest : public FrameUploadTest, public testing::WithParamInterface<UploadCase> {};

TEST_P(UploadTest, UploadsThePixelsInTheFormatOfTheirDepth) {
  const UploadCase& c = GetParam();
  ScratchFolder folder;
  const TgaPicture picture = MakeVariedPicture(c.width, c.height, c.bytesPerPixel);
  const std::string path = c.bytesPerPixel == 0 ? (folder.path / "missing.tga").string()
                                                 : WriteTgaInto(folder, "image.tga", picture);
  // A leftover image and GL's default row alignment, both of which the frame must not rely on.
  const std::uint8_t leftover[2 * 2 * 3] = {};
  glTexImage2D(GL_TEXTURE_2D, 0, 4, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, leftover);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

  LoadTextureFile(path.c_str(), TextureName);
  OnDisplay();

  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const LevelZero level = ReadLevelZero();
  EXPECT_EQ(level.width, c.width);
  EXPECT_EQ(level.height, c.height);
  if (c.bytesPerPixel != 0) {
    EXPECT_EQ(level.internalFormat, 4);  // as given: four components
    EXPECT_EQ(level.rgba, ExpectedTexels(picture));
  }
}

// Odd widths make rows whose length is not a multiple of 4 bytes.
INSTANTIATE_TEST_SUITE_P(Depths, UploadTest,
                         testing::Values(UploadCase{"Grey4x3", 4, 3, 1},
                                         UploadCase{"GreyOddWidth3x5", 3, 5, 1},
                                         UploadCase{"Colour4x4", 4, 4, 3},
                                         UploadCase{"ColourOddWidth5x3", 5, 3, 3},
                                         UploadCase{"ColourAlpha3x4", 3, 4, 4},
                                         UploadCase{"ColourRow7x1", 7, 1, 3},
                                         UploadCase{"NoImage", 0, 0, 0}),
                         [](const testing::TestParamInfo<UploadCase>& info) { return info.param.name; });

TEST_F(FrameUploadTest, RefusedHeaderSizeUploadsAnEmptyImageEveryFrame) {
  ScratchFolder folder;
  const std::string path = (folder.path / "refused.tga").string();
  ASSERT_TRUE(WriteBytesToFile(path, RefusedHugeHeader()));

  EXPECT_EQ(LoadTextureFile(path.c_str(), TextureName), nullptr);
  // The case this test is about: a size without pixels.
  EXPECT_EQ(CurrentImage.width, 4000);
  EXPECT_EQ(CurrentImage.height, 4000);
  EXPECT_EQ(CurrentImage.bytesPerPixel, 2);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    // An image left from elsewhere, which each frame must replace.
    const std::uint8_t leftover[2 * 2 * 3] = {};
    glTexImage2D(GL_TEXTURE_2D, 0, 4, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, leftover);
    OnDisplay();

    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const LevelZero level = ReadLevelZero();
    EXPECT_EQ(level.width, 0);
    EXPECT_EQ(level.height, 0);
  }
}

}  // namespace
