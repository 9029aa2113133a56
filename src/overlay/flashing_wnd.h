// The frame window around the recorded rectangle: a frameless window cut by
// a mask to a 2-pixel red frame (or four corner marks) and a label strip,
// leaving the rectangle itself as a hole. It takes no focus, no input and
// no place in the task bar.
#pragma once

#include <QString>
#include <QWidget>

namespace lumora::overlay {

class TFlashingWnd : public QWidget {
  Q_OBJECT
public:
  explicit TFlashingWnd(QWidget* owner);
  ~TFlashingWnd() override;

  // Main thread only.
  void SetupRegion(int Left, int Top, int Width, int Height, bool CornersOnly, const QString& Text);
  void PaintFrame(const QString& Text);
  void showTopmost();   // show and raise above other windows, without focus
  void hideWindow();
  bool shownByTick() const { return shown_; }

  int FFrameLeft = 0;
  int FFrameTop = 0;
  int FFrameRight = 0;
  int FFrameBottom = 0;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QString text_;
  bool shown_ = false;
};

}  // namespace lumora::overlay
