// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting with a deadline while the Qt event loop runs (for tests that link
// Qt; the rest of the support library does not).
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>

#include "support/process.h"

namespace lumora::testing {

// Polls `done` every `step`, processing the events between the polls; false
// when `timeout` passes.
inline bool waitProcessingEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds step = 5ms) {
  return waitUntil(done, timeout, step, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
}

}  // namespace lumora::testing
