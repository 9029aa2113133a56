// SPDX-License-Identifier: GPL-3.0-or-later
#include "overlay/flashing_wnd.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include "overlay/frame_geometry.h"

namespace lumora::overlay {

namespace {

Qt::WindowFlags frameWindowFlags() {
  Qt::WindowFlags f = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                      Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint;
#ifndef LUMORA_OVERLAY_NOT_ON_TOP
  f |= Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
#endif
  return f;
}

const QColor kLabelColor(0, 255, 0);
const QColor kLabelBackground(0, 0, 0);
const QColor kFrameColor(255, 0, 0);

}  // namespace

TFlashingWnd::TFlashingWnd(QWidget* owner) : QWidget(owner, frameWindowFlags()) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(0, 16, 300, 300);
  // The native window exists from the start, hidden, so that it can be
  // hidden, shaped and found by its id before it is ever shown.
  winId();
}

TFlashingWnd::~TFlashingWnd() = default;

void TFlashingWnd::SetupRegion(int Left, int Top, int Width, int Height, bool CornersOnly, const QString& Text) {
  const QFontMetrics fm(font());
  const int tw = fm.horizontalAdvance(Text);
  const int th = fm.height();
  const FrameGeometry g = computeFrameGeometry(Left, Top, Width, Height, CornersOnly, tw, th);

  FFrameLeft = g.frameLeft;
  FFrameTop = g.frameTop;
  FFrameRight = g.frameRight;
  FFrameBottom = g.frameBottom;

  if (g.shape.empty()) {
    // A window without width or height shows nothing: keep it off the
    // screen rather than hand X an empty mask (which would unshape it).
    if (!emptyShape_) {
      emptyShape_ = true;
      shape_ = QRegion();
      painted_ = false;
      applyVisibility();
    }
    return;
  }

  QRegion shape;
  for (const Rect& r : g.shape) shape += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);

  const QRect bounds(g.windowLeft, g.windowTop, g.windowWidth, g.windowHeight);
  const bool resized = bounds.size() != geometry().size();
  if (bounds != geometry()) setGeometry(bounds);
  if (shape != shape_ || emptyShape_) {
    shape_ = shape;
    setMask(shape_);  // the X SHAPE bounding region of the window
    painted_ = false;  // newly visible pixels need the next PaintFrame
  }
  if (resized) painted_ = false;
  if (emptyShape_) {
    emptyShape_ = false;
    applyVisibility();
  }
}

void TFlashingWnd::PaintFrame(const QString& Text) {
  if (!frameSet() || emptyShape_) return;
  if (painted_ && Text == text_) return;  // the window already shows exactly this
  text_ = Text;
  painted_ = true;
  update(shape_);
}

void TFlashingWnd::paintEvent(QPaintEvent*) {
  if (!painted_ || !frameSet()) return;
  QPainter p(this);
  const QFontMetrics fm(font());
  const QRect label(0, 0, fm.horizontalAdvance(text_), fm.height());
  p.fillRect(label, kLabelBackground);
  p.setPen(kLabelColor);
  p.drawText(label, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text_);
  p.fillRect(QRect(FFrameLeft, FFrameTop, FFrameRight - FFrameLeft, FFrameBottom - FFrameTop), kFrameColor);
}

void TFlashingWnd::showTopmost() {
  shown_ = true;
  applyVisibility();
}

void TFlashingWnd::hideWindow() {
  shown_ = false;
  applyVisibility();
}

void TFlashingWnd::applyVisibility() {
  if (!shown_ || emptyShape_) {
    if (isVisible()) hide();
    return;
  }
  if (!isVisible()) show();
#ifndef LUMORA_OVERLAY_NOT_ON_TOP
  raise();
#endif
}

}  // namespace lumora::overlay
