// SPDX-License-Identifier: GPL-3.0-or-later
// Hot keys a test fires by hand.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hotkeys/hotkeys.h"

namespace lumora::platform {

// Hot keys a test fires by hand.
class FakeHotKeys final : public IHotKeys {
public:
  std::int32_t addAtom(const std::string& name) override;
  bool registerHotKey(std::int32_t id, unsigned modifiers, unsigned virtualKey) override;
  void unregisterHotKey(std::int32_t id) override;
  bool held(std::int32_t id) const override;
  void setHandler(std::function<void(std::int32_t id)> handler) override;

  // Fires the hot key registered for these keys; false when none is.
  bool press(unsigned modifiers, unsigned virtualKey);
  bool registered(unsigned modifiers, unsigned virtualKey) const;
  void holdByOtherClient(unsigned modifiers, unsigned virtualKey);  // registering these keys fails from now on

private:
  struct Reg { std::int32_t id; unsigned mods; unsigned vk; };
  std::vector<Reg> regs_;
  std::vector<std::pair<unsigned, unsigned>> heldElsewhere_;
  std::vector<std::string> atoms_;
  std::function<void(std::int32_t)> handler_;
};

}  // namespace lumora::platform
