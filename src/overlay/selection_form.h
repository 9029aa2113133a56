// The full-screen form on which the user draws the rectangle to record:
// four 2-pixel lime cross lines and two instruction texts. It only shows
// and forwards the mouse; what a press, move or release means belongs to
// the camera.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

namespace lumora::overlay {

class SelectionLine;

class SelectionForm : public QWidget {
  Q_OBJECT
public:
  using ButtonHandler = std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)>;
  using MoveHandler = std::function<void()>;

  explicit SelectionForm(QWidget* owner);
  ~SelectionForm() override;

  // Mouse events of the form and of its four lines arrive here.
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

protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

private:
  friend class SelectionLine;
  std::array<SelectionLine*, 4> lines_{};
  bool translucent_ = false;
};

}  // namespace lumora::overlay
