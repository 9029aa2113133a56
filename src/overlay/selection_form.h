// SPDX-License-Identifier: GPL-3.0-or-later
// The full-screen form on which the user draws the rectangle to record:
// four 2-pixel lime cross lines and two instruction texts. It only shows
// and forwards the mouse; what a press, move or release means belongs to
// the camera.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <array>
#include <functional>

namespace lumora::overlay {

class SelectionLine;

class SelectionForm : public QWidget {
  Q_OBJECT
public:
  // `at`: the pointer's position in screen pixels.
  using ButtonHandler = std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at)>;
  using MoveHandler = std::function<void(QPoint at)>;

  // Created hidden and opaque, with its four lines hidden. Main thread only.
  explicit SelectionForm(QWidget* owner);
  ~SelectionForm() override;

  // Mouse events of the form and of its four lines arrive here. Positions
  // are not passed: the handlers read the cursor themselves.
  ButtonHandler onMouseDown;
  MoveHandler onMouseMove;
  ButtonHandler onMouseUp;

  QWidget* line(int index) const;          // 0..3
  void setLinesColorLime();                // pen colour of all four lines
  void drawTexts();                        // the two instruction texts
  void setTranslucent();                   // opacity 180 of 255 from now on
  bool translucent() const { return translucent_; }
  void showTopmost();
  void hideWindow();

  // The font the instruction texts are drawn in: "Arial Black" 15 pt, or a
  // bold sans-serif of the same size where that family is not installed.
  const QFont& textFont() const { return textFont_; }
  static constexpr double kTranslucentOpacity = 180.0 / 255.0;

protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

private:
  friend class SelectionLine;
  void forwardPress(QMouseEvent* e);
  void forwardMove(QMouseEvent* e);
  void forwardRelease(QMouseEvent* e);
  QRect textsRect() const;

  std::array<SelectionLine*, 4> lines_{};
  bool translucent_ = false;
  bool textsOn_ = false;
  QFont textFont_;
};

// One cross line: a rectangle outline in a 1-pixel pen, no fill; on a
// 2-pixel-thick line it reads as a solid line. Its mouse events go to the
// form's handlers.
class SelectionLine : public QWidget {
  Q_OBJECT
public:
  explicit SelectionLine(SelectionForm* form);
  void setPenColor(const QColor& c);
  QColor penColor() const { return pen_; }

protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

private:
  SelectionForm* form_;
  QColor pen_{0, 0, 0};
};

}  // namespace lumora::overlay
