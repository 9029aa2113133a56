// SPDX-License-Identifier: GPL-3.0-or-later
// X errors on our own connections become results, never an exit.
//
// Xlib has one error handler per process. The first connection attached
// installs a handler that records errors of attached connections and passes
// any other connection's errors on to the handler it replaced. Header-only so
// that the screen and hot-key layers share one registry.
//
// A lost connection (the server ended, the session logged out) is an I/O
// error, which Xlib's default handlers answer by ending the process. For
// an attached connection it only marks the connection lost: its later
// requests fail at once, and lost() tells the owner, which ends its work.
#pragma once

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace lumora::platform::x11 {

struct ErrorRecord {
  int count = 0;              // errors since the last take()
  unsigned char lastCode = 0; // e.g. BadAccess, BadMatch
  unsigned char lastRequest = 0;
};

class ErrorTrap {
public:
  // Records the errors of `dpy` from now on.
  static void attach(Display* dpy) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    frontLocked(r);
    r.entries.push_back({dpy, {}, false});
    XSetIOErrorExitHandler(dpy, &ErrorTrap::ioExitHandler, nullptr);
  }

  // Closes `dpy`, or, when its connection broke, keeps it aside for the
  // rest of the process: Xlib would wait for ever to flush requests into a
  // connection that no longer exists. Detaches it in both cases.
  static void close(Display* dpy) {
    const bool broken = lost(dpy);
    detach(dpy);
    if (!broken) {
      XCloseDisplay(dpy);
      return;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    r.parked.push_back(dpy);
  }

  // True once the connection of `dpy` broke; it stays broken.
  static bool lost(Display* dpy) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    for (const Entry& e : r.entries) {
      if (e.dpy == dpy) return e.lost;
    }
    return false;
  }

  // Stops recording `dpy` (before it is closed).
  static void detach(Display* dpy) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(),
                                   [dpy](const Entry& e) { return e.dpy == dpy; }),
                    r.entries.end());
  }

  // The errors recorded for `dpy` since the last call; clears them.
  static ErrorRecord take(Display* dpy) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    for (Entry& e : r.entries) {
      if (e.dpy == dpy) {
        ErrorRecord out = e.rec;
        e.rec = {};
        return out;
      }
    }
    return {};
  }

  // Sends every pending request, waits for the replies and returns the
  // errors they caused.
  static ErrorRecord sync(Display* dpy) {
    keepHandler();
    XSync(dpy, False);
    return take(dpy);
  }

  // Another library may have set handlers of its own since attach() (Qt's
  // X11 platform does when it starts after a connection of ours, and then
  // no error would be seen here, and a lost connection would reach Qt's
  // handler, which reports it as the application's own display lost):
  // ours go back in front and pass other connections' errors on.
  static void keepHandler() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    if (r.installed) frontLocked(r);
  }

private:
  struct Entry {
    Display* dpy;
    ErrorRecord rec;
    bool lost;
  };
  struct Registry {
    std::mutex m;
    bool installed = false;
    XErrorHandler previous = nullptr;
    XIOErrorHandler previousIo = nullptr;
    std::vector<Entry> entries;
    std::vector<Display*> parked;  // broken connections, never closed
  };

  static void frontLocked(Registry& r) {
    const XErrorHandler current = XSetErrorHandler(&ErrorTrap::handler);
    if (current != &ErrorTrap::handler) r.previous = current;
    const XIOErrorHandler currentIo = XSetIOErrorHandler(&ErrorTrap::ioHandler);
    if (currentIo != &ErrorTrap::ioHandler) r.previousIo = currentIo;
    r.installed = true;
  }

  static bool attached(Registry& r, Display* dpy) {
    for (const Entry& e : r.entries) {
      if (e.dpy == dpy) return true;
    }
    return false;
  }

  // Xlib calls this first on a broken connection; its default prints and
  // ends the process. Ours stays quiet for our own connections.
  static int ioHandler(Display* dpy) {
    Registry& r = registry();
    XIOErrorHandler previous = nullptr;
    {
      std::lock_guard<std::mutex> g(r.m);
      if (attached(r, dpy)) return 0;
      previous = r.previousIo;
    }
    return previous != nullptr ? previous(dpy) : 0;
  }

  // ... and this next, instead of exit(): the connection is marked lost and
  // Xlib returns to the caller with the request failed.
  static void ioExitHandler(Display* dpy, void*) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    for (Entry& e : r.entries) {
      if (e.dpy == dpy) e.lost = true;
    }
  }

  // Never destroyed: Xlib may call the handlers while the process exits,
  // and the parked connections stay reachable to the end.
  static Registry& registry() {
    static Registry* r = new Registry;
    return *r;
  }

  static int handler(Display* dpy, XErrorEvent* ev) {
    Registry& r = registry();
    XErrorHandler previous = nullptr;
    {
      std::lock_guard<std::mutex> g(r.m);
      for (Entry& e : r.entries) {
        if (e.dpy == dpy) {
          ++e.rec.count;
          e.rec.lastCode = ev->error_code;
          e.rec.lastRequest = ev->request_code;
          return 0;
        }
      }
      previous = r.previous;
    }
    return previous != nullptr ? previous(dpy, ev) : 0;
  }
};

}  // namespace lumora::platform::x11
