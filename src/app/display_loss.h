// What the command line does when its X display goes away: Qt's X11
// platform says so ("The X11 connection broke ...") and then ends the
// process from inside the event loop, while the recording thread still
// works. The rescue runs at that message, on the main thread, before the
// process ends; it must not return (it ends the process itself).
#pragma once

#include <functional>

namespace lumora::app {

// Installs the rescue (replacing an earlier one); null removes it.
void OnDisplayLost(std::function<void()> rescue);

// True for the message Qt's X11 platform gives on a broken connection.
bool IsDisplayLostMessage(const char* message);

}  // namespace lumora::app
