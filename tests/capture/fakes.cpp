#include "fakes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace lumora::testing {

FakeDesktop::FakeDesktop(int width, int height, int bpp)
    : clock(std::make_shared<ScriptedClock>()),
      virtualScreen(std::make_shared<platform::VirtualScreen>(width, height, bpp)),
      screen(std::make_shared<TimedScreen>(virtualScreen, clock)),
      hotkeys(std::make_shared<platform::FakeHotKeys>()),
      questions(std::make_shared<ScriptedQuestions>()),
      app(std::make_shared<FakeApplication>()),
      overlay(std::make_shared<FakeOverlay>()) {
  char templ[] = "/tmp/lumora-capture-test-XXXXXX";
  // Without a folder of its own the test cannot run; it never borrows one
  // (the destructor removes the folder).
  if (mkdtemp(templ) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  dir = std::string(templ) + "/";
}

FakeDesktop::~FakeDesktop() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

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

std::string run(const std::string& command, int* exitCode) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (exitCode) *exitCode = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (exitCode) *exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

}  // namespace lumora::testing
