// SPDX-License-Identifier: GPL-3.0-or-later
// In-memory services for driving the camera without a desktop.
#pragma once

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/camera.h"
#include "support/fake_application.h"
#include "support/fake_audio.h"
#include "support/fake_hotkeys.h"
#include "support/scripted_questions.h"
#include "support/virtual_screen.h"
#include "capture/services.h"
#include "overlay/overlay.h"
#include "platform/hotkeys/hotkeys.h"
#include "platform/screen/screen.h"
#include "platform/system/system.h"
#include "support/media.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace lumora::testing {

// Ends a session's frame loop from a test as the main thread would, with
// the stop `how` asks for; with None, as a session that gives up ends.
inline void endLoop(capture::SessionStateCell& state, capture::TStopMode how) {
  if (how == capture::TStopMode::None) {
    state.giveUp();
  } else {
    state.requestStop(how);
  }
}

// A clock that moves only when the session sleeps or works.
class ScriptedClock final : public sys::IClock {
public:
  std::uint32_t nowMs() override { return now.load(); }
  void sleepMs(std::uint32_t ms) override {
    {
      std::lock_guard<std::mutex> lock(m);
      sleeps.push_back(ms);
    }
    now += ms + overshootMs;
    if (onSleep) onSleep(now.load());
  }
  void advance(std::uint32_t ms) { now += ms; }
  std::vector<std::uint32_t> takeSleeps() {
    std::lock_guard<std::mutex> lock(m);
    auto s = sleeps;
    sleeps.clear();
    return s;
  }

  std::atomic<std::uint32_t> now{1000};
  std::uint32_t overshootMs = 0;  // every sleep wakes this much late, as a busy scheduler's
  std::function<void(std::uint32_t)> onSleep;
  std::mutex m;
  std::vector<std::uint32_t> sleeps;
};

// A virtual screen whose every copy costs `workMs` of the scripted clock,
// and which can run a hook after each copy.
class TimedScreen final : public platform::IScreen {
public:
  TimedScreen(std::shared_ptr<platform::VirtualScreen> s, std::shared_ptr<ScriptedClock> c)
      : screen(std::move(s)), clock(std::move(c)) {}
  int width() const override { return screen->width(); }
  int height() const override { return screen->height(); }
  int bitsPerPixel() const override { return screen->bitsPerPixel(); }
  bool copy(int l, int t, int w, int h, bool inv, platform::Image& dst) override {
    const bool ok = screen->copy(l, t, w, h, inv, dst);
    worked();
    return ok;
  }

  // Copies in place into memory of its own, as a screen with shared memory
  // does, when `inPlace` says so.
  enum class InPlace {
    Never,     // the screen has no such copies
    NoMemory,  // it has, but gives no memory for them
    Refused,   // it gives memory, but every copy into it fails
    Accepted   // copies land in the memory
  };
  class Memory final : public platform::ScreenMemory {
  public:
    explicit Memory(std::size_t size)
        : data_(static_cast<std::uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096))), size_(size) {}
    ~Memory() override { std::free(data_); }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    std::uint8_t* data() const override { return data_; }
    std::size_t size() const override { return size_; }

  private:
    std::uint8_t* data_;
    std::size_t size_;
  };
  bool copiesInPlace() const override { return inPlace != InPlace::Never; }
  std::unique_ptr<platform::ScreenMemory> makeMemory(std::size_t bytes) override {
    if (inPlace == InPlace::Never || inPlace == InPlace::NoMemory) return nullptr;
    return std::make_unique<Memory>(bytes);
  }
  bool copyInPlace(platform::ScreenMemory& memory, std::size_t offset, int l, int t, int w, int h) override {
    if (inPlace != InPlace::Accepted || dynamic_cast<Memory*>(&memory) == nullptr || l < 0 || t < 0 ||
        l + w > width() || t + h > height() || offset + std::size_t{4} * w * h > memory.size()) {
      return false;
    }
    platform::Image img;
    const bool ok = screen->copy(l, t, w, h, false, img);
    // The top byte as a 24-bit X server leaves it.
    for (int y = 0; ok && y < h; ++y) {
      std::uint8_t* row = memory.data() + offset + std::size_t{4} * w * y;
      for (int x = 0; x < w; ++x) {
        const std::uint32_t p = img.row(y)[x] & 0x00FFFFFFu;
        std::memcpy(row + std::size_t{4} * x, &p, 4);
      }
    }
    if (ok) ++inPlaceCopies;
    worked();
    return ok;
  }

  void worked() {
    if (!workScript.empty()) {
      clock->advance(workScript.front());
      workScript.pop_front();
    } else {
      clock->advance(workMs);
    }
    if (afterCopy) afterCopy();
  }
  bool cursor(platform::CursorInfo& out) override { return screen->cursor(out); }
  bool cursorPos(int& x, int& y) override { return screen->cursorPos(x, y); }
  void setCursorRecorded(bool on) override { cursorRecordedAsked.push_back(on); }

  std::shared_ptr<platform::VirtualScreen> screen;
  std::shared_ptr<ScriptedClock> clock;
  std::vector<bool> cursorRecordedAsked;  // what setCursorRecorded was told, in order
  std::uint32_t workMs = 0;
  std::deque<std::uint32_t> workScript;  // per-copy work, then workMs
  std::function<void()> afterCopy;
  InPlace inPlace = InPlace::Never;  // set by the test before a session starts
  std::atomic<int> inPlaceCopies{0};  // the recording thread counts, the test reads after the session
};


