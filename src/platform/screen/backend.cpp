// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/screen/backend.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace lumora::platform {

// Settles how the screen is read from a request and the session's facts. readSessionFacts looks at
// the environment first and opens an X connection only when that names no Wayland; chooseBackend
// weighs the facts only for an automatic request. The words here match exactly, in lower case, and
// Automatic has no word of its own.
std::optional<BackendRequest> parseBackendRequest(const std::string& word) {
  if (word == "x11") return BackendRequest::X11;
  if (word == "wayland") return BackendRequest::Wayland;
  return std::nullopt;
}

ScreenBackend chooseBackend(BackendRequest request, const SessionFacts& facts) {
  switch (request) {
    case BackendRequest::X11: return ScreenBackend::X11;
    case BackendRequest::Wayland: return ScreenBackend::Wayland;
    case BackendRequest::Automatic: break;
  }
  return isWayland(facts) ? ScreenBackend::Wayland : ScreenBackend::X11;
}

namespace {

// A variable that is set but empty counts as not set.
bool nonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Xwayland names its outputs XWAYLAND0, XWAYLAND1, ... (before version 23.1,
// which also announces an extension of that name).
bool outputsAreXwayland(Display* dpy) {
  int event = 0, error = 0;
  if (!XRRQueryExtension(dpy, &event, &error)) return false;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
  if (res == nullptr) return false;
  bool xwayland = false;
  for (int i = 0; i < res->noutput && !xwayland; ++i) {
    if (XRROutputInfo* info = XRRGetOutputInfo(dpy, res, res->outputs[i])) {
      // Comparing the first eight characters accepts any number after the name, such as XWAYLAND0
      // or XWAYLAND12.
      xwayland = info->name != nullptr && std::strncmp(info->name, "XWAYLAND", 8) == 0;
      XRRFreeOutputInfo(info);
    }
  }
  XRRFreeScreenResources(res);
  return xwayland;
}

// An Xwayland server's root window reads back black where Wayland windows
// are.
bool xServerIsXwayland() {
  if (!nonEmpty("DISPLAY")) return false;
  // XOpenDisplay(nullptr) takes the name from DISPLAY. The owner closes the connection on every
  // return, after the outputs have been looked at.
  std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
  if (!dpy) return false;
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(dpy.get(), "XWAYLAND", &opcode, &event, &error) != False || outputsAreXwayland(dpy.get());
}

}  // namespace

SessionFacts readSessionFacts() {
  SessionFacts f;
  f.waylandDisplay = nonEmpty("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  f.waylandType = type != nullptr && strcasecmp(type, "wayland") == 0;
  // When the environment already tells Wayland, xIsXwayland stays false without the server having
  // been asked, so it should be read through isWayland and not alone.
  if (!f.waylandDisplay && !f.waylandType) f.xIsXwayland = xServerIsXwayland();
  return f;
}

}  // namespace lumora::platform
