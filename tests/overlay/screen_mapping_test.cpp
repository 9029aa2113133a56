// SPDX-License-Identifier: GPL-3.0-or-later
// Positions between the selection screen's window and the screen's pixels,
// for a window placed pixel for pixel and for one the compositor sized.
#include "overlay/screen_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora::overlay {
namespace {

// Checks ScreenMapping in both directions with tables of named cases, each holding its own
// mapping, an input and the exact expected result. Points go from window to screen through
// toScreen and rectangles go back through toWindow. Both tables cover a window of the screen's
// size, a monitor at x 1920 and scaled windows, and a default-constructed mapping must pass
// whole-pixel values through unchanged.
struct PointCase {
  std::string name;
  ScreenMapping mapping;
  QPointF window;
  QPoint screen;
};

// First and last window pixels must reach the first and last screen pixels: at half size column
// 319 gives 639, where doubling alone gives 638. Points outside are clamped to the screen's edge
// pixels, so x 700 also gives 639.
TEST(ScreenMapping, MapsAWindowPointToTheScreenPixelUnderIt) {
  const ScreenMapping same(QRect(0, 0, 640, 480), QSize(640, 480));
  const ScreenMapping second(QRect(1920, 0, 1280, 1024), QSize(1280, 1024));
  const ScreenMapping half(QRect(0, 0, 640, 480), QSize(320, 240));
  const ScreenMapping smaller(QRect(0, 0, 640, 480), QSize(480, 360));
  // Here plain truncation would fail: window pixel 1 scales to 1 * 640 / 960 = 0.67, yet the
  // expected screen pixel is 1.
  const ScreenMapping larger(QRect(0, 0, 640, 480), QSize(960, 720));
  const std::vector<PointCase> cases = {
      {"same size, origin", same, {0, 0}, {0, 0}},
      {"same size, inside a pixel", same, {100.7, 50.2}, {100, 50}},
      {"same size, last pixel", same, {639.9, 479.9}, {639, 479}},
      {"second monitor", second, {10, 20}, {1930, 20}},
      {"second monitor, last pixel", second, {1279, 1023}, {3199, 1023}},
      {"half size", half, {10, 10}, {20, 20}},
      {"half size, last pixel", half, {319, 239}, {639, 479}},
      {"three quarters, first pixel", smaller, {0, 0}, {0, 0}},
      {"three quarters, last pixel", smaller, {479, 359}, {639, 479}},
      {"one and a half, first pixel", larger, {0, 0}, {0, 0}},
      {"one and a half, second pixel", larger, {1, 1}, {1, 1}},
      {"one and a half, last pixel", larger, {959, 719}, {639, 479}},
      {"left of and above the window", same, {-5, -3}, {0, 0}},
      {"right of and below the window", same, {700, 500}, {639, 479}},
      {"second monitor, left of it", second, {-40, 2000}, {1920, 1023}},
      {"scaled, outside", half, {400, -1}, {639, 0}},
      {"no screen given", ScreenMapping(), {12.5, 7.9}, {12, 7}},
  };
  for (const PointCase& c : cases) EXPECT_EQ(c.mapping.toScreen(c.window), c.screen) << c.name;
}

TEST(ScreenMapping, ADragOfNPixelsInAWindowOfTheScreensSizeSpansNScreenPixels) {
  for (const QRect& screen : {QRect(0, 0, 640, 480), QRect(1920, 0, 1280, 1024)}) {
    const ScreenMapping m(screen, screen.size());
    // The largest start plus the longest drag is 388 + 91 = 479, the last row of the 480-high
    // screen, so clamping never shortens a drag.
    for (const int from : {0, 1, 200, 388}) {
      for (const int n : {1, 2, 3, 59, 60, 61, 90, 91}) {
        const QPoint a = m.toScreen(QPointF(from, from));
        const QPoint b = m.toScreen(QPointF(from + n, from + n));
        EXPECT_EQ(b - a, QPoint(n, n)) << screen.x() << " from " << from << " by " << n;
      }
    }
  }
}

// Both rectangles are x, y, width, height; the screen one includes the monitor's offset.
struct RectCase {
  std::string name;
  ScreenMapping mapping;
  QRect screen;
  QRect window;
};

// Edges round outward: at half size columns 101 and 102 span 50.5 to 51.5, so window columns 50
// and 51 are both needed.
TEST(ScreenMapping, ShowsAScreenRectangleOnTheWindowPixelsThatShowAnyOfIt) {
  const ScreenMapping same(QRect(0, 0, 640, 480), QSize(640, 480));
  const ScreenMapping second(QRect(1920, 0, 1280, 1024), QSize(1280, 1024));
  const ScreenMapping half(QRect(0, 0, 640, 480), QSize(320, 240));
  // A two-pixel line is only half a window pixel wide here, and must still come out one pixel wide
  // instead of vanishing.
  const ScreenMapping quarter(QRect(0, 0, 640, 480), QSize(160, 120));
  const ScreenMapping larger(QRect(0, 0, 640, 480), QSize(960, 720));
  const std::vector<RectCase> cases = {
      {"same size", same, {100, 0, 2, 480}, {100, 0, 2, 480}},
      {"second monitor", second, {1930, 20, 2, 1024}, {10, 20, 2, 1024}},
      {"half size, even line", half, {100, 0, 2, 480}, {50, 0, 1, 240}},
      {"half size, odd line", half, {101, 0, 2, 480}, {50, 0, 2, 240}},
      {"quarter size, thin line stays", quarter, {101, 7, 2, 1}, {25, 1, 1, 1}},
      {"one and a half", larger, {100, 0, 2, 480}, {150, 0, 3, 720}},
      {"one and a half, odd start", larger, {101, 101, 1, 1}, {151, 151, 2, 2}},
      {"no screen given", ScreenMapping(), {5, 6, 7, 8}, {5, 6, 7, 8}},
  };
  // Unlike toScreen, toWindow does not clip: the second monitor's line starts at row 20 and keeps
  // its height of 1024.
  for (const RectCase& c : cases) EXPECT_EQ(c.mapping.toWindow(c.screen), c.window) << c.name;
}

}  // namespace
}  // namespace lumora::overlay
