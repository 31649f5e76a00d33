// Saves what a window on $DISPLAY shows as a PNG picture, to look at the viewer by eye.
// Usage: capture_window OUTPUT.png [TITLE]   (TITLE defaults to the viewer's, "Morvane")

#include <stb/stb_image_write.h>

#include <unistd.h>

#include <cstdio>

#include "tools/window_capture.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [TITLE]\n", argc > 0 ? argv[0] : "capture_window");
    return 2;
  }
  const char* title = argc == 3 ? argv[2] : "Morvane";
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const Window window = FindWindowByTitle(display, title);
  WindowPicture picture;
  // A moved window shows its picture again once the program has drawn its next frame.
  if (window != 0 && PlaceWindowOnScreen(display, window)) usleep(300'000);
  const bool captured = window != 0 && CaptureWindow(display, window, picture);
  XCloseDisplay(display);
  if (!captured) {
    std::fprintf(stderr, "no window titled \"%s\" wholly on screen\n", title);
    return 1;
  }
  if (!stbi_write_png(argv[1], picture.width, picture.height, 3, picture.rgb.data(), picture.width * 3)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %d x %d\n", argv[1], picture.width, picture.height);
  return 0;
}
