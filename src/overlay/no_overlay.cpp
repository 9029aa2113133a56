// SPDX-License-Identifier: GPL-3.0-or-later
// Overlay windows that are never shown.
#include "overlay/overlay.h"

#include <array>

namespace lumora::overlay {

namespace {

// Keeps no state: showTopmost changes nothing, so both visibility queries stay false whatever the
// order of calls.
class NoRegionFrame final : public IRegionFrame {
public:
  void SetupRegion(int, int, int, int, bool, const QString&) override {}
  void PaintFrame(const QString&) override {}
  void showTopmost() override {}
  void hideWindow() override {}
  bool shownByTick() const override { return false; }
  bool isVisible() const override { return false; }
};

class NoCrossLine final : public ICrossLine {
public:
  void show() override {}
  void hide() override {}
  bool isVisible() const override { return false; }
  // Stays true even after show(), in step with isVisible(), which stays false.
  bool isHidden() const override { return true; }
  void resize(int, int) override {}
  void move(int, int) override {}
  QRect geometry() const override { return {}; }
};

class NoSelectionScreen final : public ISelectionScreen {
public:
  // The handlers are dropped here, so no mouse event ever reaches the caller.
  void setMouseHandlers(ButtonHandler, MoveHandler, ButtonHandler) override {}
  ICrossLine* line(int index) override { return &lines_[static_cast<std::size_t>(index & 3)]; }
  void setGeometry(int, int, int, int) override {}
  QRect geometry() const override { return {}; }
  void setLinesColorLime() override {}
  void drawTexts() override {}
  void setTranslucent() override {}
  bool translucent() const override { return false; }
  void showTopmost() override {}
  void hideWindow() override {}
  bool isVisible() const override { return false; }

private:
  std::array<NoCrossLine, 4> lines_;
};

class NoOverlay final : public IOverlay {
public:
  std::unique_ptr<IRegionFrame> createRegionFrame(QObject*) override { return std::make_unique<NoRegionFrame>(); }
  std::unique_ptr<ISelectionScreen> createSelectionScreen(QObject*) override {
    return std::make_unique<NoSelectionScreen>();
  }
  // The callback is discarded and never runs.
  void watchMinimize(QObject*, std::function<void()>) override {}
};

}  // namespace

// Does not ask others_ for a frame; LayerOverlay also falls back to this when it gets no layer
// picture.
std::unique_ptr<IRegionFrame> FramelessOverlay::createRegionFrame(QObject*) { return std::make_unique<NoRegionFrame>(); }
// others_ is dereferenced unchecked, so the overlay must be built with a non-null one.
std::unique_ptr<ISelectionScreen> FramelessOverlay::createSelectionScreen(QObject* owner) {
  return others_->createSelectionScreen(owner);
}
// A null callback is passed on too, so stopping the watch reaches others_.
void FramelessOverlay::watchMinimize(QObject* owner, std::function<void()> minimized) {
  others_->watchMinimize(owner, std::move(minimized));
}

std::shared_ptr<IOverlay> makeNoOverlay() { return std::make_shared<NoOverlay>(); }

std::shared_ptr<IOverlay> makeFramelessOverlay(std::shared_ptr<IOverlay> others) {
  return std::make_shared<FramelessOverlay>(std::move(others));
}

}  // namespace lumora::overlay
