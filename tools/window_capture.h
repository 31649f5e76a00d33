#pragma once

// Finding the viewer's window on an X display and reading back what it shows, for the window tests
// and the screenshot tool.

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

// What a window showed: 8-bit red, green, blue per pixel, rows top first as on screen.
struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Returns the viewable top-level window titled `title` on `display`, or 0 when there is none.
Window FindWindowByTitle(Display* display, const char* title);

// Moves the window to the screen's top-left corner when part of it lies off screen (without a window
// manager a toolkit's window may sit at (-1, -1)); its size stays. Returns whether it was moved.
bool PlaceWindowOnScreen(Display* display, Window window);

// Reads the window's whole client area into `picture`; returns false when the window is gone or not
// wholly on screen. X errors are caught and reported as failure rather than ending the process.
// Precondition: the display has a true-colour visual for the window.
bool CaptureWindow(Display* display, Window window, WindowPicture& picture);
