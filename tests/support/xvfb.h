// Starts a private Xvfb for a test and points DISPLAY at it.
#pragma once

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace lumora::testing {

class PrivateXvfb {
public:
  // geometry like "640x480x16"; extra arguments like "-extension MIT-SHM".
  explicit PrivateXvfb(const std::string& geometry, const std::string& extra = "") {
    if (const char* old = getenv("DISPLAY")) oldDisplay_ = old, hadDisplay_ = true;
    // Display numbers are probed, so two tests may pick the same one at the
    // same moment; the loser's server exits, and a server is only taken as
    // ours when its lock file names our child.
    int n = 140 + static_cast<int>(getpid() % 200);
    for (int attempt = 0; attempt < 12 && !ok_; ++attempt, ++n) {
      for (; n < 1000; ++n) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(lock.c_str(), F_OK) != 0 && access(sock.c_str(), F_OK) != 0) break;
      }
      if (n >= 1000) break;
      display_ = ":" + std::to_string(n);
      ok_ = start(n, geometry, extra);
    }
    if (ok_) setenv("DISPLAY", display_.c_str(), 1);
  }
  ~PrivateXvfb() {
    if (hadDisplay_) setenv("DISPLAY", oldDisplay_.c_str(), 1); else unsetenv("DISPLAY");
    stop();
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool ok() const { return ok_; }
  const std::string& display() const { return display_; }

private:
  bool start(int n, const std::string& geometry, const std::string& extra) {
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // -noreset: the server would otherwise reset whenever its last client
      // leaves, refusing connections for a moment.
      std::string cmd = "exec Xvfb " + display_ + " -screen 0 " + geometry + " -nolisten tcp -noreset " + extra +
                        " >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {  // it could not take the display
        pid_ = -1;
        return false;
      }
      if (lockPid(lock) == pid_) {
        if (Display* d = XOpenDisplay(display_.c_str())) {
          XCloseDisplay(d);
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
  }

  static pid_t lockPid(const std::string& lock) {
    std::ifstream in(lock);
    long pid = -1;
    if (in >> pid) return static_cast<pid_t>(pid);
    return -1;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

  std::string display_;
  std::string oldDisplay_;
  bool hadDisplay_ = false;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace lumora::testing
