// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/control_commands.h"

namespace lumora::app {

// Turns a command from another process into one camera call and the camera's answer into the
// reply, where Stop and Discard differ only in the stop mode and Pause and Resume only in the
// flag.
sys::ControlReply AnswerControl(capture::TScreenCamera& camera, sys::ControlCommand command) {
  using sys::ControlCommand;
  using sys::ControlReply;
  switch (command) {
    case ControlCommand::Stop:
    case ControlCommand::Discard:
      return camera.EndRecording(command == ControlCommand::Stop ? capture::TStopMode::Keep
                                                                 : capture::TStopMode::Discard)
                 ? ControlReply::Done
                 : ControlReply::Idle;
    case ControlCommand::Pause:
    case ControlCommand::Resume:
      switch (camera.SetPaused(command == ControlCommand::Pause)) {
        case capture::PauseAnswer::Done: return ControlReply::Done;
        case capture::PauseAnswer::AlreadyThere: return ControlReply::Already;
        // Leaves the inner switch only; the break after it then leads to the Idle reply at the
        // end.
        case capture::PauseAnswer::NotRecording: break;
      }
      break;
  }
  return ControlReply::Idle;
}

}  // namespace lumora::app
