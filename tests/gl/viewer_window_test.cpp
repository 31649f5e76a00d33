// The real viewer program on an X server: started in a folder holding texture.tga, its window is
// read back and compared with what the file holds.

// GoogleTest comes before Xlib, whose macros (None, Bool, Status) would break its names.
#include <gtest/gtest.h>

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "gl_test_support.h"
#include "tests/support/file_contents.h"
#include "tools/window_capture.h"

namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;

struct Rgb {
  int r, g, b;
};
constexpr Rgb WHITE{255, 255, 255};

// A picture made of equal rectangular blocks, as it should appear: blocks[row][column], top row first.
struct BlockPicture {
  int blockWidth, blockHeight;
  std::vector<std::vector<Rgb>> blocks;
  std::vector<std::uint8_t> alphas;  // one per block, row by row, for 4-byte pictures
};

// The picture as a raw file stores it to be shown upright: bottom row first.
TgaPicture ToTga(const BlockPicture& p, std::int8_t bytesPerPixel) {
  const int columns = static_cast<int>(p.blocks[0].size());
  const int rows = static_cast<int>(p.blocks.size());
  TgaPicture tga{static_cast<std::uint16_t>(columns * p.blockWidth), static_cast<std::uint16_t>(rows * p.blockHeight),
                 bytesPerPixel, {}};
  for (int y = tga.height - 1; y >= 0; --y) {
    for (int x = 0; x < tga.width; ++x) {
      const int row = y / p.blockHeight, column = x / p.blockWidth;
      const Rgb c = p.blocks[row][column];
      if (bytesPerPixel == 1) {
        tga.pixels.push_back(static_cast<std::uint8_t>(c.r));
        continue;
      }
      tga.pixels.insert(tga.pixels.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                           static_cast<std::uint8_t>(c.b)});
      if (bytesPerPixel == 4) tga.pixels.push_back(p.alphas[row * columns + column]);
    }
  }
  return tga;
}

BlockPicture Flipped(BlockPicture p) {
  std::reverse(p.blocks.begin(), p.blocks.end());
  return p;
}

// Four by three blocks of distinct colours: any flip, mirror or channel swap changes some block.
const BlockPicture COLOUR_BLOCKS{8, 8,
                                 {{{220, 30, 30}, {30, 200, 40}, {40, 60, 230}, {240, 220, 20}},
                                  {{250, 130, 10}, {140, 30, 190}, {20, 200, 210}, {120, 120, 120}},
                                  {{90, 40, 10}, {250, 150, 200}, {10, 90, 60}, {180, 240, 130}}},
                                 {}};

// Where the quad lies in a window of a given size: pixel columns [left, right), rows [top, bottom).
struct Layout {
  int windowWidth, windowHeight;
  int left, top, right, bottom;
};
constexpr Layout SQUARE_WINDOW{600, 600, 150, 150, 450, 450};

