// SPDX-License-Identifier: GPL-3.0-or-later
// System-wide hot keys on X11: passive key grabs on the root window through
// a connection of our own, whose socket the Qt main loop watches.
// Qt first: the X headers define macros (Bool, Status, None) that clash.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <vector>

#include "platform/hotkeys/hotkeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/screen/x11_error_trap.h"

namespace lumora::platform {

namespace {

constexpr unsigned kModAlt = 0x0001;
constexpr unsigned kModControl = 0x0002;
constexpr unsigned kModShift = MOD_SHIFT;
constexpr unsigned kModWin = 0x0008;
constexpr unsigned kModAll = kModAlt | kModControl | kModShift | kModWin;

// The Windows virtual key as an X key symbol; 0 when unknown.
KeySym keysymFor(unsigned vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // F1..F24
  switch (vk) {
    case VK_ESCAPE: return XK_Escape;
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case VK_PAUSE: return XK_Pause;
    case 0x20: return XK_space;
    case 0x2C: return XK_Print;
    default: return 0;
  }
}

class X11HotKeys final : public IHotKeys {
public:
  explicit X11HotKeys(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
    x11::ErrorTrap::attach(dpy_);
    numLockMask_ = findNumLockMask();
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(dpy_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
  }

  ~X11HotKeys() override {
    *alive_ = false;
    notifier_.reset();
    // A broken connection takes no more requests (they could wait for ever).
    const bool lost = x11::ErrorTrap::lost(dpy_);
    if (!lost) {
      for (const Reg& r : regs_) ungrab(r);
      x11::ErrorTrap::sync(dpy_);
    }
    regs_.clear();
    x11::ErrorTrap::close(dpy_);
  }

  std::int32_t addAtom(const std::string& name) override {
    const Atom a = XInternAtom(dpy_, name.c_str(), False);
    x11::ErrorTrap::take(dpy_);
    return static_cast<std::int32_t>(a);
  }

  bool registerHotKey(std::int32_t id, unsigned modifiers, unsigned virtualKey) override {
    if ((modifiers & ~(kModAll | 0x4000u /* MOD_NOREPEAT */)) != 0) return false;
    const KeySym sym = keysymFor(virtualKey);
    if (sym == 0) return false;
    const KeyCode code = XKeysymToKeycode(dpy_, sym);
    if (code == 0) return false;
    const Reg reg{id, code, xModifiers(modifiers)};
    for (const Reg& r : regs_)
      if (r.code == reg.code && r.mods == reg.mods) return false;  // already ours

    x11::ErrorTrap::sync(dpy_);
    for (unsigned extra : lockVariants())
      XGrabKey(dpy_, code, reg.mods | extra, root_, False, GrabModeAsync, GrabModeAsync);
    const x11::ErrorRecord errors = x11::ErrorTrap::sync(dpy_);
    if (errors.count > 0) {
      // Another client holds the key (BadAccess): give back what we got.
      ungrab(reg);
      x11::ErrorTrap::sync(dpy_);
      scheduleDrain();
      return false;
    }
    regs_.push_back(reg);
    scheduleDrain();
    return true;
  }

  void unregisterHotKey(std::int32_t id) override {
    bool any = false;
    for (const Reg& r : regs_) {
      if (r.id == id) {
        ungrab(r);
        any = true;
      }
    }
    if (!any) return;
    regs_.erase(std::remove_if(regs_.begin(), regs_.end(), [id](const Reg& r) { return r.id == id; }), regs_.end());
    x11::ErrorTrap::sync(dpy_);
    scheduleDrain();
  }

  bool held(std::int32_t id) const override {
    return std::any_of(regs_.begin(), regs_.end(), [id](const Reg& r) { return r.id == id; });
  }

  void setHandler(std::function<void(std::int32_t id)> handler) override { handler_ = std::move(handler); }

private:
  struct Reg {
    std::int32_t id;
    KeyCode code;
    unsigned mods;  // X modifier mask
  };

  static unsigned xModifiers(unsigned mods) {
    unsigned x = 0;
    if (mods & kModShift) x |= ShiftMask;
    if (mods & kModControl) x |= ControlMask;
    if (mods & kModAlt) x |= Mod1Mask;
    if (mods & kModWin) x |= Mod4Mask;
    return x;
  }

  // The key is also taken with CapsLock and NumLock held.
  std::vector<unsigned> lockVariants() const {
    std::vector<unsigned> v{0u, static_cast<unsigned>(LockMask)};
    if (numLockMask_ != 0 && numLockMask_ != LockMask) {
      v.push_back(numLockMask_);
      v.push_back(numLockMask_ | LockMask);
    }
    return v;
  }

  unsigned findNumLockMask() {
    unsigned mask = 0;
    const KeyCode numLock = XKeysymToKeycode(dpy_, XK_Num_Lock);
    if (XModifierKeymap* map = XGetModifierMapping(dpy_)) {
      for (int m = 0; m < 8 && numLock != 0; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
          if (map->modifiermap[m * map->max_keypermod + k] == numLock) mask = 1u << m;
      XFreeModifiermap(map);
    }
    x11::ErrorTrap::take(dpy_);
    return mask != 0 ? mask : static_cast<unsigned>(Mod2Mask);
  }

  void ungrab(const Reg& r) {
    for (unsigned extra : lockVariants()) XUngrabKey(dpy_, r.code, r.mods | extra, root_);
  }

  // A round trip may have read events into Xlib's queue, where the socket
  // notifier does not see them: look at the queue from the event loop.
  void scheduleDrain() {
    if (XEventsQueued(dpy_, QueuedAlready) > 0)
      QMetaObject::invokeMethod(notifier_.get(), [this] { drain(); }, Qt::QueuedConnection);
  }

  void drain() {
    // A broken connection stays readable for ever: stop watching it.
    if (x11::ErrorTrap::lost(dpy_)) {
      notifier_->setEnabled(false);
      return;
    }
    const std::shared_ptr<bool> alive = alive_;
    while (*alive && XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        continue;
      }
      if (ev.type != KeyPress) continue;
      const unsigned mods = ev.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
      for (const Reg& r : regs_) {
        if (r.code == ev.xkey.keycode && r.mods == mods) {
          if (handler_) {
            auto h = handler_;  // the handler may replace itself, unregister or destroy us
            h(r.id);
          }
          break;
        }
      }
    }
    if (*alive) x11::ErrorTrap::take(dpy_);
  }

  Display* dpy_;
  Window root_;
  unsigned numLockMask_ = 0;
  std::vector<Reg> regs_;
  std::function<void(std::int32_t)> handler_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<IHotKeys> openX11HotKeys(std::string* error) {
  if (QCoreApplication::instance() == nullptr) {
    if (error != nullptr) *error = "hot keys need a running Qt application";
    return nullptr;
  }
  const char* name = XDisplayName(nullptr);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    if (error != nullptr) *error = std::string("cannot open X display \"") + (name ? name : "") + "\"";
    return nullptr;
  }
  return std::make_unique<X11HotKeys>(dpy);
}

}  // namespace lumora::platform
