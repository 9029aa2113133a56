// Geometry of the frame window drawn around the recorded rectangle.
#pragma once

#include <vector>

namespace lumora::overlay {

// left, top, right, bottom; right and bottom exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct FrameGeometry {
  int windowLeft = 0, windowTop = 0, windowWidth = 0, windowHeight = 0;  // screen
  int frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;      // window coords
  // The window's visible shape in window coordinates, as disjoint
  // rectangles in y-x banded order (the order X SHAPE reports them).
  std::vector<Rect> shape;
};

// The window rectangle and its shape for a recorded rectangle (left, top,
// width, height), with or without corner marks only, and a label of tw x th
// pixels.
FrameGeometry computeFrameGeometry(int left, int top, int width, int height, bool cornersOnly, int tw, int th);

}  // namespace lumora::overlay
