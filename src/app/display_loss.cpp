// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/display_loss.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "app/cli_options.h"
#include "capture/camera.h"
#include "platform/main_thread/main_thread_calls.h"

namespace lumora::app {

namespace {

// Watches Qt's messages so that a recording can be saved when the X connection breaks.
// OnDisplayLost stores the rescue and puts handler in front of the previous message handler. On a
// matching message from the application's thread handler runs the rescue; other messages go on to
// the previous handler. EndSessionAfterDisplayLoss does a rescue's work: it finishes the camera,
// reports the outcome and ends the process.
std::mutex gMutex;  // guards gRescue and gPrevious
std::function<void()> gRescue;
QtMessageHandler gPrevious = nullptr;
bool gInstalled = false;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  std::function<void()> rescue;
  QtMessageHandler previous = nullptr;
  {
    // Both functions are copied under the lock and called after it is released: a message logged
    // from inside either one enters handler again, and the mutex is not recursive.
    std::lock_guard<std::mutex> g(gMutex);
    previous = gPrevious;
    // Qt ends the process after saying this on its own thread; the rescue
    // waits there for the recording thread, so it never runs on that or
    // any other thread (where a connection that is not Qt's broke).
    const QCoreApplication* app = QCoreApplication::instance();
    const bool qtThread = app != nullptr && QThread::currentThread() == app->thread();
    if (qtThread && IsDisplayLostMessage(message.toUtf8().constData())) rescue = gRescue;
  }
  if (rescue) rescue();  // ends the process
  if (previous != nullptr) previous(type, context, message);
}

}  // namespace

bool IsDisplayLostMessage(const char* message) {
  static constexpr const char kPrefix[] = "The X11 connection broke";
  // sizeof counts the closing zero, so one less compares just the prefix and whatever follows it
  // may vary.
  return message != nullptr && std::strncmp(message, kPrefix, sizeof kPrefix - 1) == 0;
}

void OnDisplayLost(std::function<void()> rescue) {
  std::lock_guard<std::mutex> g(gMutex);
  gRescue = std::move(rescue);
  // Installed once: a second install would return handler itself as gPrevious, and each message
  // passed on would recurse without end. A null rescue leaves it in place, passing messages
  // through.
  if (!gInstalled) {
    gPrevious = qInstallMessageHandler(&handler);
    gInstalled = true;
  }
}

void EndSessionAfterDisplayLoss(capture::TScreenCamera& cam, const std::string& target, const std::string& shownName,
                                const std::string& lastError) {
  platform::abandonMainThreadCalls();
  cam.FinishWithoutEventLoop();
  const capture::FrameCounts n = cam.Counts();
  std::cerr << "\nThe X display went away: the recording was ended.\n";
  int code = 1;
  // Status 0 needs the file at the target itself; one saved under another name still ends with 1.
  if (cam.SavedFile() == target) {
    std::cerr << "Saved " << TerminalText(shownName) << " (" << n.written << " frames, " << n.dropped()
              << " dropped).\n";
    code = 0;
  } else if (!cam.SavedFile().empty()) {
    std::cerr << "The recording was saved as " << TerminalText(cam.SavedFile()) << ", but it could not be renamed to "
              << TerminalText(shownName) << ".\n";
  } else {
    std::cerr << "Recording failed: " << (lastError.empty() ? "the recording was not saved" : TerminalText(lastError))
              << "\n";
    if (!cam.KeptRecording().empty())
      std::cerr << "The recorded frames are kept in " << TerminalText(cam.KeptRecording()) << "\n";
  }
  std::cerr.flush();
  // Ends at once without running destructors or exit handlers, so the camera and Qt objects are
  // not torn down here.
  std::_Exit(code);
}

}  // namespace lumora::app
