// SPDX-License-Identifier: GPL-3.0-or-later
// Which way the screen is read: X11 copies, or the desktop's screen cast
// (the ScreenCast portal and PipeWire) in a Wayland session, where an X11
// copy shows black.
#pragma once

#include <optional>
#include <string>

namespace lumora::platform {

enum class ScreenBackend { X11, Wayland };

// What the user asked for: the session decides, or one forced.
enum class BackendRequest { Automatic, X11, Wayland };

// "x11" or "wayland"; nothing for any other word.
std::optional<BackendRequest> parseBackendRequest(const std::string& word);

// What the session tells about itself.
struct SessionFacts {
  bool waylandDisplay = false;  // WAYLAND_DISPLAY is set
  bool waylandType = false;     // XDG_SESSION_TYPE is "wayland"
  bool xIsXwayland = false;     // the X server of DISPLAY has the XWAYLAND extension
};

// Any of the facts makes a Wayland session.
inline bool isWayland(const SessionFacts& f) { return f.waylandDisplay || f.waylandType || f.xIsXwayland; }

// The backend for a request in a session: a forced one is used as it is;
// otherwise a Wayland session casts the screen and any other copies it
// through X11.
ScreenBackend chooseBackend(BackendRequest request, const SessionFacts& facts);

// The facts of this process's session. Asks the X server only when the
// environment left it open (DISPLAY set, nothing else telling Wayland).
SessionFacts readSessionFacts();

}  // namespace lumora::platform
