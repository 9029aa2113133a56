// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/cast_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace lumora::platform::wayland {

namespace {

struct ByteOffsets { int r, g, b; };

ByteOffsets offsetsOf(CastPixels layout) {
  switch (layout) {
    case CastPixels::BGRx:
    case CastPixels::BGRA: return {2, 1, 0};
    case CastPixels::RGBx:
    case CastPixels::RGBA: return {0, 1, 2};
    case CastPixels::xRGB:
    case CastPixels::ARGB: return {1, 2, 3};
    case CastPixels::xBGR:
    case CastPixels::ABGR: return {3, 2, 1};
  }
  return {2, 1, 0};
}

}  // namespace

bool castRowIsNative(CastPixels layout) {
  const ByteOffsets o = offsetsOf(layout);
  return o.r == 2 && o.g == 1 && o.b == 0;
}

void convertCastRow(CastPixels layout, const std::uint8_t* src, std::uint32_t* dst, int width) {
  const ByteOffsets o = offsetsOf(layout);
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = src + 4 * static_cast<std::size_t>(x);
    dst[x] = 0xFF000000u | (std::uint32_t{p[o.r]} << 16) | (std::uint32_t{p[o.g]} << 8) | p[o.b];
  }
}

std::uint32_t cursorModeFor(bool recordCursor, std::uint32_t available) {
  const auto hidden = static_cast<std::uint32_t>(CursorMode::Hidden);
  const auto embedded = static_cast<std::uint32_t>(CursorMode::Embedded);
  // A portal too old to list its modes draws the cursor as it likes; asking
  // for one is then refused, so nothing is asked.
  if (available == 0) return 0;
  if (recordCursor) return (available & embedded) ? embedded : 0;
  return (available & hidden) ? hidden : 0;
}

std::string restoreTokenFile() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  return base + "/lumora-video/screencast-token";
}

std::string readRestoreToken(const std::string& file) {
  std::ifstream in(file);
  std::string token;
  if (in) std::getline(in, token);
  return token;
}

namespace {

// Makes every missing folder of `path` up to its last '/'; the last one
// (ours) owner-only.
bool makeFolderOf(const std::string& path, std::string* error) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), i == dir.size() ? 0700 : 0755) != 0 && errno != EEXIST) {
      if (error) *error = part + ": " + std::strerror(errno);
      return false;
    }
  }
  chmod(dir.c_str(), 0700);
  return true;
}

}  // namespace

bool writeRestoreToken(const std::string& file, const std::string& token, std::string* error) {
  if (file.empty()) {
    if (error) *error = "no folder for the kept choice (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  if (!makeFolderOf(file, error)) return false;
  // Written beside and renamed over: a token is never left half written.
  const std::string temp = file + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = temp + ": " + std::strerror(errno);
    return false;
  }
  const std::string line = token + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temp.c_str(), file.c_str()) != 0) {
    if (error) *error = file + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace lumora::platform::wayland
