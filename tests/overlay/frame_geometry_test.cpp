// SPDX-License-Identifier: GPL-3.0-or-later
// The frame window's geometry: window placement, frame fields and shape.
#include "overlay/frame_geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora::overlay {
namespace {

struct Case {
  std::string name;
  int left, top, width, height;
  bool corners;
  int tw, th;
};

// Membership of a window pixel, straight from the rules: the window minus
// the label row right of the label, the hole and, with corner marks, the two
// bands. A rectangle with crossed edges contains no pixel.
bool oracle(const Case& c, int x, int y) {
  const int wd = c.width + 6, hd = c.height + c.th + 6;
  auto in = [&](int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; };
  if (!in(0, 0, wd, hd)) return false;
  if (in(c.tw, 0, wd, c.th)) return false;
  if (in(2, c.th + 2, c.width + 4, c.height + c.th + 4)) return false;
  if (c.corners && (in(0, c.th + 20, wd, hd - 20) || in(20, c.th, wd - 20, hd))) return false;
  return true;
}

bool covers(const std::vector<Rect>& rects, int x, int y) {
  for (const Rect& r : rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// In screen coordinates.
bool onScreen(const FrameGeometry& g, int sx, int sy) { return covers(g.shape, sx - g.windowLeft, sy - g.windowTop); }

const std::vector<Case> kCases = {
    {"full_300x200", 100, 100, 300, 200, false, 150, 13},
    {"corners_300x200", 100, 100, 300, 200, true, 150, 13},
    {"label_wider_than_window", 50, 40, 100, 60, false, 200, 15},
    {"label_wider_corners", 50, 40, 100, 60, true, 200, 15},
    {"narrow_corners_36", 10, 30, 30, 100, true, 20, 12},
    {"width_40_corners", 10, 30, 34, 100, true, 20, 12},
    {"width_41_corners", 10, 30, 35, 100, true, 20, 12},
    {"short_corners", 10, 30, 200, 10, true, 20, 12},
    {"empty_region", 0, 0, 0, 0, false, 30, 13},
    {"off_screen_negative", -50, -20, 80, 40, true, 60, 14},
    {"no_label_text", 5, 20, 50, 50, false, 0, 13},
    {"negative_size_hole_crossed", 100, 100, -4, -3, false, 10, 13},
};

class FrameGeometryTable : public ::testing::TestWithParam<Case> {};

TEST_P(FrameGeometryTable, ShapeMatchesRulesPixelByPixel) {
  const Case& c = GetParam();
  const FrameGeometry g = computeFrameGeometry(c.left, c.top, c.width, c.height, c.corners, c.tw, c.th);
  EXPECT_EQ(g.windowLeft, c.left - 4);
  EXPECT_EQ(g.windowTop, c.top - c.th - 4);
  EXPECT_EQ(g.windowWidth, c.width + 6);
  EXPECT_EQ(g.windowHeight, c.height + c.th + 6);
  EXPECT_EQ(g.frameLeft, 0);
  EXPECT_EQ(g.frameTop, c.th);
  EXPECT_EQ(g.frameRight, g.windowWidth);
  EXPECT_EQ(g.frameBottom, g.windowHeight);
  for (int y = -2; y < g.windowHeight + 2; ++y)
    for (int x = -2; x < g.windowWidth + 2; ++x)
      ASSERT_EQ(covers(g.shape, x, y), oracle(c, x, y)) << "pixel " << x << "," << y;
}

// Canonical banded order: bands top to bottom, rectangles of a band share
// their rows and run left to right with gaps; no two touching bands have the
// same spans; nothing overlaps.
TEST_P(FrameGeometryTable, ShapeIsCanonicalBanded) {
  const Case& c = GetParam();
  const auto shape = computeFrameGeometry(c.left, c.top, c.width, c.height, c.corners, c.tw, c.th).shape;
  std::vector<std::vector<Rect>> bands;
  for (const Rect& r : shape) {
    ASSERT_FALSE(r.empty());
    if (bands.empty() || bands.back().front().top != r.top) {
      if (!bands.empty()) {
        ASSERT_GE(r.top, bands.back().front().bottom);
      }
      bands.push_back({r});
    } else {
      const Rect& prev = bands.back().back();
      ASSERT_EQ(r.bottom, prev.bottom);
      ASSERT_GT(r.left, prev.right);  // a gap between rectangles of a band
      bands.back().push_back(r);
    }
  }
  for (std::size_t i = 1; i < bands.size(); ++i) {
    if (bands[i].front().top != bands[i - 1].front().bottom) continue;
    bool same = bands[i].size() == bands[i - 1].size();
    for (std::size_t k = 0; same && k < bands[i].size(); ++k)
      same = bands[i][k].left == bands[i - 1][k].left && bands[i][k].right == bands[i - 1][k].right;
    EXPECT_FALSE(same) << "bands " << i - 1 << " and " << i << " should have been merged";
  }
  EXPECT_EQ(normaliseRects(shape), shape);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameGeometryTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(FrameGeometry, Rect300x200At100WithLabel150x13) {
  const FrameGeometry g = computeFrameGeometry(100, 100, 300, 200, false, 150, 13);
  EXPECT_EQ(g.windowLeft, 96);
  EXPECT_EQ(g.windowTop, 83);
  EXPECT_EQ(g.windowWidth, 306);
  EXPECT_EQ(g.windowHeight, 219);
  const std::vector<Rect> expected{
      {0, 0, 150, 13}, {0, 13, 306, 15}, {0, 15, 2, 217}, {304, 15, 306, 217}, {0, 217, 306, 219}};
  EXPECT_EQ(g.shape, expected);

  // The hole: screen columns 98..399, rows 98..299.
  for (int y = 98; y <= 299; ++y)
    for (int x = 98; x <= 399; ++x) ASSERT_FALSE(onScreen(g, x, y)) << x << "," << y;
  // The recorded rectangle is wholly inside the hole.
  // Borders: left 96,97; right 400,401; top rows 96,97; bottom rows 300,301.
  for (int y = 96; y <= 301; ++y) {
    EXPECT_TRUE(onScreen(g, 96, y) && onScreen(g, 97, y)) << y;
    EXPECT_TRUE(onScreen(g, 400, y) && onScreen(g, 401, y)) << y;
    EXPECT_FALSE(onScreen(g, 95, y) || onScreen(g, 402, y)) << y;
  }
  for (int x = 96; x <= 401; ++x) {
    EXPECT_TRUE(onScreen(g, x, 96) && onScreen(g, x, 97)) << x;
    EXPECT_TRUE(onScreen(g, x, 300) && onScreen(g, x, 301)) << x;
    EXPECT_FALSE(onScreen(g, x, 302)) << x;
  }
  // Label strip: columns 96..245, rows 83..95, nothing right of it.
  EXPECT_TRUE(onScreen(g, 96, 83));
  EXPECT_TRUE(onScreen(g, 245, 95));
  EXPECT_FALSE(onScreen(g, 246, 83));
  EXPECT_FALSE(onScreen(g, 401, 95));
  EXPECT_FALSE(onScreen(g, 96, 82));
}

TEST(FrameGeometry, LabelWiderThanWindowIsCutAtItsRightEdge) {
  const FrameGeometry g = computeFrameGeometry(50, 40, 100, 60, false, 200, 15);
  const int labelRow = 40 - 5;
  EXPECT_TRUE(onScreen(g, 46, labelRow));
  EXPECT_TRUE(onScreen(g, 50 + 100 + 1, labelRow));  // Left + Width + 1
  EXPECT_FALSE(onScreen(g, 50 + 100 + 2, labelRow));
  EXPECT_EQ(g.shape.front(), (Rect{0, 0, 106, 17}));  // label row and top border merge into one band
}

TEST(FrameGeometry, CornerMarksAreTwentyPixelArms) {
  const int L = 100, T = 100, W = 300, H = 200;
  const FrameGeometry g = computeFrameGeometry(L, T, W, H, true, 150, 13);
  // Top-left: columns L-4..L+15 of the top border, rows T-4..T+15 of the left border.
  EXPECT_TRUE(onScreen(g, L - 4, T - 4));
  EXPECT_TRUE(onScreen(g, L + 15, T - 4));
  EXPECT_TRUE(onScreen(g, L + 15, T - 3));
  EXPECT_FALSE(onScreen(g, L + 16, T - 4));
  EXPECT_TRUE(onScreen(g, L - 4, T + 15));
  EXPECT_TRUE(onScreen(g, L - 3, T + 15));
  EXPECT_FALSE(onScreen(g, L - 4, T + 16));
  // Top-right: columns L+W-18..L+W+1.
  EXPECT_TRUE(onScreen(g, L + W - 18, T - 4));
  EXPECT_FALSE(onScreen(g, L + W - 19, T - 4));
  EXPECT_TRUE(onScreen(g, L + W + 1, T + 15));
  EXPECT_FALSE(onScreen(g, L + W + 1, T + 16));
  // Bottom-left and bottom-right: rows T+H-18..T+H+1.
  EXPECT_TRUE(onScreen(g, L - 4, T + H - 18));
  EXPECT_FALSE(onScreen(g, L - 4, T + H - 19));
  EXPECT_TRUE(onScreen(g, L + 15, T + H + 1));
  EXPECT_FALSE(onScreen(g, L + 16, T + H + 1));
  EXPECT_TRUE(onScreen(g, L + W - 18, T + H));
  EXPECT_FALSE(onScreen(g, L + W - 19, T + H));
  // Middles of the borders are gone; the label is whole.
  EXPECT_FALSE(onScreen(g, L + 150, T - 4));
  EXPECT_FALSE(onScreen(g, L - 4, T + 100));
  EXPECT_FALSE(onScreen(g, L + W, T + 100));
  EXPECT_TRUE(onScreen(g, L - 4 + 149, T - 5));
  EXPECT_TRUE(onScreen(g, L - 4 + 40, T - 17));
  EXPECT_EQ(g.shape.size(), 9u);  // label; top arms; side arms below them; side arms above the bottom; bottom arms
}

// A window 40 pixels wide or less has arms that meet: the border is whole.
TEST(FrameGeometry, NarrowWindowWithCornersKeepsWholeBorder) {
  for (int width : {20, 30, 34}) {
    const FrameGeometry g = computeFrameGeometry(10, 30, width, 100, true, 20, 12);
    for (int x = 6; x < 6 + width + 6; ++x) EXPECT_TRUE(onScreen(g, x, 26)) << width << " " << x;
    EXPECT_FALSE(onScreen(g, 6, 30 + 50)) << width;  // the horizontal band still cuts the sides
  }
  const FrameGeometry g = computeFrameGeometry(10, 30, 35, 100, true, 20, 12);  // 41 wide
  EXPECT_FALSE(onScreen(g, 6 + 20, 26));
  EXPECT_TRUE(onScreen(g, 6 + 19, 26));
  EXPECT_TRUE(onScreen(g, 6 + 21, 26));
}

TEST(FrameGeometry, WindowWithoutSizeHasNoShape) {
  EXPECT_TRUE(computeFrameGeometry(10, 10, -6, 50, false, 30, 13).shape.empty());
  EXPECT_TRUE(computeFrameGeometry(10, 10, 50, -19, true, 30, 13).shape.empty());
  EXPECT_FALSE(computeFrameGeometry(10, 10, -5, 50, false, 30, 13).shape.empty());
}

TEST(FrameGeometry, NormaliseMergesAndSorts) {
  const std::vector<Rect> in{{10, 0, 20, 5}, {0, 0, 10, 5}, {0, 5, 20, 8}, {30, 0, 40, 3}, {5, 2, 8, 4}};
  const std::vector<Rect> expected{{0, 0, 20, 3}, {30, 0, 40, 3}, {0, 3, 20, 8}};
  EXPECT_EQ(normaliseRects(in), expected);
}

}  // namespace
}  // namespace lumora::overlay
