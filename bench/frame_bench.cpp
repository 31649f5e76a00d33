// Frames per second of the real viewer beside a bare loop that only clears, uploads the same pixels,
// draws one textured quad and swaps. Each measurement is a fresh child process with its own 600 x 600
// window; the two kinds alternate, round after round, and the table gives the medians. Frames are
// counted by buffer swaps (the link wraps glutSwapBuffers) over a steady window after a warm-up.
// Needs an X display: `make bench` runs it under its own Xvfb.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/measure.h"
#include "bench/tga_files.h"
#include "image/tga_reader.h"
#include "tests/support/tga_writer.h"
#include "texture/texture.h"
#include "viewer/glut_platform.h"
#include "viewer/viewer.h"

extern "C" void __real_glutSwapBuffers();
extern "C" void __wrap_glutSwapBuffers();

namespace {

constexpr int WINDOW_SIDE = 600;
constexpr unsigned int DISPLAY_MODE = GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH;
constexpr char WINDOW_TITLE[] = "Morvane";
constexpr char TEXTURE_FILE_NAME[] = "texture.tga";
constexpr float ORTHO_EXTENT = 200.0f;
constexpr std::uint16_t IMAGE_SIDES[] = {256, 1024, 2048};
constexpr int DEFAULT_ROUNDS = 9;
constexpr double WARM_UP_SECONDS = 0.5;
constexpr double STEADY_SECONDS = 1.5;
constexpr double GOAL_SHARE = 0.90;
constexpr unsigned int CHILD_TIME_LIMIT_SECONDS = 30;

enum class Loop { VIEWER, BARE };

using Clock = std::chrono::steady_clock;

// The measuring child's swap count; the report goes to `reportFd` once the steady window is over.
struct SwapCounter {
  Clock::time_point started;
  Clock::time_point steadyFrom;
  long framesAtSteady = -1;
  long frames = 0;
  int reportFd = -1;
};
SwapCounter Counter;

// The bare loop's pixels and size: the same file the viewer reads.
PixelBuffer BarePixels;
std::uint16_t BareWidth = 0;
std::uint16_t BareHeight = 0;

void OnBareReshape(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, ORTHO_EXTENT, 0, ORTHO_EXTENT, 0, ORTHO_EXTENT);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void OnBareDisplay() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glTexImage2D(GL_TEXTURE_2D, 0, 4, BareWidth, BareHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, BarePixels.get());
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex3f(50, 50, 0);
  glTexCoord2f(0, 1);
  glVertex3f(50, 150, 0);
  glTexCoord2f(1, 1);
  glVertex3f(150, 150, 0);
  glTexCoord2f(1, 0);
  glVertex3f(150, 50, 0);
  glEnd();
  glutSwapBuffers();
  glutPostRedisplay();
}