// Returns what is wrong with `shot` for `picture` drawn in `layout`, or nothing when it is right:
// black everywhere outside the quad, each block's colour at its centre (linear filtering blends
// the block edges).
std::string Mismatch(const WindowPicture& shot, const Layout& layout, const BlockPicture& picture) {
  std::ostringstream out;
  if (shot.width != layout.windowWidth || shot.height != layout.windowHeight) {
    out << "window is " << shot.width << " x " << shot.height;
    return out.str();
  }
  auto at = [&](int x, int y) {
    const std::uint8_t* p = &shot.rgb[(std::size_t(y) * shot.width + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  };
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const bool inside = x >= layout.left && x < layout.right && y >= layout.top && y < layout.bottom;
      const Rgb c = at(x, y);
      if (!inside && (c.r != 0 || c.g != 0 || c.b != 0)) {
        out << "pixel (" << x << ", " << y << ") outside the quad is " << c.r << " " << c.g << " " << c.b;
        return out.str();
      }
    }
  }
  const int rows = static_cast<int>(picture.blocks.size());
  const int columns = static_cast<int>(picture.blocks[0].size());
  const double blockWidth = double(layout.right - layout.left) / columns;
  const double blockHeight = double(layout.bottom - layout.top) / rows;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const int x = layout.left + static_cast<int>((column + 0.5) * blockWidth);
      const int y = layout.top + static_cast<int>((row + 0.5) * blockHeight);
      const Rgb want = picture.blocks[row][column];
      const Rgb got = at(x, y);
      if (std::abs(got.r - want.r) > 2 || std::abs(got.g - want.g) > 2 || std::abs(got.b - want.b) > 2) {
        out << "block " << row << ", " << column << " at (" << x << ", " << y << ") is " << got.r << " " << got.g
            << " " << got.b << ", not " << want.r << " " << want.g << " " << want.b;
        return out.str();
      }
    }
  }
  return {};
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// The viewer running in `folder` with `environment` added to this process's, ended when this goes
// out of scope. Toolkit options on its command line must change nothing.
class RunningViewer {
 public:
  explicit RunningViewer(const ScratchFolder& folder, const Environment& environment = {})
      : output_(folder.path / "output.txt") {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.path.c_str()) != 0) _exit(126);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      std::FILE* output = std::fopen(output_.c_str(), "w");
      if (output) {
        dup2(fileno(output), STDOUT_FILENO);
        dup2(fileno(output), STDERR_FILENO);
      }
      char program[] = MORVANE_PROGRAM;
      // Handed to the toolkit, these would send the window to a display that does not exist.
      char displayOption[] = "-display", nowhere[] = "nowhere:99", geometry[] = "-geometry", size[] = "320x240";
      char* argv[] = {program, displayOption, nowhere, geometry, size, nullptr};
      execv(program, argv);
      _exit(127);
    }
  }
  ~RunningViewer() {
    if (pid_ > 0 && IsRunning()) kill(pid_, SIGKILL);
    if (pid_ > 0 && !ended_) waitpid(pid_, &status_, 0);
  }
  RunningViewer(const RunningViewer&) = delete;
  RunningViewer& operator=(const RunningViewer&) = delete;

  bool IsRunning() {
    if (ended_) return false;
    ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
    return !ended_;
  }
  int ExitStatus() const { return status_; }
  std::string Output() const { return ReadFileText(output_); }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// Polls `done` until it holds or PATIENCE runs out; returns whether it held.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class ViewerWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    if (!display_) GTEST_SKIP() << "no X display";
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // Waits for the viewer's window titled "Morvane" and brings it wholly on screen.
  Window AwaitWindow(RunningViewer& viewer) {
    Window window = 0;
    WaitFor([&] { return !viewer.IsRunning() || (window = FindWindowByTitle(display_, "Morvane")) != 0; });
    if (window != 0) PlaceWindowOnScreen(display_, window);
    return window;
  }

  // Waits until the window shows `picture` in `layout`; returns the last mismatch, empty once it does.
  std::string AwaitPicture(Window window, const Layout& layout, const BlockPicture& picture) {
    std::string mismatch = "window could not be read";
    WaitFor([&] {
      WindowPicture shot;
      if (CaptureWindow(display_, window, shot)) mismatch = Mismatch(shot, layout, picture);
      return mismatch.empty();
    });
    return mismatch;
  }

  Display* display_ = nullptr;
};

struct FileCase {
  const char* name;
  std::function<void(const ScratchFolder&)> makeTexture;  // puts texture.tga (or what stands for it) there
  BlockPicture shows;
};

void WriteTexture(const ScratchFolder& folder, const TgaPicture& tga, bool runLength) {
  WriteTgaInto(folder, "texture.tga", tga, runLength);
}

const BlockPicture WHITE_QUAD{1, 1, {{WHITE}}, {}};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class ViewerFileTest : public ViewerWindowTest, public testing::WithParamInterface<FileCase> {};

TEST_P(ViewerFileTest, ShowsTheFileOnTheQuadAndKeepsRunning) {
  const FileCase& c = GetParam();
  ScratchFolder folder;
  c.makeTexture(folder);
  RunningViewer viewer(folder);

  const Window window = AwaitWindow(viewer);
  ASSERT_NE(window, 0u) << "no window titled Morvane; the viewer said: " << viewer.Output();
  EXPECT_EQ(AwaitPicture(window, SQUARE_WINDOW, c.shows), "");

  // Frames go on: a while later the process still runs and shows the same picture.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(viewer.IsRunning()) << "status " << viewer.ExitStatus();
  WindowPicture shot;
  ASSERT_TRUE(CaptureWindow(display_, window, shot));
  EXPECT_EQ(Mismatch(shot, SQUARE_WINDOW, c.shows), "");
  EXPECT_EQ(viewer.Output(), "");
}

