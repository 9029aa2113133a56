// SPDX-License-Identifier: GPL-3.0-or-later
// A screen held in memory, whose content a test sets.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/screen/screen.h"

namespace lumora::platform {

// A screen whose content a test sets.
class VirtualScreen final : public IScreen {
public:
  VirtualScreen(int width, int height, int bitsPerPixel);
  int width() const override { return width_; }
  int height() const override { return height_; }
  int bitsPerPixel() const override { return bpp_; }
  bool copy(int left, int top, int width, int height, bool invert, Image& dst) override;
  bool cursor(CursorInfo& out) override;
  bool cursorPos(int& x, int& y) override;
  bool tellsPointer() const override { return tellsPointer_; }

  // Test controls. Pixels outside the screen read as black.
  void fill(std::uint32_t rgb);
  void fillRect(int left, int top, int width, int height, std::uint32_t rgb);
  void setPixel(int x, int y, std::uint32_t rgb);
  std::uint32_t pixel(int x, int y) const;
  void setCursorImage(int width, int height, int xhot, int yhot, std::vector<std::uint32_t> argb);
  void setCursorPos(int x, int y);
  // A screen that never tells where the pointer is, as a compositor's cast.
  void setTellsPointer(bool tells) { tellsPointer_ = tells; }
  void setCursorVisible(bool visible);
  void setCursorAvailable(bool available);  // false: cursor() fails
  void setCopyFails(bool fails);             // true: copy() fails
  int copies() const;                        // number of copy() calls

private:
  struct State;
  int width_, height_, bpp_;
  std::shared_ptr<State> s_;
  bool tellsPointer_ = true;  // main thread only, as the interface asks
};

}  // namespace lumora::platform
