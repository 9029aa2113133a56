// SPDX-License-Identifier: GPL-3.0-or-later
// The cursor drawn into a copy: hot spot, alpha, clipping.
#include <gtest/gtest.h>

#include "platform/screen/screen.h"

using lumora::platform::CursorInfo;
using lumora::platform::drawCursor;
using lumora::platform::Image;

namespace {

constexpr std::uint32_t kBack = 0xFF102030;

Image background(int w, int h) {
  Image img;
  img.resize(w, h);
  std::fill(img.pixels.begin(), img.pixels.end(), kBack);
  return img;
}

// A 4 x 3 opaque cursor whose pixel (x, y) is 0xFF0000yx, hot spot (1, 1).
CursorInfo cursorAt(int x, int y) {
  CursorInfo c;
  c.showing = true;
  c.x = x;
  c.y = y;
  c.xhot = 1;
  c.yhot = 1;
  c.width = 4;
  c.height = 3;
  for (int cy = 0; cy < 3; ++cy)
    for (int cx = 0; cx < 4; ++cx) c.argb.push_back(0xFF000000u | static_cast<std::uint32_t>(cy << 4 | cx));
  return c;
}

// The cursor pixel that should be at (x, y) of an image whose top-left is
// (left, top) on the screen, or kBack.
std::uint32_t expected(const CursorInfo& c, int left, int top, int x, int y) {
  const int cx = x + left - (c.x - c.xhot), cy = y + top - (c.y - c.yhot);
  if (cx < 0 || cy < 0 || cx >= c.width || cy >= c.height) return kBack;
  return c.argb[cy * c.width + cx];
}

void expectCursor(const Image& img, const CursorInfo& c, int left, int top) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      ASSERT_EQ(img.row(y)[x], expected(c, left, top, x, y)) << "at " << x << "," << y;
}

}  // namespace

TEST(DrawCursor, HotSpotLandsOnThePointer) {
  Image img = background(10, 8);
  const CursorInfo c = cursorAt(105, 53);  // screen coordinates
  drawCursor(img, c, 100, 50);
  expectCursor(img, c, 100, 50);
  EXPECT_EQ(img.row(3)[5], 0xFF000011u);  // the hot spot pixel
}

TEST(DrawCursor, HiddenOrEmptyCursorDrawsNothing) {
  CursorInfo hidden = cursorAt(3, 3);
  hidden.showing = false;
  CursorInfo empty = cursorAt(3, 3);
  empty.width = empty.height = 0;
  empty.argb.clear();
  CursorInfo truncated = cursorAt(3, 3);
  truncated.argb.resize(5);  // fewer pixels than width x height
  for (const CursorInfo& c : {hidden, empty, truncated}) {
    Image img = background(8, 8);
    drawCursor(img, c, 0, 0);
    EXPECT_EQ(img.pixels, background(8, 8).pixels);
  }
}

TEST(DrawCursor, ClippedAtEveryEdge) {
  // Pointer positions that cut the cursor at the left, top, right, bottom
  // and corner of a 6 x 5 image, plus some that miss it or reach in from
  // outside.
  const std::pair<int, int> pointers[] = {{0, 2}, {2, 0}, {5, 2}, {3, 4}, {0, 0}, {6, 5}, {-1, -1},
                                          {-3, 2}, {9, 2}, {2, 7}, {-2, 2}, {7, 2}, {1000000, -1000000}};
  for (auto [px, py] : pointers) {
    Image img = background(6, 5);
    const CursorInfo c = cursorAt(px + 20, py + 30);
    drawCursor(img, c, 20, 30);
    expectCursor(img, c, 20, 30);
  }
}

TEST(DrawCursor, PointerOutsideButImageReachingIn) {
  Image img = background(6, 5);
  const CursorInfo c = cursorAt(-1, 2);  // pointer left of the image
  drawCursor(img, c, 0, 0);
  EXPECT_EQ(img.row(2)[0], 0xFF000012u);
  EXPECT_EQ(img.row(2)[1], 0xFF000013u);
  EXPECT_EQ(img.row(2)[2], kBack);
}

TEST(DrawCursor, BlendsPremultipliedAlpha) {
  struct Case { std::uint32_t src, dst, want; };
  const Case cases[] = {
      {0x00000000, 0xFF123456, 0xFF123456},  // transparent
      {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},  // opaque
      {0x80808080, 0xFF000000, 0xFF808080},  // half white over black
      {0x80808080, 0xFFFFFFFF, 0xFFFFFFFF},  // half white over white
      {0x80000000, 0xFFFFFFFF, 0xFF7F7F7F},  // half black shadow over white
      {0x40400000, 0xFF00FF00, 0xFF40BF00},  // quarter red over green
      {0x00202020, 0xFF101010, 0xFF303030},  // additive pixel (alpha 0, colour set)
  };
  for (const Case& c : cases) {
    Image img;
    img.resize(1, 1);
    img.pixels[0] = c.dst;
    CursorInfo cur;
    cur.showing = true;
    cur.width = cur.height = 1;
    cur.argb = {c.src};
    drawCursor(img, cur, 0, 0);
    EXPECT_EQ(img.pixels[0], c.want) << std::hex << c.src << " over " << c.dst;
  }
}
