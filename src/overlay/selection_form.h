// SPDX-License-Identifier: GPL-3.0-or-later
// The full-screen form on which the user draws the rectangle to record:
// four 2-pixel lime cross lines, two instruction texts and the rectangle's
// size beside it. It only shows and forwards the mouse; what a press, move
// or release means belongs to the camera.
//
// The desktop it covers is a still picture taken from the screen when the
// form comes up, with the form's colour laid over it by the form itself:
// the form looks the same whether or not a compositor would blend the
// window, and a screen that only delivers frames (Wayland) serves as well.
//
// Where windows cannot be placed (Wayland), the form is a full-screen
// window of the size the compositor gives it: the picture is drawn to that
// size, and positions in it are mapped to the screen's pixels both ways.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "overlay/screen_mapping.h"

namespace lumora::platform {
class IScreen;
}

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

  // Mouse events of the form and of its four lines arrive here, with the
  // pointer's position in screen pixels.
  ButtonHandler onMouseDown;
  MoveHandler onMouseMove;
  ButtonHandler onMouseUp;
  // Esc pressed while the form has the keyboard (where the recorder cannot
  // take Esc from the whole desktop).
  std::function<void()> onEscape;

  // True where the form covers the screen as a full-screen window of the
  // compositor's size instead of being placed over it (Wayland).
  static bool coversByFullScreen();
  // The screen rectangle the form covers, in screen pixels. Placed there
  // pixel for pixel where windows can be placed.
  void setScreenArea(const QRect& area);
  QRect screenArea() const { return mapping_.screen(); }
  const ScreenMapping& mapping() const { return mapping_; }
  // Places line `index` at a screen rectangle (shown where it lies in the
  // form), and tells where it is.
  void placeLine(int index, const QRect& screenRect);
  QRect lineArea(int index) const;

  // Where the still picture comes from; null: the form shows its colour
  // alone. The picture is the form's own rectangle of the screen, copied
  // each time the form comes up.
  void setScreen(std::shared_ptr<platform::IScreen> screen);

  QWidget* line(int index) const;          // 0..3
  void setLinesColorLime();                // pen colour of all four lines
  void drawTexts();                        // the two instruction texts
  // The form's colour covers the picture at 180 of 255 from now on (until
  // then wholly).
  void setTranslucent();
  bool translucent() const { return translucent_; }
  void showTopmost();
  void hideWindow();

  // The picture taken when the form came up, while it is up (null while
  // hidden, or when the screen could not be copied).
  const QImage& stillPicture() const { return still_; }
  // The rectangle's size as shown beside it ("640 × 480"); empty while
  // no rectangle is being drawn or drawn (lines 2 and 3 hidden).
  QString sizeText() const;
  // Where the size is written, in form pixels; empty when it is not.
  QRect sizeLabelRect() const;

  // The font the instruction texts are drawn in: "Arial Black" 15 pt, or a
  // bold sans-serif of the same size where that family is not installed.
  const QFont& textFont() const { return textFont_; }
  // How much of the form's colour lies over the picture once translucent.
  static constexpr int kTintAlpha = 180;

protected:
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void resizeEvent(QResizeEvent*) override;

private:
  friend class SelectionLine;
  QPoint screenPoint(QMouseEvent* e) const;
  // Shows every line where its screen place lies under the current mapping.
  void placeLinesAnew();
  void forwardPress(QMouseEvent* e);
  void forwardMove(QMouseEvent* e);
  void forwardRelease(QMouseEvent* e);
  QRect textsRect() const;
  void takeStillPicture();
  void linesChanged();

  std::array<SelectionLine*, 4> lines_{};
  bool translucent_ = false;
  bool textsOn_ = false;
  QFont textFont_;
  QFont sizeFont_;
  std::shared_ptr<platform::IScreen> screen_;
  QImage still_;   // as copied
  QImage tinted_;  // still_ under the form's colour at kTintAlpha
  QRect sizeLabel_;  // where the size was last written
  ScreenMapping mapping_;
  std::array<QRect, 4> lineAreas_{};  // each line's place in screen pixels
  bool placingLines_ = false;         // placeLinesAnew() runs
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
  // The size beside the rectangle follows the lines.
  void moveEvent(QMoveEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

private:
  friend class SelectionForm;
  SelectionForm* form_;  // null once the form is going
  QColor pen_{0, 0, 0};
};

}  // namespace lumora::overlay
