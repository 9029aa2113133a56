// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a private Xvfb for a test and points DISPLAY at it; the server
// ends and DISPLAY is put back when the owner goes.
#pragma once

#include <string>

#include "support/process.h"

namespace lumora::testing {

class PrivateXvfb {
public:
  // geometry like "640x480x16"; extra arguments like "-extension MIT-SHM".
  // Returns once the server answers (or could not be started: ok() false).
  explicit PrivateXvfb(const std::string& geometry, const std::string& extra = "");
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool ok() const { return ok_; }
  const std::string& display() const { return display_; }

private:
  bool start(int n, const std::string& geometry, const std::string& extra);

  std::string display_;
  ScopedEnv displayVar_{"DISPLAY"};
  ChildProcess server_;
  bool ok_ = false;
};

}  // namespace lumora::testing
