// SPDX-License-Identifier: GPL-3.0-or-later
// Hot keys that a test fires by hand.
#include <algorithm>

#include "support/fake_hotkeys.h"

namespace lumora::platform {

namespace {
// Global atoms live in 0xC000..0xFFFF.
constexpr std::int32_t kFirstAtom = 0xC000;
}  // namespace

// Keeps hot key registrations in memory and calls the handler when a test presses a combination.
// registerHotKey refuses keys that are registered already or marked by holdByOtherClient, so a
// combination belongs to at most one id, the one press reports. Atoms are numbered by their place
// in atoms_: the first name gets 0xC000, the second 0xC001, and a repeated name its earlier
// number.
std::int32_t FakeHotKeys::addAtom(const std::string& name) {
  auto it = std::find(atoms_.begin(), atoms_.end(), name);
  if (it == atoms_.end()) it = atoms_.insert(atoms_.end(), name);
  return kFirstAtom + static_cast<std::int32_t>(it - atoms_.begin());
}

bool FakeHotKeys::registerHotKey(std::int32_t id, unsigned modifiers, unsigned virtualKey) {
  const std::pair<unsigned, unsigned> key{modifiers, virtualKey};
  if (std::find(heldElsewhere_.begin(), heldElsewhere_.end(), key) != heldElsewhere_.end()) return false;
  if (registered(modifiers, virtualKey)) return false;
  regs_.push_back({id, modifiers, virtualKey});
  return true;
}

void FakeHotKeys::unregisterHotKey(std::int32_t id) {
  regs_.erase(std::remove_if(regs_.begin(), regs_.end(), [id](const Reg& r) { return r.id == id; }), regs_.end());
}

bool FakeHotKeys::held(std::int32_t id) const {
  return std::any_of(regs_.begin(), regs_.end(), [id](const Reg& r) { return r.id == id; });
}

void FakeHotKeys::setHandler(std::function<void(std::int32_t id)> handler) { handler_ = std::move(handler); }

bool FakeHotKeys::press(unsigned modifiers, unsigned virtualKey) {
  for (const Reg& r : regs_) {
    if (r.mods == modifiers && r.vk == virtualKey) {
      // The id is copied because the handler may unregister the key, which erases the entry r
      // refers to. Returning straight afterwards keeps the loop off the changed vector.
      const std::int32_t id = r.id;
      if (handler_) {
        auto h = handler_;  // the handler may replace itself or unregister
        h(id);
      }
      return true;
    }
  }
  return false;
}

bool FakeHotKeys::registered(unsigned modifiers, unsigned virtualKey) const {
  return std::any_of(regs_.begin(), regs_.end(),
                     [&](const Reg& r) { return r.mods == modifiers && r.vk == virtualKey; });
}

// A registration made earlier stays in place, and press still fires it.
void FakeHotKeys::holdByOtherClient(unsigned modifiers, unsigned virtualKey) {
  heldElsewhere_.emplace_back(modifiers, virtualKey);
}

}  // namespace lumora::platform
