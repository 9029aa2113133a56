// SPDX-License-Identifier: GPL-3.0-or-later
// A screen fed by a stream of whole pictures; copies crop the newest.
#include <algorithm>
#include <cstring>

#include "platform/screen/screen.h"

namespace lumora::platform {

namespace {
// Largest rectangle a copy accepts (in pixels); beyond it the copy fails
// instead of trying to allocate gigabytes.
constexpr std::int64_t kMaxCopyPixels = std::int64_t{1} << 28;
}  // namespace

bool cropPicture(const std::uint32_t* src, int srcWidth, int srcHeight, std::size_t srcStride, int left, int top,
                 int width, int height, bool invert, Image& dst) {
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > kMaxCopyPixels) return false;
  dst.resize(width, height);
  const std::uint32_t flip = invert ? 0x00FFFFFFu : 0u;
  // The part of the rectangle that lies on the picture, in its coordinates.
  const std::int64_t x0 = std::clamp<std::int64_t>(left, 0, srcWidth);
  const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t{left} + width, 0, srcWidth);
  for (int y = 0; y < height; ++y) {
    std::uint32_t* d = dst.row(y);
    const std::int64_t sy = std::int64_t{top} + y;
    if (sy < 0 || sy >= srcHeight || x0 >= x1) {
      std::fill(d, d + width, 0xFF000000u | flip);
      continue;
    }
    const std::uint32_t* s = src + static_cast<std::size_t>(sy) * srcStride;
    const std::int64_t before = x0 - left;  // black columns left of the picture
    std::fill(d, d + before, 0xFF000000u | flip);
    for (std::int64_t x = x0; x < x1; ++x) d[before + (x - x0)] = 0xFF000000u | ((s[x] ^ flip) & 0x00FFFFFFu);
    std::fill(d + before + (x1 - x0), d + width, 0xFF000000u | flip);
  }
  return true;
}

PushedScreen::PushedScreen(int width, int height) : width_(std::max(width, 0)), height_(std::max(height, 0)) {}

bool PushedScreen::copy(int left, int top, int width, int height, bool invert, Image& dst) {
  std::lock_guard<std::mutex> g(m_);
  // An ended stream's last picture stays, but it is no longer the screen:
  // the recording ends as when a display goes away.
  if (front_.empty() || ended_) return false;
  return cropPicture(front_.data(), width_, height_, static_cast<std::size_t>(width_), left, top, width, height,
                     invert, dst);
}

bool PushedScreen::cursorPos(int& x, int& y) {
  std::lock_guard<std::mutex> g(m_);
  if (!hasCursor_) return false;
  x = cursorX_;
  y = cursorY_;
  return true;
}

bool PushedScreen::connectionLost() const {
  std::lock_guard<std::mutex> g(m_);
  return ended_;
}

void PushedScreen::push(const std::uint32_t* pixels, std::size_t stridePixels) {
  const std::size_t w = static_cast<std::size_t>(width_);
  back_.resize(w * static_cast<std::size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    std::memcpy(back_.data() + static_cast<std::size_t>(y) * w, pixels + static_cast<std::size_t>(y) * stridePixels,
                w * sizeof(std::uint32_t));
  }
  std::lock_guard<std::mutex> g(m_);
  front_.swap(back_);
  ++pushed_;
}

void PushedScreen::pushCursorPos(int x, int y) {
  std::lock_guard<std::mutex> g(m_);
  hasCursor_ = true;
  cursorX_ = x;
  cursorY_ = y;
}

void PushedScreen::end() {
  std::lock_guard<std::mutex> g(m_);
  ended_ = true;
}

long PushedScreen::picturesPushed() const {
  std::lock_guard<std::mutex> g(m_);
  return pushed_;
}

}  // namespace lumora::platform
