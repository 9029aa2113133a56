// SPDX-License-Identifier: GPL-3.0-or-later
// The windowed application: the main window and the options dialog.
#pragma once

namespace lumora::app {

// Runs the windowed program until its main window closes; returns the exit
// status. Without an X11 display it says so and returns non-zero.
int RunGui(int argc, char** argv);

}  // namespace lumora::app
