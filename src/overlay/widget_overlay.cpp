// SPDX-License-Identifier: GPL-3.0-or-later
#include "overlay/widget_overlay.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <array>
#include <utility>

#include "overlay/flashing_wnd.h"
#include "overlay/selection_form.h"

namespace lumora::overlay {

namespace {

// Adapts the Qt overlay widgets to the plain overlay interfaces, with WidgetOverlay as the
// factory. Each adapter owns its window but holds it through a QPointer, since a Qt parent may
// delete the window first; after that, commands do nothing and queries answer false, hidden or an
// empty rectangle. Cross line positions go through the selection form, which keeps them in screen
// pixels, while showing and hiding goes straight to the line widget. An owner that is not a widget
// leaves the window without a parent.
QWidget* ownerWidget(QObject* owner) { return qobject_cast<QWidget*>(owner); }

// The window may have gone with its owner already.
template <typename W>
void deleteIfAlive(QPointer<W>& w) {
  // A QPointer becomes null when its object is destroyed elsewhere, and deleting null does
  // nothing, so the object is never freed twice.
  delete w.data();
  w = nullptr;
}

class WidgetRegionFrame final : public IRegionFrame {
public:
  explicit WidgetRegionFrame(QWidget* owner) : wnd_(new TFlashingWnd(owner)) {}
  ~WidgetRegionFrame() override { deleteIfAlive(wnd_); }
  void SetupRegion(int Left, int Top, int Width, int Height, bool CornersOnly, const QString& Text) override {
    if (wnd_) wnd_->SetupRegion(Left, Top, Width, Height, CornersOnly, Text);
  }
  void PaintFrame(const QString& Text) override {
    if (wnd_) wnd_->PaintFrame(Text);
  }
  void showTopmost() override {
    if (wnd_) wnd_->showTopmost();
  }
  void hideWindow() override {
    if (wnd_) wnd_->hideWindow();
  }
  bool shownByTick() const override { return wnd_ && wnd_->shownByTick(); }
  bool isVisible() const override { return wnd_ && wnd_->isVisible(); }

private:
  QPointer<TFlashingWnd> wnd_;
};

class WidgetCrossLine final : public ICrossLine {
public:
  // The lines are built empty in an array, so each must be attached before use; until then it
  // reports itself hidden and ignores commands.
  void attach(SelectionForm* form, int index) {
    form_ = form;
    index_ = index;
    w_ = form->line(index);
  }
  void show() override {
    if (w_) w_->show();
  }
  void hide() override {
    if (w_) w_->hide();
  }
  bool isVisible() const override { return w_ && w_->isVisible(); }
  // Not the plain opposite of isVisible(): Qt also calls a widget invisible while its parent is
  // hidden, though the widget itself was not.
  bool isHidden() const override { return !w_ || w_->isHidden(); }
  // In screen pixels: the form shows the line where that lies in it.
  void resize(int width, int height) override {
    // placeLine() takes a whole rectangle, so the old corner is kept: a line at (100, 50) resized
    // to 300 by 2 becomes (100, 50, 300, 2).
    if (form_) form_->placeLine(index_, QRect(geometry().topLeft(), QSize(width, height)));
  }
  void move(int x, int y) override {
    if (form_) form_->placeLine(index_, QRect(QPoint(x, y), geometry().size()));
  }
  // Asks the form, not the line widget, whose own geometry is in form coordinates.
  QRect geometry() const override { return form_ ? form_->lineArea(index_) : QRect(); }

private:
  QPointer<SelectionForm> form_;
  int index_ = 0;
  QPointer<QWidget> w_;
};

class WidgetSelectionScreen final : public ISelectionScreen {
public:
  WidgetSelectionScreen(QWidget* owner, std::shared_ptr<platform::IScreen> screen) : form_(new SelectionForm(owner)) {
    form_->setScreen(std::move(screen));
    for (int i = 0; i < 4; ++i) lines_[static_cast<std::size_t>(i)].attach(form_, i);
  }
  // Runs before lines_ is destroyed; the form's deletion clears the pointers the lines hold.
  ~WidgetSelectionScreen() override { deleteIfAlive(form_); }
  void setMouseHandlers(ButtonHandler down, MoveHandler move, ButtonHandler up) override {
    if (!form_) return;
    form_->onMouseDown = std::move(down);
    form_->onMouseMove = std::move(move);
    form_->onMouseUp = std::move(up);
  }
  void setEscapeHandler(std::function<void()> escape) override {
    if (form_) form_->onEscape = std::move(escape);
  }
  ICrossLine* line(int index) override { return &lines_[static_cast<std::size_t>(index & 3)]; }
  void setGeometry(int x, int y, int width, int height) override {
    if (form_) form_->setScreenArea(QRect(x, y, width, height));
  }
  QRect geometry() const override { return form_ ? form_->screenArea() : QRect(); }
  void setLinesColorLime() override {
    if (form_) form_->setLinesColorLime();
  }
  void drawTexts() override {
    if (form_) form_->drawTexts();
  }
  void setTranslucent() override {
    if (form_) form_->setTranslucent();
  }
  bool translucent() const override { return form_ && form_->translucent(); }
  void showTopmost() override {
    if (form_) form_->showTopmost();
  }
  void hideWindow() override {
    if (form_) form_->hideWindow();
  }
  bool isVisible() const override { return form_ && form_->isVisible(); }

private:
  QPointer<SelectionForm> form_;
  std::array<WidgetCrossLine, 4> lines_;
};

// Calls its handler when the watched window is minimised.
class MinimizeWatcher final : public QObject {
public:
  explicit MinimizeWatcher(std::function<void()> minimized) : minimized_(std::move(minimized)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) {
      // The same event comes for restoring and maximising, so the new state is checked.
      if (auto* w = qobject_cast<QWidget*>(watched); w && w->isMinimized() && minimized_) minimized_();
    }
    // False lets the window handle the event as usual.
    return false;
  }

private:
  std::function<void()> minimized_;
};

class WidgetOverlay final : public IOverlay {
public:
  explicit WidgetOverlay(std::shared_ptr<platform::IScreen> screen) : screen_(std::move(screen)) {}
  // The watcher is a child of the owner, so without this it could outlive the overlay and go on
  // calling the handler.
  ~WidgetOverlay() override { removeWatcher(); }
  std::unique_ptr<IRegionFrame> createRegionFrame(QObject* owner) override {
    auto frame = std::make_unique<WidgetRegionFrame>(ownerWidget(owner));
    frame->hideWindow();
    return frame;
  }
  std::unique_ptr<ISelectionScreen> createSelectionScreen(QObject* owner) override {
    return std::make_unique<WidgetSelectionScreen>(ownerWidget(owner), screen_);
  }
  void watchMinimize(QObject* owner, std::function<void()> minimized) override {
    // At most one watcher exists. A null owner or empty handler therefore just ends the watching.
    removeWatcher();
    if (!owner || !minimized) return;
    watcher_ = new MinimizeWatcher(std::move(minimized));
    watcher_->setParent(owner);
    owner->installEventFilter(watcher_);
  }

private:
  void removeWatcher() { deleteIfAlive(watcher_); }
  std::shared_ptr<platform::IScreen> screen_;
  QPointer<MinimizeWatcher> watcher_;
};

}  // namespace

std::shared_ptr<IOverlay> makeWidgetOverlay(std::shared_ptr<platform::IScreen> screen) {
  return std::make_shared<WidgetOverlay>(std::move(screen));
}

}  // namespace lumora::overlay
