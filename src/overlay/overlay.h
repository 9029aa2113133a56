// SPDX-License-Identifier: GPL-3.0-or-later
// What the camera asks of the windows it shows over the desktop: the frame
// around the recorded region, the selection screen and its four cross lines.
// Plain interfaces (Qt Core types only), so that the engine needs no widget
// library: the windowed program hands in widgets (overlay/widget_overlay.h),
// the command line may hand in nothing, tests hand in fakes.
//
// Threads: every method is called on the main thread.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>
#include <functional>
#include <memory>

class QObject;

namespace lumora::overlay {

// The frame window around the recorded rectangle (TFlashingWnd).
class IRegionFrame {
public:
  virtual ~IRegionFrame() = default;
  // Places the frame around the rectangle; Text is the label.
  virtual void SetupRegion(int Left, int Top, int Width, int Height, bool CornersOnly, const QString& Text) = 0;
  virtual void PaintFrame(const QString& Text) = 0;
  virtual void showTopmost() = 0;
  virtual void hideWindow() = 0;
  // Last shown (not hidden) by showTopmost.
  virtual bool shownByTick() const = 0;
  virtual bool isVisible() const = 0;
};

// One 2-pixel cross line of the selection screen.
class ICrossLine {
public:
  virtual ~ICrossLine() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Shown, and so is its screen: false for every line while the screen is
  // hidden.
  virtual bool isVisible() const = 0;
  // Hidden by its own state, whatever its screen's.
  virtual bool isHidden() const = 0;
  virtual void resize(int width, int height) = 0;
  virtual void move(int x, int y) = 0;
  virtual QRect geometry() const = 0;
};

// The full-screen form on which the user draws the rectangle (SelectionForm).
class ISelectionScreen {
public:
  // `at` is where the pointer was, in screen pixels.
  using ButtonHandler = std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at)>;
  using MoveHandler = std::function<void(QPoint at)>;

  virtual ~ISelectionScreen() = default;
  // Mouse events of the form and of its lines, with the pointer's position
  // they carry. Null handlers are allowed.
  virtual void setMouseHandlers(ButtonHandler down, MoveHandler move, ButtonHandler up) = 0;
  // Esc pressed on the screen itself, where the recorder cannot take Esc
  // from the whole desktop; a screen that never hears keys ignores it.
  virtual void setEscapeHandler(std::function<void()>) {}
  // The geometry of the screen and of its lines is in screen pixels,
  // wherever and however large the screen's window is shown.
  virtual ICrossLine* line(int index) = 0;  // 0..3, owned by the screen
  virtual void setGeometry(int x, int y, int width, int height) = 0;
  virtual QRect geometry() const = 0;
  virtual void setLinesColorLime() = 0;
  virtual void drawTexts() = 0;
  virtual void setTranslucent() = 0;
  virtual bool translucent() const = 0;
  virtual void showTopmost() = 0;
  virtual void hideWindow() = 0;
  virtual bool isVisible() const = 0;
};

// Makes the windows. `owner` is the camera's owner (the main window or
// null); implementations that need no owner ignore it.
class IOverlay {
public:
  virtual ~IOverlay() = default;
  virtual std::unique_ptr<IRegionFrame> createRegionFrame(QObject* owner) = 0;
  virtual std::unique_ptr<ISelectionScreen> createSelectionScreen(QObject* owner) = 0;
  // Calls `minimized` whenever `owner` is minimised; null stops it.
  virtual void watchMinimize(QObject* owner, std::function<void()> minimized) = 0;
};

// Windows that are never shown: the camera's choice when it is given none.
std::shared_ptr<IOverlay> makeNoOverlay();
// `others`' windows without the region frame, for a desktop where a frame
// can only be a window the compositor places where it likes (and records);
// also the base of an overlay that brings a frame of its own.
class FramelessOverlay : public IOverlay {
public:
  explicit FramelessOverlay(std::shared_ptr<IOverlay> others) : others_(std::move(others)) {}
  std::unique_ptr<IRegionFrame> createRegionFrame(QObject* owner) override;
  std::unique_ptr<ISelectionScreen> createSelectionScreen(QObject* owner) override;
  void watchMinimize(QObject* owner, std::function<void()> minimized) override;

private:
  std::shared_ptr<IOverlay> others_;
};
std::shared_ptr<IOverlay> makeFramelessOverlay(std::shared_ptr<IOverlay> others);

}  // namespace lumora::overlay
