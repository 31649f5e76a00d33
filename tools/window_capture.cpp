/*
 * Finds a viewable child of the root window by exact title, moves a window that is partly off
 * screen to the origin, and copies a window's picture into packed RGB bytes. A caller passes the
 * window found to the other two functions. During a capture, X errors arrive through a
 * process-wide handler and one shared flag, so captures must not overlap.
 */
#include "tools/window_capture.h"

#include <X11/Xutil.h>

#include <bit>
#include <cstring>
#include <memory>

namespace {

// Set by the error handler: a window that goes away between two requests is an ordinary outcome.
bool XErrorSeen = false;

// Xlib's default handler would end the process; its return value is ignored.
int OnXError(Display*, XErrorEvent*) {
  XErrorSeen = true;
  return 0;
}

// Scales the masked channel of `pixel` to 8 bits.
std::uint8_t Channel(unsigned long pixel, unsigned long mask) {
  // A zero mask would make the shift below as wide as the type, which is undefined.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  // Wide channels drop low bits, narrow ones stretch to 0..255: with mask 0xF800, value 16 of 31
  // gives 16 * 255 / 31 = 131.
  return static_cast<std::uint8_t>(bits >= 8 ? value >> (bits - 8) : value * 255 / ((1ul << bits) - 1));
}

struct XImageDeleter {
  void operator()(XImage* image) const noexcept { XDestroyImage(image); }
};

}  // namespace

Window FindWindowByTitle(Display* display, const char* title) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

bool PlaceWindowOnScreen(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  Window child = 0;
  int x = 0, y = 0;
  // Attributes give a position relative to the parent; the screen test needs root coordinates.
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  const Screen* screen = attributes.screen;
  const bool onScreen = x >= 0 && y >= 0 && x + attributes.width <= screen->width &&
                        y + attributes.height <= screen->height;
  if (onScreen) return false;
  XMoveWindow(display, window, 0, 0);
  XSync(display, False);
  return true;
}

bool CaptureWindow(Display* display, Window window, WindowPicture& picture) {
  // Flushes errors of earlier requests to the old handler, so they don't fail this capture.
  XSync(display, False);
  XErrorSeen = false;
  auto* previous = XSetErrorHandler(OnXError);
  XWindowAttributes attributes{};
  std::unique_ptr<XImage, XImageDeleter> image;
  if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
    image.reset(XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
  }
  // Late errors must arrive while OnXError is still installed.
  XSync(display, False);
  XSetErrorHandler(previous);
  // On failure `picture` stays untouched.
  if (XErrorSeen || !image) return false;

  picture.width = attributes.width;
  picture.height = attributes.height;
  picture.rgb.resize(std::size_t(picture.width) * picture.height * 3);
  std::uint8_t* out = picture.rgb.data();
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      *out++ = Channel(pixel, image->red_mask);
      *out++ = Channel(pixel, image->green_mask);
      *out++ = Channel(pixel, image->blue_mask);
    }
  }
  return true;
}