// The bare loop's one-time state: what the viewer's texture set-up leaves on the 2D target.
void PrepareBareLoop() {
  std::int8_t depth = 0;
  BarePixels = ReadTgaImage(TEXTURE_FILE_NAME, BareWidth, BareHeight, depth);
  glClearColor(0, 0, 0, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glEnable(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

// The child: the viewer's own start-up sequence, or the bare loop's, in a fresh window.
[[noreturn]] void RunLoop(Loop loop, int reportFd) {
  Counter.reportFd = reportFd;
  // A loop whose swaps are never counted, or a display that stops answering, ends the child.
  ::alarm(CHILD_TIME_LIMIT_SECONDS);
  char programName[] = "frame_bench";
  char* toolkitArgv[] = {programName, nullptr};
  int toolkitArgc = 1;
  glutInit(&toolkitArgc, toolkitArgv);
  glutInitDisplayMode(DISPLAY_MODE);
  glutInitWindowSize(WINDOW_SIDE, WINDOW_SIDE);
  glutCreateWindow(WINDOW_TITLE);
  if (loop == Loop::VIEWER) {
    glutReshapeFunc(OnReshape);
    glutDisplayFunc(OnDisplay);
    InitScene();
    LoadTextureFile(TEXTURE_FILE_NAME, TextureName);
  } else {
    glutReshapeFunc(OnBareReshape);
    glutDisplayFunc(OnBareDisplay);
    PrepareBareLoop();
  }
  Counter.started = Clock::now();
  glutMainLoop();
  std::_Exit(3);  // the loop only ends through the report
}

// Runs one loop in a child with the working directory `folder`; frames per second, or 0 on failure.
double MeasureOnce(Loop loop, const std::string& folder) {
  const std::optional<std::string> report = RunInChild([&](int reportFd) {
    if (::chdir(folder.c_str()) != 0) std::_Exit(2);
    RunLoop(loop, reportFd);
  });
  double framesPerSecond = 0;
  return report && std::sscanf(report->c_str(), "%lf", &framesPerSecond) == 1 ? framesPerSecond : 0;
}

// A display shared with other work can refuse a connection now and then: such a run is repeated.
double MeasureFramesPerSecond(Loop loop, const std::string& folder) {
  constexpr int ATTEMPTS = 3;
  double framesPerSecond = 0;
  for (int attempt = 0; attempt < ATTEMPTS && framesPerSecond == 0; ++attempt) {
    framesPerSecond = MeasureOnce(loop, folder);
  }
  return framesPerSecond;
}

}  // namespace

// Every swap of either loop passes here: after the warm-up, the swaps of a steady window are counted.
extern "C" void __wrap_glutSwapBuffers() {
  __real_glutSwapBuffers();
  ++Counter.frames;
  const Clock::time_point now = Clock::now();
  if (Counter.framesAtSteady < 0) {
    if (std::chrono::duration<double>(now - Counter.started).count() >= WARM_UP_SECONDS) {
      Counter.framesAtSteady = Counter.frames;
      Counter.steadyFrom = now;
    }
    return;
  }
  const double steady = std::chrono::duration<double>(now - Counter.steadyFrom).count();
  if (steady < STEADY_SECONDS) return;
  const std::string report = std::to_string(double(Counter.frames - Counter.framesAtSteady) / steady) + "\n";
  const bool sent = ::write(Counter.reportFd, report.data(), report.size()) == static_cast<ssize_t>(report.size());
  std::_Exit(sent ? 0 : 4);
}

// Usage: frame_bench [rounds]
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_ROUNDS;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "frame_bench needs an X display; `make bench` runs it under Xvfb\n");
    return 1;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "morvane-frames-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path root = pattern;
  for (const std::uint16_t side : IMAGE_SIDES) {
    const std::filesystem::path folder = root / std::to_string(side);
    std::filesystem::create_directories(folder);
    const TgaPicture picture = MakePhotoPicture(side, side, 3, side);
    if (!WriteBytesToFile((folder / TEXTURE_FILE_NAME).string(), EncodeTgaFile(picture, TgaEncoding::RAW))) {
      std::fprintf(stderr, "cannot write the texture for %u x %u\n", side, side);
      std::filesystem::remove_all(root);
      return 1;
    }
  }

  std::printf("Frame loop: 600 x 600 window, %d rounds of viewer and bare loop per size, %.1f s warm-up, "
              "%.1f s counted\n",
              rounds, WARM_UP_SECONDS, STEADY_SECONDS);
  std::vector<double> viewer[std::size(IMAGE_SIDES)], bare[std::size(IMAGE_SIDES)];
  bool failed = false;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < std::size(IMAGE_SIDES); ++i) {
      const std::string folder = (root / std::to_string(IMAGE_SIDES[i])).string();
      // Every other round the bare loop goes first, so a drift of the machine within a round cancels out.
      double ours = 0, theirs = 0;
      if (round % 2 == 0) {
        ours = MeasureFramesPerSecond(Loop::VIEWER, folder);
        theirs = MeasureFramesPerSecond(Loop::BARE, folder);
      } else {
        theirs = MeasureFramesPerSecond(Loop::BARE, folder);
        ours = MeasureFramesPerSecond(Loop::VIEWER, folder);
      }
      failed = failed || ours == 0 || theirs == 0;
      viewer[i].push_back(ours);
      bare[i].push_back(theirs);
      std::printf("  round %d, %u x %u: viewer %.1f fps, bare loop %.1f fps\n", round + 1, IMAGE_SIDES[i],
                  IMAGE_SIDES[i], ours, theirs);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(root);

  std::printf("\n## Frame loop (frames per second, medians)\n\n");
  std::printf("| image | viewer | bare loop | viewer / bare (median of rounds) | goal >= 90 %% |\n"
              "|---|---:|---:|---:|---|\n");
  for (std::size_t i = 0; i < std::size(IMAGE_SIDES); ++i) {
    std::vector<double> shares;
    for (int round = 0; round < rounds; ++round) {
      if (bare[i][round] > 0) shares.push_back(viewer[i][round] / bare[i][round]);
    }
    const double share = shares.empty() ? 0 : Median(shares);
    std::printf("| %u x %u x 3 | %.1f fps | %.1f fps | %.1f %% | %s |\n", IMAGE_SIDES[i], IMAGE_SIDES[i],
                Median(viewer[i]), Median(bare[i]), share * 100, PassMark(share >= GOAL_SHARE));
  }
  if (failed) std::printf("\nSome measurements failed (a child could not open its window or ended early).\n");
  return failed ? 1 : 0;
}