// Overlay windows that only remember what they were told: shown or not,
// where, and translucent or not. No widgets.
class FakeRegionFrame final : public overlay::IRegionFrame {
public:
  void SetupRegion(int Left, int Top, int Width, int Height, bool CornersOnly, const QString& Text) override {
    region = QRect(Left, Top, Width, Height);
    cornersOnly = CornersOnly;
    label = Text;
  }
  void PaintFrame(const QString& Text) override { painted = Text; }
  void showTopmost() override { visible = shownByTick_ = true; }
  void hideWindow() override { visible = shownByTick_ = false; }
  bool shownByTick() const override { return shownByTick_; }
  bool isVisible() const override { return visible; }

  QRect region;
  bool cornersOnly = false;
  QString label, painted;
  bool visible = false;

private:
  bool shownByTick_ = false;
};

// A line shows only while its screen does, like a child widget.
class FakeCrossLine final : public overlay::ICrossLine {
public:
  void show() override { visible = true; }
  void hide() override { visible = false; }
  bool isVisible() const override { return visible && screenVisible && *screenVisible; }
  bool isHidden() const override { return !visible; }
  void resize(int width, int height) override { rect.setSize(QSize(width, height)); }
  void move(int x, int y) override { rect.moveTo(x, y); }
  QRect geometry() const override { return rect; }

  bool visible = false;  // its own state
  const bool* screenVisible = nullptr;
  QRect rect{0, 0, 0, 0};
};

class FakeSelectionScreen final : public overlay::ISelectionScreen {
public:
  FakeSelectionScreen() {
    for (FakeCrossLine& l : lines) l.screenVisible = &visible;
  }
  FakeSelectionScreen(const FakeSelectionScreen&) = delete;
  FakeSelectionScreen& operator=(const FakeSelectionScreen&) = delete;
  void setMouseHandlers(ButtonHandler down, MoveHandler move, ButtonHandler up) override {
    onMouseDown = std::move(down);
    onMouseMove = std::move(move);
    onMouseUp = std::move(up);
  }
  overlay::ICrossLine* line(int index) override { return &lines[static_cast<std::size_t>(index & 3)]; }
  void setGeometry(int x, int y, int width, int height) override { rect = QRect(x, y, width, height); }
  QRect geometry() const override { return rect; }
  void setLinesColorLime() override { lime = true; }
  void drawTexts() override { texts = true; }
  void setTranslucent() override { translucent_ = true; }
  bool translucent() const override { return translucent_; }
  void showTopmost() override { visible = true; }
  void hideWindow() override { visible = false; }
  bool isVisible() const override { return visible; }

  ButtonHandler onMouseDown, onMouseUp;
  MoveHandler onMouseMove;
  std::array<FakeCrossLine, 4> lines;
  QRect rect{0, 0, 0, 0};
  bool lime = false, texts = false, visible = false;

private:
  bool translucent_ = false;
};

// Makes the fakes above; the last ones made stay reachable.
class FakeOverlay final : public overlay::IOverlay {
public:
  std::unique_ptr<overlay::IRegionFrame> createRegionFrame(QObject*) override {
    auto f = std::make_unique<FakeRegionFrame>();
    frame = f.get();
    return f;
  }
  std::unique_ptr<overlay::ISelectionScreen> createSelectionScreen(QObject*) override {
    auto s = std::make_unique<FakeSelectionScreen>();
    selection = s.get();
    return s;
  }
  void watchMinimize(QObject*, std::function<void()> minimized) override { onMinimize = std::move(minimized); }

  FakeRegionFrame* frame = nullptr;
  FakeSelectionScreen* selection = nullptr;
  std::function<void()> onMinimize;
};

// A sound server whose captures fail in a way nobody foresaw: an exception
// from open(), or from read() once a capture has been read for `afterMs` of
// the clock. Until then it is `server` itself.
class ThrowingAudioSystem final : public platform::audio::IAudioSystem {
public:
  enum class At : std::uint8_t { Open, Read };
  ThrowingAudioSystem(std::shared_ptr<platform::audio::IAudioSystem> server, std::shared_ptr<sys::IClock> clock, At at,
                      std::uint32_t afterMs, std::function<void()> fail);
  bool listSources(std::vector<platform::audio::SourceInfo>& out, std::string& error) override;
  std::unique_ptr<platform::audio::ICapture> open(const platform::audio::SourceChoice& choice,
                                                  std::string& error) override;
  int thrown() const { return thrown_->load(); }  // any thread

private:
  std::shared_ptr<platform::audio::IAudioSystem> server_;
  std::shared_ptr<sys::IClock> clock_;
  At at_;
  std::uint32_t afterMs_;
  std::function<void()> fail_;
  std::shared_ptr<std::atomic<int>> thrown_;  // exceptions thrown; shared with the captures
};

// Everything a camera needs, in memory, with a temporary folder of its own.
struct FakeDesktop {
  explicit FakeDesktop(int width = 640, int height = 480, int bpp = 32);
  ~FakeDesktop();
  capture::Services services() const;

  std::shared_ptr<ScriptedClock> clock;
  std::shared_ptr<platform::VirtualScreen> virtualScreen;
  std::shared_ptr<TimedScreen> screen;
  std::shared_ptr<platform::FakeHotKeys> hotkeys;
  std::shared_ptr<ScriptedQuestions> questions;
  std::shared_ptr<FakeApplication> app;
  std::shared_ptr<FakeOverlay> overlay;
  TempDir folder;
  std::string dir;  // the folder's path, ending in '/'
};

}  // namespace lumora::testing
