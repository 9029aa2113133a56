// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumora::testing {

namespace {

pid_t lockPid(const std::string& lock) {
  std::ifstream in(lock);
  long pid = -1;
  if (in >> pid) return static_cast<pid_t>(pid);
  return -1;
}

}  // namespace

PrivateXvfb::PrivateXvfb(const std::string& geometry, const std::string& extra) {
  // Display numbers are probed, so two tests may pick the same one at the
  // same moment; the loser's server exits, and a server is only taken as
  // ours when its lock file names our child.
  int n = 140 + static_cast<int>(getpid() % 200);
  for (int attempt = 0; attempt < 12 && !ok_; ++attempt, ++n) {
    for (; n < 1000; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(lock.c_str(), F_OK) != 0 && access(sock.c_str(), F_OK) != 0) break;
    }
    if (n >= 1000) break;
    display_ = ":" + std::to_string(n);
    ok_ = start(n, geometry, extra);
  }
  if (ok_) displayVar_.set(display_);
}

PrivateXvfb::~PrivateXvfb() { server_.stop(); }

bool PrivateXvfb::start(int n, const std::string& geometry, const std::string& extra) {
  // -noreset: the server would otherwise reset whenever its last client
  // leaves, refusing connections for a moment.
  std::vector<std::string> argv{"Xvfb", display_, "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"};
  std::istringstream words(extra);
  for (std::string w; words >> w;) argv.push_back(w);
  server_ = ChildProcess(argv);
  const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
  const bool answered = waitUntil(
      [&] {
        if (!server_.running()) return true;  // it could not take the display
        if (lockPid(lock) != server_.pid()) return false;
        Display* d = XOpenDisplay(display_.c_str());
        if (d) XCloseDisplay(d);
        return d != nullptr;
      },
      20s);
  if (answered && server_.running()) return true;
  server_.stop();
  return false;
}

}  // namespace lumora::testing
