// The viewer: one window showing texture.tga from the working directory, redrawn continuously.

#include "viewer/glut_platform.h"

#include "texture/texture.h"
#include "viewer/viewer.h"

namespace {

constexpr int WINDOW_WIDTH = 600;
constexpr int WINDOW_HEIGHT = 600;
constexpr unsigned int DISPLAY_MODE = GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH;
constexpr char WINDOW_TITLE[] = "Morvane";
constexpr char TEXTURE_FILE_NAME[] = "texture.tga";

// Stands in for the program name when the process was started without one.
char FALLBACK_PROGRAM_NAME[] = "morvane";

}  // namespace

int main(int argc, char** argv) {
  // The toolkit sees the program name only, so the command line stays ignored.
  char* toolkitArgv[] = {argc > 0 && argv[0] ? argv[0] : FALLBACK_PROGRAM_NAME, nullptr};
  int toolkitArgc = 1;
  glutInit(&toolkitArgc, toolkitArgv);

  glutInitDisplayMode(DISPLAY_MODE);
  glutInitWindowSize(WINDOW_WIDTH, WINDOW_HEIGHT);
  glutCreateWindow(WINDOW_TITLE);
  glutReshapeFunc(OnReshape);
  glutDisplayFunc(OnDisplay);
  InitScene();
  // A refused file leaves CurrentImage without pixels; every frame then draws the untextured quad.
  LoadTextureFile(TEXTURE_FILE_NAME, TextureName);
  glutMainLoop();
  return 0;
}
