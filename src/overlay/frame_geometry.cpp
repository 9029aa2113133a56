// SPDX-License-Identifier: GPL-3.0-or-later
#include "overlay/frame_geometry.h"

#include <algorithm>
#include <utility>

namespace lumora::overlay {

namespace {

using Span = std::pair<int, int>;  // [first, second)

// Sorts spans and merges overlapping or touching ones.
std::vector<Span> mergeSpans(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end());
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (!out.empty() && s.first <= out.back().second)
      out.back().second = std::max(out.back().second, s.second);
    else
      out.push_back(s);
  }
  return out;
}

// Builds the canonical banded rectangle list from the rectangles' y edges
// and a function that gives the merged x-spans of an elementary band.
template <typename SpansOf>
std::vector<Rect> buildBands(std::vector<int> ys, SpansOf spansOf) {
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<Rect> out;
  std::size_t prevBandStart = 0, prevBandEnd = 0;  // indices into out
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    const int y0 = ys[i], y1 = ys[i + 1];
    const std::vector<Span> spans = spansOf(y0, y1);
    if (spans.empty()) continue;
    // Merge with the band above when it touches and has the same spans.
    const std::size_t prevCount = prevBandEnd - prevBandStart;
    bool same = prevCount == spans.size() && prevCount > 0 && out[prevBandStart].bottom == y0;
    for (std::size_t k = 0; same && k < spans.size(); ++k) {
      const Rect& r = out[prevBandStart + k];
      same = r.left == spans[k].first && r.right == spans[k].second;
    }
    if (same) {
      for (std::size_t k = prevBandStart; k < prevBandEnd; ++k) out[k].bottom = y1;
      continue;
    }
    prevBandStart = out.size();
    for (const Span& s : spans) out.push_back(Rect{s.first, y0, s.second, y1});
    prevBandEnd = out.size();
  }
  return out;
}

}  // namespace

std::vector<Rect> subtractRects(const Rect& base, const std::vector<Rect>& cuts) {
  if (base.empty()) return {};
  std::vector<Rect> live;
  std::vector<int> ys{base.top, base.bottom};
  for (const Rect& c : cuts) {
    if (c.empty()) continue;  // crossed or zero-size: nothing to subtract
    live.push_back(c);
    ys.push_back(std::clamp(c.top, base.top, base.bottom));
    ys.push_back(std::clamp(c.bottom, base.top, base.bottom));
  }
  return buildBands(std::move(ys), [&](int y0, int y1) {
    std::vector<Span> holes;
    for (const Rect& c : live)
      if (c.top <= y0 && c.bottom >= y1) holes.emplace_back(c.left, c.right);
    holes = mergeSpans(std::move(holes));
    std::vector<Span> spans;
    int x = base.left;
    for (const Span& h : holes) {
      if (h.second <= x) continue;
      if (h.first >= base.right) break;
      if (h.first > x) spans.emplace_back(x, h.first);
      x = std::max(x, h.second);
    }
    if (x < base.right) spans.emplace_back(x, base.right);
    return spans;
  });
}

std::vector<Rect> normaliseRects(const std::vector<Rect>& rects) {
  std::vector<int> ys;
  for (const Rect& r : rects)
    if (!r.empty()) ys.push_back(r.top), ys.push_back(r.bottom);
  return buildBands(std::move(ys), [&](int y0, int y1) {
    std::vector<Span> spans;
    for (const Rect& r : rects)
      if (!r.empty() && r.top <= y0 && r.bottom >= y1) spans.emplace_back(r.left, r.right);
    return mergeSpans(std::move(spans));
  });
}

FrameGeometry computeFrameGeometry(int left, int top, int width, int height, bool cornersOnly, int tw, int th) {
  FrameGeometry g;
  const int wd = width + 6;
  const int hd = height + th + 6;
  g.windowLeft = left - 4;
  g.windowTop = top - th - 4;
  g.windowWidth = wd;
  g.windowHeight = hd;
  g.frameLeft = 0;
  g.frameTop = th;
  g.frameRight = wd;
  g.frameBottom = hd;

  std::vector<Rect> cuts{
      Rect{tw, 0, wd, th},                                                    // label row right of the label
      Rect{kFrameBorder, th + kFrameBorder, width + 4, height + th + 4},      // the hole
  };
  if (cornersOnly) {
    cuts.push_back(Rect{0, th + kCornerArm, wd, hd - kCornerArm});  // middle of the side borders
    cuts.push_back(Rect{kCornerArm, th, wd - kCornerArm, hd});      // middle of top and bottom borders
  }
  g.shape = subtractRects(Rect{0, 0, wd, hd}, cuts);
  return g;
}

}  // namespace lumora::overlay
