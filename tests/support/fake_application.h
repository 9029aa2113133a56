// SPDX-License-Identifier: GPL-3.0-or-later
// An application whose minimising and restoring a test counts.
#pragma once

#include <atomic>

#include "platform/dialogs/questions.h"

namespace lumora::testing {

class FakeApplication final : public platform::IApplication {
public:
  void minimize() override { ++minimized; }
  void restore() override { ++restored; }
  std::atomic<int> minimized{0};
  std::atomic<int> restored{0};
};

}  // namespace lumora::testing
