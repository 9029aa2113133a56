// SPDX-License-Identifier: GPL-3.0-or-later
// Run by wayland_record_test.sh on its headless desktop: a cast screen asked
// for the cursor's other mode before a recording takes a new cast of the
// same screen and goes on delivering pictures; the same mode keeps the cast.
// Prints what failed; exit 0 when all held.
#include <QCoreApplication>
#include <cstdio>

#include "platform/wayland/cast_parts.h"
#include "platform/wayland/portal_screen.h"

using namespace lumora::platform;

namespace {
bool copies(IScreen& screen, const char* when) {
  Image img;
  if (screen.copy(0, 0, 8, 8, false, img) && !screen.connectionLost()) return true;
  std::printf("no picture %s\n", when);
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  wayland::CastRequest request;
  request.recordCursor = true;
  request.restoreTokenFile = wayland::restoreTokenFile();
  std::string error;
  auto screen = wayland::openPortalScreen(request, &error);
  if (!screen) {
    std::printf("no cast: %s\n", error.c_str());
    return 1;
  }
  bool ok = copies(*screen, "from the first cast");
  screen->setCursorRecorded(true);
  ok = copies(*screen, "after the same mode was asked") && ok;
  screen->setCursorRecorded(false);
  ok = copies(*screen, "after the cursor was left out") && ok;
  screen->setCursorRecorded(true);
  ok = copies(*screen, "after the cursor was asked again") && ok;
  return ok ? 0 : 1;
}
