// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/services.h"

namespace lumora::capture {

// Opens the X11 screen first and the hot keys only if that succeeds, reporting a failure of either
// through `error`; clock and sound are set up regardless.
Services desktopServices(std::string* error) {
  Services s;
  std::string err;
  s.screen = platform::openX11Screen(&err);
  if (!s.screen && error) *error = err;
  if (s.screen) {
    std::string hotErr;
    s.hotkeys = platform::openX11HotKeys(&hotErr);
    if (!s.hotkeys && error && error->empty()) *error = hotErr;
  }
  s.clock = std::make_shared<sys::SystemClock>();
  s.audio = platform::audio::pulseAudioSystem();
  return s;
}

}  // namespace lumora::capture
