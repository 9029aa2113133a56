// In-memory services for driving the camera without a desktop.
#pragma once

#include <QApplication>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/camera.h"
#include "support/fake_application.h"
#include "capture/services.h"
#include "platform/hotkeys/hotkeys.h"
#include "platform/screen/screen.h"
#include "platform/system/system.h"

namespace lumora::testing {

// A clock that moves only when the session sleeps or works.
class ScriptedClock final : public sys::IClock {
public:
  std::uint32_t nowMs() override { return now.load(); }
  void sleepMs(std::uint32_t ms) override {
    {
      std::lock_guard<std::mutex> lock(m);
      sleeps.push_back(ms);
    }
    now += ms;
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
    if (!workScript.empty()) {
      clock->advance(workScript.front());
      workScript.pop_front();
    } else {
      clock->advance(workMs);
    }
    if (afterCopy) afterCopy();
    return ok;
  }
  bool cursor(platform::CursorInfo& out) override { return screen->cursor(out); }
  bool cursorPos(int& x, int& y) override { return screen->cursorPos(x, y); }

  std::shared_ptr<platform::VirtualScreen> screen;
  std::shared_ptr<ScriptedClock> clock;
  std::uint32_t workMs = 0;
  std::deque<std::uint32_t> workScript;  // per-copy work, then workMs
  std::function<void()> afterCopy;
};

class ScriptedQuestions final : public platform::IQuestions {
public:
  bool askYesNo(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(m);
    asked.push_back(text);
    captions.push_back(caption);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void inform(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(m);
    informed.push_back(text);
    captions.push_back(caption);
  }
  std::mutex m;
  std::deque<bool> answers;
  std::vector<std::string> asked;
  std::vector<std::string> informed;
  std::vector<std::string> captions;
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
  std::string dir;  // ends in '/'
};

// Runs ffprobe/ffmpeg and returns what it printed on stdout.
std::string run(const std::string& command, int* exitCode = nullptr);

}  // namespace lumora::testing
