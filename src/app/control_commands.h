// SPDX-License-Identifier: GPL-3.0-or-later
// What a running copy does with a command from another process.
#pragma once

#include "capture/camera.h"
#include "platform/system/control_channel.h"

namespace lumora::app {

// Stop and discard end the camera's recording as Shift+Esc and Esc do;
// pause and resume pause it and let it go on. Main thread.
sys::ControlReply AnswerControl(capture::TScreenCamera& camera, sys::ControlCommand command);

}  // namespace lumora::app