const BlockPicture GREY_BLOCKS{3, 3, {{{30, 30, 30}, {200, 200, 200}, {90, 90, 90}}, {{150, 150, 150}, {60, 60, 60}, {240, 240, 240}}}, {}};
// Alpha 0 to 254: nothing blends, so the colours show as they are.
const BlockPicture ALPHA_BLOCKS{4, 4, {{{200, 40, 40}, {40, 200, 40}}, {{40, 40, 200}, {200, 200, 40}}}, {0, 90, 170, 254}};
// Five blocks of three pixels: rows of 45 bytes, not a multiple of 4.
const BlockPicture ODD_WIDTH_BLOCKS{3, 3,
                                    {{{220, 30, 30}, {30, 200, 40}, {40, 60, 230}, {240, 220, 20}, {140, 30, 190}},
                                     {{20, 200, 210}, {250, 130, 10}, {90, 40, 10}, {250, 150, 200}, {10, 90, 60}}},
                                    {}};
const BlockPicture ROW_STRIP{8, 1, {{{220, 30, 30}, {30, 200, 40}, {40, 60, 230}, {240, 220, 20}}}, {}};
const BlockPicture COLUMN_STRIP{1, 8, {{{220, 30, 30}}, {{30, 200, 40}}, {{40, 60, 230}}}, {}};

