// SPDX-License-Identifier: GPL-3.0-or-later
// Termination signals (SIGINT, SIGTERM, SIGHUP) delivered as a call on the
// Qt main thread, so that the program can end a recording and keep it
// instead of dying in the middle of it.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace lumora::sys {

class SignalWatcher : public QObject {
public:
  // One watcher at a time. `onSignal` runs on the main thread.
  explicit SignalWatcher(std::function<void(int signal)> onSignal);
  ~SignalWatcher() override;  // the signals' default actions come back

  bool ok() const { return notifier_ != nullptr; }

private:
  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace lumora::sys
