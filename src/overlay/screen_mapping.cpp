// SPDX-License-Identifier: GPL-3.0-or-later
#include "overlay/screen_mapping.h"

#include <algorithm>
#include <cmath>

namespace lumora::overlay {

ScreenMapping::ScreenMapping(QRect screen, QSize window) : screen_(screen), window_(window) {}

QPoint ScreenMapping::toScreen(QPointF windowPoint) const {
  if (screen_.isEmpty() || window_.isEmpty())
    return screen_.topLeft() +
           QPoint(static_cast<int>(std::floor(windowPoint.x())), static_cast<int>(std::floor(windowPoint.y())));
  // The pointer sits inside a window pixel. The window's first and last
  // pixels show the screen's first and last ones, the pixels between them
  // the nearest screen pixel: both edges stay in reach however the window
  // is scaled, and a window of the screen's size maps pixel for pixel.
  const auto axis = [](double at, int windowLength, int screenLength) {
    const int windowPixel = std::clamp(static_cast<int>(std::floor(at)), 0, windowLength - 1);
    if (windowLength == 1) return 0;
    const long long span = 2LL * (windowLength - 1);
    const long long scaled = (2LL * windowPixel * (screenLength - 1) + span / 2) / span;
    return static_cast<int>(std::clamp<long long>(scaled, 0, screenLength - 1));
  };
  return screen_.topLeft() + QPoint(axis(windowPoint.x(), window_.width(), screen_.width()),
                                    axis(windowPoint.y(), window_.height(), screen_.height()));
}

QRect ScreenMapping::toWindow(const QRect& screenRect) const {
  if (screen_.isEmpty() || window_.isEmpty() || screen_.size() == window_)
    return screenRect.translated(-screen_.topLeft());
  // The first window pixel whose left-top corner lies at or past a screen
  // position, on one axis.
  const auto start = [](long long screenAt, int screenLength, int windowLength) {
    return static_cast<int>((screenAt * windowLength + screenLength - 1) / screenLength);
  };
  const auto span = [&](int from, int length, int origin, int screenLength, int windowLength, int& outFrom,
                        int& outLength) {
    const long long a = static_cast<long long>(from) - origin;
    const long long b = a + length;
    outFrom = static_cast<int>(std::floor(static_cast<double>(a) * windowLength / screenLength));
    outLength = std::max(1, start(b, screenLength, windowLength) - outFrom);
  };
  int x = 0, w = 0, y = 0, h = 0;
  span(screenRect.x(), screenRect.width(), screen_.x(), screen_.width(), window_.width(), x, w);
  span(screenRect.y(), screenRect.height(), screen_.y(), screen_.height(), window_.height(), y, h);
  return QRect(x, y, w, h);
}

}  // namespace lumora::overlay
