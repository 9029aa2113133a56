// SPDX-License-Identifier: GPL-3.0-or-later
// What the program does when its X display goes away (a logout, the X
// server ending): Qt's X11 platform says so ("The X11 connection broke
// ...") and then ends the process from inside the event loop, while the
// recording thread still works. The rescue runs at that message, on the
// main thread, before the process ends; it must not return (it ends the
// process itself).
#pragma once

#include <functional>
#include <string>

namespace lumora::capture {
class TScreenCamera;
}

namespace lumora::app {

// Installs the rescue (replacing an earlier one); null removes it.
void OnDisplayLost(std::function<void()> rescue);

// True for the message Qt's X11 platform gives on a broken connection.
bool IsDisplayLostMessage(const char* message);

// The rescue of a session: ends it as Shift+Esc does and waits for its
// save, without the event loop and without boxes (no display is left to
// show them; the main thread never returns to a box it shows now), tells
// on standard error where the recording is, and ends the process: status 0
// when it was saved at `target` (named `shownName` in the messages).
// `lastError` is the session's last error, read once its thread has ended.
[[noreturn]] void EndSessionAfterDisplayLoss(capture::TScreenCamera& cam, const std::string& target,
                                             const std::string& shownName, const std::string& lastError);

}  // namespace lumora::app
