// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lumora::testing {

// Members are initialised in the order the struct declares them, so the clock and the virtual
// screen must stay declared before the timed screen that takes both. Copies then advance the same
// clock the session sleeps on.
FakeDesktop::FakeDesktop(int width, int height, int bpp)
    : clock(std::make_shared<ScriptedClock>()),
      virtualScreen(std::make_shared<platform::VirtualScreen>(width, height, bpp)),
      screen(std::make_shared<TimedScreen>(virtualScreen, clock)),
      hotkeys(std::make_shared<platform::FakeHotKeys>()),
      questions(std::make_shared<ScriptedQuestions>()),
      app(std::make_shared<FakeApplication>()),
      overlay(std::make_shared<FakeOverlay>()) {
  // Without a folder of its own the test cannot run; it never borrows one.
  if (!folder.ok()) throw std::runtime_error(std::string("no temporary folder: ") + std::strerror(errno));
  // The trailing slash lets a file name be appended directly.
  dir = folder.path() + "/";
}

FakeDesktop::~FakeDesktop() = default;

// The pointers are shared, so a test can steer and inspect the very objects the camera uses. The
// temporary folder is handed over only as a path; the folder itself stays with this object.
capture::Services FakeDesktop::services() const {
  capture::Services s;
  s.screen = screen;
  s.hotkeys = hotkeys;
  s.questions = questions;
  s.app = app;
  s.clock = clock;
  s.overlay = overlay;
  s.tempDir = dir;
  return s;
}

namespace {

class ThrowingCapture final : public platform::audio::ICapture {
public:
  // The opening time is read through the member, since the parameter has been moved from by then.
  // This needs clock_ declared before openedMs_.
  ThrowingCapture(std::unique_ptr<platform::audio::ICapture> capture, std::shared_ptr<sys::IClock> clock,
                  std::uint32_t afterMs, std::function<void()> fail, std::shared_ptr<std::atomic<int>> thrown)
      : capture_(std::move(capture)), clock_(std::move(clock)), openedMs_(clock_->nowMs()), afterMs_(afterMs),
        fail_(std::move(fail)), thrown_(std::move(thrown)) {}
  platform::audio::PcmFormat format() const override { return capture_->format(); }
  platform::audio::ReadStatus read(std::vector<std::int16_t>& out, std::uint32_t timeoutMs,
                                   std::int64_t& latencyUs) override {
    // The unsigned difference stays right when the clock wraps. With a limit of 0 the first read
    // already fails.
    if (clock_->nowMs() - openedMs_ >= afterMs_) {
      // Counted before the call, because an exception leaves the function there.
      ++*thrown_;
      fail_();
    }
    return capture_->read(out, timeoutMs, latencyUs);
  }
  std::string endReason() const override { return capture_->endReason(); }

private:
  std::unique_ptr<platform::audio::ICapture> capture_;
  std::shared_ptr<sys::IClock> clock_;
  std::uint32_t openedMs_;
  std::uint32_t afterMs_;
  std::function<void()> fail_;
  std::shared_ptr<std::atomic<int>> thrown_;
};

}  // namespace

// The counter is shared with the captures, so the total covers them even after they are gone.
ThrowingAudioSystem::ThrowingAudioSystem(std::shared_ptr<platform::audio::IAudioSystem> server,
                                         std::shared_ptr<sys::IClock> clock, At at, std::uint32_t afterMs,
                                         std::function<void()> fail)
    : server_(std::move(server)), clock_(std::move(clock)), at_(at), afterMs_(afterMs), fail_(std::move(fail)),
      thrown_(std::make_shared<std::atomic<int>>(0)) {}

// Listing passes straight through, so sources can be found before the failure comes.
bool ThrowingAudioSystem::listSources(std::vector<platform::audio::SourceInfo>& out, std::string& error) {
  return server_->listSources(out, error);
}

std::unique_ptr<platform::audio::ICapture> ThrowingAudioSystem::open(const platform::audio::SourceChoice& choice,
                                                                     std::string& error) {
  if (at_ == At::Open) {
    ++*thrown_;
    fail_();
  }
  auto capture = server_->open(choice, error);
  // An ordinary refusal by the server is passed on with its error text and is not counted as
  // thrown.
  if (!capture) return nullptr;
  // The failure function is copied, not moved, so later captures can fail as well.
  return std::make_unique<ThrowingCapture>(std::move(capture), clock_, afterMs_, fail_, thrown_);
}

}  // namespace lumora::testing
