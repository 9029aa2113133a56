#include "fakes.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lumora::testing {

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
  dir = folder.path() + "/";
}

FakeDesktop::~FakeDesktop() = default;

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


}  // namespace lumora::testing
