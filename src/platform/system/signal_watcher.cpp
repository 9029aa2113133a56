// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/signal_watcher.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lumora::sys {

namespace {

// Turns termination signals into calls from the Qt event loop through a pipe. The handler writes
// the signal number as one byte; a notifier on the read end passes each byte to the callback. The
// pipe is shared by the process, so one watcher can hold it at a time.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int pipeFds[2] = {-1, -1};

void onSignal(int signal) {
  const auto c = static_cast<char>(signal);
  [[maybe_unused]] const auto n = write(pipeFds[1], &c, 1);
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> handler) : onSignal_(std::move(handler)) {
  if (pipeFds[0] >= 0 || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char buf[16];
    ssize_t n;
    // The pipe is non-blocking, so read fails once it is empty and ends the loop.
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (onSignal_) onSignal_(buf[i]);
      }
    }
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kSignals) sigaction(s, &sa, nullptr);
}

SignalWatcher::~SignalWatcher() {
  if (!notifier_) return;
  // Handlers go before the pipe closes, or a late signal would write to a closed descriptor.
  for (int s : kSignals) std::signal(s, SIG_DFL);
  notifier_.reset();
  close(pipeFds[0]);
  close(pipeFds[1]);
  pipeFds[0] = pipeFds[1] = -1;
}

}  // namespace lumora::sys
