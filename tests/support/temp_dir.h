// SPDX-License-Identifier: GPL-3.0-or-later
// A private temporary folder, removed with everything in it.
#pragma once

#include <string>

namespace lumora::testing {

class TempDir {
public:
  // In $TMPDIR or /tmp; or in `base` when given and writable (e.g. a memory
  // file system for tests that make many small files, or /var/tmp for big
  // ones).
  explicit TempDir(const char* base = nullptr);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

}  // namespace lumora::testing
