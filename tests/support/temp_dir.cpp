// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace lumora::testing {

// An unusable `base` gives way to TMPDIR, and an unset, empty or unwritable TMPDIR to /tmp.
TempDir::TempDir(const char* base) {
  if (!base || access(base, W_OK) != 0) base = std::getenv("TMPDIR");
  if (base && *base && access(base, W_OK) != 0) base = nullptr;
  const std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumora-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a modifiable, terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace lumora::testing
