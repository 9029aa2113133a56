// SPDX-License-Identifier: GPL-3.0-or-later
// A screen held in memory, for tests.
#include <algorithm>
#include <mutex>

#include "support/virtual_screen.h"

namespace lumora::platform {

// What a test can change while another thread reads the screen, all behind one mutex that each
// method touching it takes. Pixels lie row by row without padding, so (x, y) is at y * width_ + x:
// on a screen 10 wide, (3, 2) is element 23.
struct VirtualScreen::State {
  mutable std::mutex m;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, width_ x height_
  CursorInfo cursor;                  // image, hot spot, position, visibility
  bool cursorAvailable = true;
  bool copyFails = false;
  int copies = 0;
};

// Negative sizes become 0, which leaves no pixels at all; otherwise the screen starts black.
VirtualScreen::VirtualScreen(int width, int height, int bitsPerPixel)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), bpp_(bitsPerPixel), s_(std::make_shared<State>()) {
  s_->pixels.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
}

bool VirtualScreen::copy(int left, int top, int width, int height, bool invert, Image& dst) {
  std::lock_guard<std::mutex> g(s_->m);
  // Counted before the failure check, so refused copies count too.
  ++s_->copies;
  if (s_->copyFails) return false;
  // The lock is held through the crop, so a fill from another thread cannot show up half done.
  // Rows have no padding, so the stride is the width.
  return cropPicture(s_->pixels.data(), width_, height_, static_cast<std::size_t>(width_), left, top, width, height,
                     invert, dst);
}

bool VirtualScreen::cursor(CursorInfo& out) {
  std::lock_guard<std::mutex> g(s_->m);
  if (!s_->cursorAvailable) return false;
  out = s_->cursor;
  return true;
}

// Leaves `x` and `y` as they were when the cursor is unavailable.
bool VirtualScreen::cursorPos(int& x, int& y) {
  std::lock_guard<std::mutex> g(s_->m);
  if (!s_->cursorAvailable) return false;
  x = s_->cursor.x;
  y = s_->cursor.y;
  return true;
}

void VirtualScreen::fill(std::uint32_t rgb) {
  std::lock_guard<std::mutex> g(s_->m);
  // The top byte is dropped to keep pixels as 0xRRGGBB.
  std::fill(s_->pixels.begin(), s_->pixels.end(), rgb & 0xFFFFFFu);
}

void VirtualScreen::fillRect(int left, int top, int width, int height, std::uint32_t rgb) {
  std::lock_guard<std::mutex> g(s_->m);
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  // The sum is made in 64 bits, as `left + width` could overflow an int, and is then cut at the
  // screen's edge. On a screen 100 wide, left -10 and width 30 fill columns 0 to 19.
  const int x1 = static_cast<int>(std::min<std::int64_t>(std::int64_t{left} + width, width_));
  const int y1 = static_cast<int>(std::min<std::int64_t>(std::int64_t{top} + height, height_));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) s_->pixels[static_cast<std::size_t>(y) * width_ + x] = rgb & 0xFFFFFFu;
}

void VirtualScreen::setPixel(int x, int y, std::uint32_t rgb) {
  std::lock_guard<std::mutex> g(s_->m);
  if (x >= 0 && x < width_ && y >= 0 && y < height_)
    s_->pixels[static_cast<std::size_t>(y) * width_ + x] = rgb & 0xFFFFFFu;
}

std::uint32_t VirtualScreen::pixel(int x, int y) const {
  std::lock_guard<std::mutex> g(s_->m);
  if (x >= 0 && x < width_ && y >= 0 && y < height_) return s_->pixels[static_cast<std::size_t>(y) * width_ + x];
  return 0;
}

void VirtualScreen::setCursorImage(int width, int height, int xhot, int yhot, std::vector<std::uint32_t> argb) {
  std::lock_guard<std::mutex> g(s_->m);
  CursorInfo& c = s_->cursor;
  c.width = std::max(width, 0);
  c.height = std::max(height, 0);
  c.xhot = xhot;
  c.yhot = yhot;
  // Makes the image fit the clamped size: a 4x4 cursor given 10 values gets 6 transparent pixels
  // at the end, and surplus values are dropped.
  argb.resize(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height), 0);
  c.argb = std::move(argb);
}

void VirtualScreen::setCursorPos(int x, int y) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->cursor.x = x;
  s_->cursor.y = y;
}

// A hidden cursor can still be read: only its `showing` flag changes, while
// setCursorAvailable(false) makes cursor() and cursorPos() fail.
void VirtualScreen::setCursorVisible(bool visible) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->cursor.showing = visible;
}

void VirtualScreen::setCursorAvailable(bool available) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->cursorAvailable = available;
}

void VirtualScreen::setCopyFails(bool fails) {
  std::lock_guard<std::mutex> g(s_->m);
  s_->copyFails = fails;
}

int VirtualScreen::copies() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->copies;
}

}  // namespace lumora::platform
