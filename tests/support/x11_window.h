// SPDX-License-Identifier: GPL-3.0-or-later
// A window of another program on the test's X server: it has the keyboard
// and counts the Esc presses that reach it.
#pragma once

#include <X11/Xlib.h>

namespace lumora::testing {

class OtherProgramWindow {
public:
  // A white override-redirect window named "other program", mapped (waits
  // up to 5 s for it) and given the keyboard.
  OtherProgramWindow(int x, int y, int width, int height);
  ~OtherProgramWindow();
  OtherProgramWindow(const OtherProgramWindow&) = delete;
  OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;

  bool ok() const { return dpy_ && mapped_; }
  Display* display() const { return dpy_; }
  // Raises the window and gives it the keyboard again.
  void takeFocus();
  // Esc presses received so far.
  int escapes();
  // The modifier state the server holds now.
  unsigned modifiers();

private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
  KeyCode escape_ = 0;
  bool mapped_ = false;
  int escapes_ = 0;
};

}  // namespace lumora::testing