INSTANTIATE_TEST_SUITE_P(
    Files, ViewerFileTest,
    testing::Values(
        FileCase{"RawUpright", [](auto& f) { WriteTexture(f, ToTga(COLOUR_BLOCKS, 3), false); }, COLOUR_BLOCKS},
        // The reader hands run-length images over with their rows reversed.
        FileCase{"RunLengthFlipped", [](auto& f) { WriteTexture(f, ToTga(COLOUR_BLOCKS, 3), true); },
                 Flipped(COLOUR_BLOCKS)},
        FileCase{"GreyOddWidth", [](auto& f) { WriteTexture(f, ToTga(GREY_BLOCKS, 1), false); }, GREY_BLOCKS},
        FileCase{"FourBytesAlphaNotBlended", [](auto& f) { WriteTexture(f, ToTga(ALPHA_BLOCKS, 4), false); },
                 ALPHA_BLOCKS},
        FileCase{"ColourOddWidth", [](auto& f) { WriteTexture(f, ToTga(ODD_WIDTH_BLOCKS, 3), false); },
                 ODD_WIDTH_BLOCKS},
        FileCase{"RowStrip", [](auto& f) { WriteTexture(f, ToTga(ROW_STRIP, 3), false); }, ROW_STRIP},
        FileCase{"ColumnStrip", [](auto& f) { WriteTexture(f, ToTga(COLUMN_STRIP, 3), false); }, COLUMN_STRIP},
        FileCase{"MissingFile", [](auto&) {}, WHITE_QUAD},
        FileCase{"Directory", [](auto& f) { std::filesystem::create_directory(f.path / "texture.tga"); }, WHITE_QUAD},
        FileCase{"EmptyFile", [](auto& f) { std::ofstream(f.path / "texture.tga"); }, WHITE_QUAD},
        FileCase{"DanglingLink",
                 [](auto& f) { std::filesystem::create_symlink(f.path / "gone.tga", f.path / "texture.tga"); },
                 WHITE_QUAD},
        FileCase{"LinkLoop",
                 [](auto& f) {
                   std::filesystem::create_symlink(f.path / "loop.tga", f.path / "texture.tga");
                   std::filesystem::create_symlink(f.path / "texture.tga", f.path / "loop.tga");
                 },
                 WHITE_QUAD}),
    [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST_F(ViewerWindowTest, ResizingMovesTheQuadAsTheProjectionSays) {
  ScratchFolder folder;
  WriteTexture(folder, ToTga(COLOUR_BLOCKS, 3), false);
  RunningViewer viewer(folder);
  const Window window = AwaitWindow(viewer);
  ASSERT_NE(window, 0u) << viewer.Output();
  ASSERT_EQ(AwaitPicture(window, SQUARE_WINDOW, COLOUR_BLOCKS), "");

  // The shorter side spans 200 units, and the quad sits 50 to 150 units from the lower-left corner.
  for (const Layout& layout : {Layout{800, 400, 100, 100, 300, 300}, Layout{400, 800, 100, 500, 300, 700}}) {
    XResizeWindow(display_, window, static_cast<unsigned>(layout.windowWidth),
                  static_cast<unsigned>(layout.windowHeight));
    XSync(display_, False);
    EXPECT_EQ(AwaitPicture(window, layout, COLOUR_BLOCKS), "")
        << "in a " << layout.windowWidth << " x " << layout.windowHeight << " window";
  }
  EXPECT_TRUE(viewer.IsRunning());
}

// The swaps the viewer made so far, as the preloaded counter keeps them in `counterFile`.
std::uint64_t SwapCount(const std::filesystem::path& counterFile) {
  std::uint64_t count = 0;
  std::ifstream(counterFile, std::ios::binary).read(reinterpret_cast<char*>(&count), sizeof count);
  return count;
}

// Once the first frames are drawn nothing happens to the window, so only the frame loop's own
// redisplay requests keep swaps coming; an expose or a resize gives one or two.
TEST_F(ViewerWindowTest, FramesKeepComingWithoutEvents) {
  ScratchFolder folder;
  WriteTexture(folder, ToTga(COLOUR_BLOCKS, 3), false);
  const std::filesystem::path counterFile = folder.path / "swaps";
  const std::uint64_t zero = 0;
  std::ofstream(counterFile, std::ios::binary).write(reinterpret_cast<const char*>(&zero), sizeof zero);
  RunningViewer viewer(folder, {{"LD_PRELOAD", MORVANE_SWAP_COUNTER}, {"MORVANE_SWAP_COUNT_FILE", counterFile}});
  const Window window = AwaitWindow(viewer);
  ASSERT_NE(window, 0u) << viewer.Output();
  ASSERT_EQ(AwaitPicture(window, SQUARE_WINDOW, COLOUR_BLOCKS), "");

  const std::uint64_t before = SwapCount(counterFile);
  std::this_thread::sleep_for(1s);
  const std::uint64_t swaps = SwapCount(counterFile) - before;
  EXPECT_GT(swaps, 10u) << "buffer swaps in one second without events";
  EXPECT_TRUE(viewer.IsRunning());
}

// What the window's visual offers GL, asked of the X server's GLX.
struct VisualTraits {
  bool found = false;
  int rgba = 0, doubleBuffer = 0, depthBits = 0;
};

VisualTraits WindowVisualTraits(Display* display, Window window) {
  VisualTraits traits;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return traits;
  XVisualInfo wanted{};
  wanted.visualid = XVisualIDFromVisual(attributes.visual);
  int count = 0;
  XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
  if (info == nullptr) return traits;
  traits.found = count > 0 && glXGetConfig(display, info, GLX_RGBA, &traits.rgba) == 0 &&
                 glXGetConfig(display, info, GLX_DOUBLEBUFFER, &traits.doubleBuffer) == 0 &&
                 glXGetConfig(display, info, GLX_DEPTH_SIZE, &traits.depthBits) == 0;
  XFree(info);
  return traits;
}

TEST_F(ViewerWindowTest, WindowIsDoubleBufferedRgbWithADepthBuffer) {
  ScratchFolder folder;
  RunningViewer viewer(folder);
  const Window window = AwaitWindow(viewer);
  ASSERT_NE(window, 0u) << viewer.Output();

  const VisualTraits traits = WindowVisualTraits(display_, window);
  ASSERT_TRUE(traits.found) << "the window's visual is unknown to GLX";
  EXPECT_TRUE(traits.rgba);
  EXPECT_TRUE(traits.doubleBuffer);
  EXPECT_GT(traits.depthBits, 0);
}

TEST_F(ViewerWindowTest, ClosingTheWindowEndsTheProcess) {
  ScratchFolder folder;
  RunningViewer viewer(folder);
  const Window window = AwaitWindow(viewer);
  ASSERT_NE(window, 0u) << viewer.Output();

  // What a window manager sends when the user closes the window.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);

  EXPECT_TRUE(WaitFor([&] { return !viewer.IsRunning(); }));
  EXPECT_TRUE(WIFEXITED(viewer.ExitStatus())) << "status " << viewer.ExitStatus();
  // A clean end: nothing printed (a sanitizer build would report its findings here) and status 0.
  EXPECT_EQ(WEXITSTATUS(viewer.ExitStatus()), 0);
  EXPECT_EQ(viewer.Output(), "");
}

}  // namespace
