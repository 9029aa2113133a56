// SPDX-License-Identifier: GPL-3.0-or-later
// Between the pixels of the screen as it is recorded and the pixels of a
// window that shows all of it. On X11 the selection screen is placed over
// the screen, pixel for pixel; on Wayland no program may place a window,
// the compositor gives the full-screen window the size it likes (scaled
// outputs, a stream of another size), and the pointer is told in the
// window's own pixels.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>

namespace lumora::overlay {

class ScreenMapping {
public:
  // Pixel for pixel, the window at the screen's origin.
  ScreenMapping() = default;
  // A window of `window` pixels showing the screen rectangle `screen`.
  ScreenMapping(QRect screen, QSize window);

  QRect screen() const { return screen_; }
  QSize window() const { return window_; }

  // The screen pixel under a point of the window, inside the screen.
  QPoint toScreen(QPointF windowPoint) const;
  // Where a screen rectangle shows in the window: the pixels that show any
  // part of it. A line of one or two screen pixels stays at least one window
  // pixel thick however much the window is smaller.
  QRect toWindow(const QRect& screenRect) const;

private:
  QRect screen_;
  QSize window_;
};

}  // namespace lumora::overlay
