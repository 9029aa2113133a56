// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/x11_window.h"

#include <X11/keysym.h>

#include "support/process.h"

namespace lumora::testing {

// If the display cannot be opened, dpy_ stays null, ok() is false and the other methods return
// early.
OtherProgramWindow::OtherProgramWindow(int x, int y, int width, int height) {
  dpy_ = XOpenDisplay(nullptr);
  if (!dpy_) return;
  escape_ = XKeysymToKeycode(dpy_, XK_Escape);
  XSetWindowAttributes a{};
  // Override-redirect keeps a window manager from placing the window or giving it focus, so it
  // lands at exactly (x, y) and must take the keyboard itself.
  a.override_redirect = True;
  a.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
  win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect | CWBackPixel, &a);
  XStoreName(dpy_, win_, "other program");
  XSelectInput(dpy_, win_, KeyPressMask | StructureNotifyMask);
  XMapRaised(dpy_, win_);
  XFlush(dpy_);
  // StructureNotifyMask was selected before mapping, so MapNotify cannot be missed. The check
  // removes just that event, leaving key presses queued for escapes().
  mapped_ = waitUntil(
      [&] {
        XEvent ev;
        return XCheckTypedWindowEvent(dpy_, win_, MapNotify, &ev) == True;
      },
      5s, 2ms);
  takeFocus();
}

OtherProgramWindow::~OtherProgramWindow() {
  if (!dpy_) return;
  XDestroyWindow(dpy_, win_);
  XCloseDisplay(dpy_);
}

void OtherProgramWindow::takeFocus() {
  if (!dpy_) return;
  XRaiseWindow(dpy_, win_);
  XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
  // XSync returns once the server has handled both requests, so keys sent afterwards find the
  // focus here.
  XSync(dpy_, False);
}

int OtherProgramWindow::escapes() {
  // XPending keeps XNextEvent from blocking. Other events are dropped, and the total grows across
  // calls.
  while (dpy_ && XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == KeyPress && ev.xkey.keycode == escape_) ++escapes_;
  }
  return escapes_;
}

unsigned OtherProgramWindow::modifiers() {
  if (!dpy_) return 0;
  Window r, c;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(dpy_, DefaultRootWindow(dpy_), &r, &c, &rx, &ry, &wx, &wy, &mask);
  return mask;
}

}  // namespace lumora::testing
