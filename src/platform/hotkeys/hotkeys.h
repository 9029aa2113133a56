// SPDX-License-Identifier: GPL-3.0-or-later
// System-wide hot keys, delivered on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumora::platform {

// Windows-style modifier and key codes the engine speaks.
inline constexpr unsigned MOD_SHIFT = 0x0004;
inline constexpr unsigned VK_ESCAPE = 27;
inline constexpr unsigned VK_PAUSE = 0x13;

class IHotKeys {
public:
  virtual ~IHotKeys() = default;
  // A number that identifies `name` desktop-wide (the global atom).
  virtual std::int32_t addAtom(const std::string& name) = 0;
  // Registers key + modifiers for the whole desktop under `id` (also with
  // CapsLock and NumLock held). False when another client holds the key.
  virtual bool registerHotKey(std::int32_t id, unsigned modifiers, unsigned virtualKey) = 0;
  virtual void unregisterHotKey(std::int32_t id) = 0;
  // True while the keys registered under `id` are held (grabbed) by us.
  virtual bool held(std::int32_t id) const = 0;
  // Called on the main thread with the id of a pressed hot key.
  virtual void setHandler(std::function<void(std::int32_t id)> handler) = 0;
};

// Hot keys grabbed on the X11 root window through a connection of its own,
// watched on the Qt main thread (create it there, after the Qt application
// object). Null with `error` set without a display or application. All
// methods are for the main thread. Destruction releases every grab.
// Modifiers: MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, MOD_WIN 8; keys: Esc,
// A-Z, 0-9, F1-F24, Backspace, Tab, Enter, Pause, Space, Print.
std::unique_ptr<IHotKeys> openX11HotKeys(std::string* error = nullptr);

// Hot keys a Wayland desktop binds for us through its global shortcuts
// portal (org.freedesktop.portal.GlobalShortcuts) on the session bus; no
// key is grabbed. Only Shift+Esc and Esc are asked for; held() tells what
// the desktop granted. Keys are bound while registered and given back when
// the last is unregistered. Null with `error` set where the portal does not
// offer the interface or no Qt application runs. Main thread only.
std::unique_ptr<IHotKeys> openPortalHotKeys(std::string* error = nullptr);

}  // namespace lumora::platform
