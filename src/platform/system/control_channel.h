// SPDX-License-Identifier: GPL-3.0-or-later
// Another process of the same user ends a running recording: `video_lumora
// --stop` keeps it as Shift+Esc does, `--discard` throws it away as Esc
// does; `--pause` and `--resume` pause it and let it go on. Where a program
// may not grab keys (Wayland), that is what a desktop shortcut calls.
//
// Every running copy listens on a socket of its own, `control-PID`, in a
// folder only its user can enter: $XDG_RUNTIME_DIR/lumora-video, or
// /tmp/lumora-video-UID-control without it. A connection from another user
// is closed unanswered. The protocol is one line each way: the command
// ("stop", "discard", "pause", "resume"), then the answer ("done"; "idle"
// when that copy records nothing; "already" when its recording was paused
// already, or running already).
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace lumora::sys {

enum class ControlCommand { Stop, Discard, Pause, Resume };

// What one copy did with a command.
enum class ControlReply {
  Done,     // it ended (paused, resumed) its recording
  Idle,     // it records nothing
  Already,  // its recording was paused already (running already)
};

enum class ControlAnswer {
  Done,         // a running recording was ended (paused, resumed)
  Already,      // the recording was paused already (running already)
  NoRecording,  // copies run, none of them records
  NoProgram,    // no copy of the program runs for this user
  Failed        // the control folder cannot be used; see the detail
};

// The folder of the sockets, made (owner only) when missing. Empty, with
// `error` set, when it is not the user's own private folder.
std::string controlFolder(std::string& error);

class ControlServer : public QObject {
 public:
  // `onCommand` runs on the main thread and says what it did.
  explicit ControlServer(std::function<ControlReply(ControlCommand)> onCommand);
  ~ControlServer() override;  // the socket goes with it

  bool ok() const { return server_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  void serve();
  std::function<ControlReply(ControlCommand)> onCommand_;
  std::unique_ptr<QLocalServer> server_;
  std::string path_;
  std::string error_;
};

// Sends `command` to every running copy of the user's and says what came of
// it; blocks for at most a few seconds per copy. `detail` gets the reason
// of a failure.
ControlAnswer sendControl(ControlCommand command, std::string& detail);

}  // namespace lumora::sys
