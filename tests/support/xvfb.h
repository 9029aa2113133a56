// Starts a private Xvfb for a test and points DISPLAY at it.
#pragma once

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace lumora::testing {

class PrivateXvfb {
public:
  // geometry like "640x480x16"; extra arguments like "-extension MIT-SHM".
  explicit PrivateXvfb(const std::string& geometry, const std::string& extra = "") {
    for (int n = 140 + (getpid() % 200); n < 1000; ++n) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(lock.c_str(), F_OK) == 0 || access(sock.c_str(), F_OK) == 0) continue;
      display_ = ":" + std::to_string(n);
      break;
    }
    pid_ = fork();
    if (pid_ == 0) {
      std::string cmd = "exec Xvfb " + display_ + " -screen 0 " + geometry + " -nolisten tcp " + extra +
                        " >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Display* d = XOpenDisplay(display_.c_str())) {
        XCloseDisplay(d);
        ok_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (const char* old = getenv("DISPLAY")) oldDisplay_ = old, hadDisplay_ = true;
    setenv("DISPLAY", display_.c_str(), 1);
  }
  ~PrivateXvfb() {
    if (hadDisplay_) setenv("DISPLAY", oldDisplay_.c_str(), 1); else unsetenv("DISPLAY");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool ok() const { return ok_; }
  const std::string& display() const { return display_; }

private:
  std::string display_;
  std::string oldDisplay_;
  bool hadDisplay_ = false;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace lumora::testing
