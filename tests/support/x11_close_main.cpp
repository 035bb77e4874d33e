// Asks an X11 window to close as its close button does: the WM_DELETE_WINDOW message that a
// window manager sends. For the end-to-end tests, which run without a window manager.
// With --restore it instead does what a window manager does when the user brings a minimized
// window back from the taskbar: it marks the window's WM_STATE as normal.
//
// Usage: x11_close [--restore] WINDOW-ID (decimal or 0x hexadecimal); the display comes from DISPLAY.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool restore = argc == 3 && std::strcmp(argv[1], "--restore") == 0;
  if (argc != 2 && !restore) {
    std::fputs("usage: x11_close [--restore] WINDOW-ID\n", stderr);
    return 2;
  }
  const char* id = argv[argc - 1];
  char* end = nullptr;
  const unsigned long window = std::strtoul(id, &end, 0);
  if (!end || *end != '\0' || window == 0) {
    std::fprintf(stderr, "not a window id: %s\n", id);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  Status sent = 1;
  if (restore) {
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    const long state[2] = {NormalState, None};
    XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state), 2);
  } else {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    sent = XSendEvent(display, window, False, NoEventMask, &event);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return sent ? 0 : 1;
}
