// SPDX-License-Identifier: GPL-3.0-or-later
// The frame window around the recorded rectangle: a frameless window cut by
// a mask to a 2-pixel red frame (or four corner marks) and a label strip,
// leaving the rectangle itself as a hole. It takes no focus, no input and
// no place in the task bar.
#pragma once

#include <QRegion>
#include <QString>
#include <QWidget>

namespace lumora::overlay {

class TFlashingWnd : public QWidget {
  Q_OBJECT
public:
  // Created hidden, with its native window, at 0,16 300x300.
  explicit TFlashingWnd(QWidget* owner);
  ~TFlashingWnd() override;

  // Main thread only.
  // Moves and sizes the window around the rectangle, records the frame
  // coordinates and cuts the window's shape. Text is the label; it is
  // measured in the font PaintFrame draws it with.
  void SetupRegion(int Left, int Top, int Width, int Height, bool CornersOnly, const QString& Text);
  // Paints the label and the frame (through a repaint of the shape); draws
  // nothing until SetupRegion has given the window a frame.
  void PaintFrame(const QString& Text);
  void showTopmost();   // show and raise above other windows, without focus
  void hideWindow();
  bool shownByTick() const { return shown_; }

  // The shape last set (window coordinates); empty when nothing is visible.
  const QRegion& shape() const { return shape_; }

  int FFrameLeft = 0;
  int FFrameTop = 0;
  int FFrameRight = 0;
  int FFrameBottom = 0;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  bool frameSet() const { return FFrameRight > FFrameLeft && FFrameBottom > FFrameTop; }
  void applyVisibility();

  QString text_;          // label of the last PaintFrame
  bool painted_ = false;  // PaintFrame has drawn into the current frame
  bool shown_ = false;    // last shown (not hidden) by showTopmost
  bool emptyShape_ = false;
  QRegion shape_;
};

}  // namespace lumora::overlay
