// SPDX-License-Identifier: GPL-3.0-or-later
// Recording from the command line, with the same engine and no window.
#pragma once

namespace lumora::app {

// True when the arguments ask for the command line rather than the window.
bool WantsCommandLine(int argc, char** argv);
// Runs the command line; returns the process's exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace lumora::app
