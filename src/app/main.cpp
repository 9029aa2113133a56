// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli.h"
#include "app/gui.h"

// Hands the arguments to the command line or the windowed program and returns its status.
int main(int argc, char** argv) {
  if (lumora::app::WantsCommandLine(argc, argv)) return lumora::app::RunCommandLine(argc, argv);
  return lumora::app::RunGui(argc, argv);
}
