// The window manager's side of a click on a title bar's close button, for tests on a display
// without a window manager.
#include "support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmarion::testing {
namespace {

// A window that is already gone answers with an error; the request then simply did nothing.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool request_window_close(const std::string& display_name, unsigned long window) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  XErrorHandler previous = XSetErrorHandler(ignore_x_errors);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

  // Only a window that takes part in the protocol is asked this way.
  bool takes_part = false;
  Atom* listed = nullptr;
  int count = 0;
  if (XGetWMProtocols(display, window, &listed, &count) != 0) {
    for (int i = 0; i < count; ++i) takes_part = takes_part || listed[i] == delete_window;
    XFree(listed);
  }
  if (takes_part) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
  }
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return takes_part;
}

}  // namespace velmarion::testing
