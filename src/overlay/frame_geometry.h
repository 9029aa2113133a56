// SPDX-License-Identifier: GPL-3.0-or-later
// Geometry of the frame window drawn around the recorded rectangle.
#pragma once

#include <vector>

namespace lumora::overlay {

// left, top, right, bottom; right and bottom exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
  bool empty() const { return right <= left || bottom <= top; }
};

struct FrameGeometry {
  int windowLeft = 0, windowTop = 0, windowWidth = 0, windowHeight = 0;  // screen
  int frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;      // window coords
  // The window's visible shape in window coordinates, as disjoint
  // rectangles in y-x banded order (the order X SHAPE reports them).
  std::vector<Rect> shape;
};

// Border thickness and corner arm length of the frame, in pixels.
inline constexpr int kFrameBorder = 2;
inline constexpr int kCornerArm = 20;

// The window rectangle and its shape for a recorded rectangle (left, top,
// width, height), with or without corner marks only, and a label of tw x th
// pixels.
//
// The shape is the whole window minus the label row right of the label,
// minus the hole over the recorded rectangle and, with cornersOnly, minus a
// horizontal and a vertical band that leave four L-shaped marks with 20-pixel
// arms. A rectangle to subtract whose edges are crossed or equal (a band of a
// window 40 pixels wide or less, a hole of a negative-size region) subtracts
// nothing: in a window too small for two separate 20-pixel arms the arms meet
// and the whole border shows. A window with no width or height has an empty
// shape.
//
// The result is canonical: bands from top to bottom, rectangles in a band
// from left to right with gaps between them, and vertically adjacent bands
// with identical spans merged, as the X server reports a region.
FrameGeometry computeFrameGeometry(int left, int top, int width, int height, bool cornersOnly, int tw, int th);

// Canonical banded form of the region "base minus cuts" (empty or crossed
// cuts ignored). Exposed for the tests, which normalise regions with it.
std::vector<Rect> subtractRects(const Rect& base, const std::vector<Rect>& cuts);

// Canonical banded form of the union of any rectangles.
std::vector<Rect> normaliseRects(const std::vector<Rect>& rects);

}  // namespace lumora::overlay
