// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the overlay tests that run on a private X server: a second
// Xlib connection of the test's own, polling with a deadline while Qt
// processes its events, and reading shapes, pixels and properties back
// from the server. Xlib stays inside x11_support.cpp (its macros clash
// with Qt and GoogleTest).
#pragma once

#include <QPoint>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "overlay/frame_geometry.h"

namespace lumora::overlay::test {

using XId = unsigned long;

// Opens and closes the test's own connection (the test main does it).
bool openDisplay(const std::string& name);
void closeDisplay();
void syncDisplay();

// Processes Qt's events and polls pred until it holds or the deadline
// passes; returns the last result.
bool waitUntil(const std::function<bool()>& pred, int timeout_ms = 5000);

enum class ShapeKind { Bounding, Input };
std::vector<Rect> serverShape(XId w, ShapeKind kind);

bool viewable(XId w);
bool overrideRedirect(XId w);
QPoint rootPosition(XId w);        // the window's origin on the root window
QPoint windowSize(XId w);          // width, height
// A CARDINAL property of a window (e.g. _NET_WM_WINDOW_OPACITY); -1 if unset.
long long cardinalProperty(XId w, const char* name);

// The screen's pixels in a rectangle as 0xRRGGBB (24-bit TrueColor server).
struct ScreenPixels {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(int sx, int sy) const { return px[static_cast<std::size_t>((sy - y0) * w + (sx - x0))]; }
};
ScreenPixels grabScreen(int x, int y, int w, int h);
std::uint32_t screenPixel(int x, int y);

// Input through XTest, as a user's mouse and keyboard give it.
void fakeMotion(int x, int y);
void fakeButton(int button, bool press);
void fakeControl(bool press);

// Resources the X server holds for the client that created window w, all
// types together; -1 if the X-Resource extension is missing.
long long clientResourceCount(XId w);

// A plain override-redirect window of one colour that reports button
// presses: something for the overlays to lie on.
class BackdropWindow {
public:
  BackdropWindow(int x, int y, int w, int h, unsigned long rgb);
  ~BackdropWindow();
  BackdropWindow(const BackdropWindow&) = delete;
  BackdropWindow& operator=(const BackdropWindow&) = delete;
  XId id() const { return win_; }
  struct Press {
    int x_root = 0, y_root = 0;
    unsigned button = 0;
  };
  // Takes a pending button press on this window, if any.
  bool takeButtonPress(Press* out);

private:
  XId win_ = 0;
};

}  // namespace lumora::overlay::test
