// SPDX-License-Identifier: GPL-3.0-or-later
// A screen fed by a stream of whole pictures; copies crop the newest.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/screen/screen.h"

namespace lumora::platform {

namespace {
// Largest rectangle a copy accepts (in pixels); beyond it the copy fails
// instead of trying to allocate gigabytes.
constexpr std::int64_t kMaxCopyPixels = std::int64_t{1} << 28;
}  // namespace

// Holds the newest picture of a stream and answers copies by cropping it. push fills back_ without
// the lock and swaps it with front_ under m_, so pushes must not overlap, while readers may come
// from other threads. Both kinds of copy end in this function, which counts strides in pixels,
// paints what lies off the picture black and makes every pixel opaque. After end() copies fail and
// connectionLost() is true. The cursor's place and its picture arrive separately.
bool cropPicture(const std::uint32_t* src, int srcWidth, int srcHeight, std::size_t srcStride, int left, int top,
                 int width, int height, bool invert, std::uint32_t* dst, std::size_t dstStride) {
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > kMaxCopyPixels) return false;
  // XOR with this mask inverts the three colour bytes and leaves the top one: 0x102030 becomes
  // 0xEFDFCF. The black outside the picture is flipped too and turns white.
  const std::uint32_t flip = invert ? 0x00FFFFFFu : 0u;
  // The part of the rectangle that lies on the picture, in its coordinates.
  const std::int64_t x0 = std::clamp<std::int64_t>(left, 0, srcWidth);
  // Added in 64 bits so that left + width cannot overflow. On a picture 100 wide, left -10 and
  // width 50 give x0 = 0 and x1 = 40: ten black columns, then forty copied ones.
  const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t{left} + width, 0, srcWidth);
  for (int y = 0; y < height; ++y) {
    std::uint32_t* d = dst + static_cast<std::size_t>(y) * dstStride;
    const std::int64_t sy = std::int64_t{top} + y;
    // A rectangle wholly beside the picture must stop here. With left -100 and width 50, `before`
    // would be 100 and the fill below would run past the row.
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

bool cropPicture(const std::uint32_t* src, int srcWidth, int srcHeight, std::size_t srcStride, int left, int top,
                 int width, int height, bool invert, Image& dst) {
  // Checked before the resize as well, so a refused size neither allocates nor changes dst.
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > kMaxCopyPixels) return false;
  dst.resize(width, height);
  // The stride equals the width, so this relies on the image's rows following each other without
  // padding.
  return cropPicture(src, srcWidth, srcHeight, srcStride, left, top, width, height, invert, dst.row(0),
                     static_cast<std::size_t>(width));
}

namespace {

// Page-aligned memory of this process for a frame's block.
class PlainMemory final : public ScreenMemory {
public:
  explicit PlainMemory(std::size_t bytes)
      : size_((bytes + kPage - 1) / kPage * kPage), data_(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, size_))) {}
  ~PlainMemory() override { std::free(data_); }
  PlainMemory(const PlainMemory&) = delete;
  PlainMemory& operator=(const PlainMemory&) = delete;
  std::uint8_t* data() const override { return data_; }
  // A failed allocation shows as size 0, which is how makeMemory notices it.
  std::size_t size() const override { return data_ != nullptr ? size_ : 0; }

private:
  static constexpr std::size_t kPage = 4096;
  // Must stay declared before data_: members are initialised in this order, and data_ is allocated
  // with size_.
  const std::size_t size_;
  std::uint8_t* const data_;
};

}  // namespace

// Negative sizes become 0, so the conversions to size_t in push and copy cannot wrap round.
PushedScreen::PushedScreen(int width, int height) : width_(std::max(width, 0)), height_(std::max(height, 0)) {}

bool PushedScreen::copy(int left, int top, int width, int height, bool invert, Image& dst) {
  std::lock_guard<std::mutex> g(m_);
  // An ended stream's last picture stays, but it is no longer the screen:
  // the recording ends as when a display goes away.
  if (front_.empty() || ended_) return false;
  // The lock is held for the whole crop, since a push could otherwise swap front_ away while it is
  // read.
  return cropPicture(front_.data(), width_, height_, static_cast<std::size_t>(width_), left, top, width, height,
                     invert, dst);
}

std::unique_ptr<ScreenMemory> PushedScreen::makeMemory(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  auto memory = std::make_unique<PlainMemory>(bytes);
  if (memory->size() < bytes) return nullptr;
  return memory;
}

bool PushedScreen::copyInPlace(ScreenMemory& memory, std::size_t offset, int left, int top, int width, int height) {
  // The offset is compared with the size first, so the unsigned subtraction below cannot wrap. It
  // must also fall on a whole pixel, because the memory is written as 32-bit values.
  if (width <= 0 || height <= 0 || offset % sizeof(std::uint32_t) != 0 || offset > memory.size()) return false;
  // Even two of the largest ints give a product, times four, that just fits in 64 bits, so the
  // comparison below sees the true size.
  const std::uint64_t bytes = std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (bytes > memory.size() - offset) return false;
  auto* dst = reinterpret_cast<std::uint32_t*>(memory.data() + offset);
  std::lock_guard<std::mutex> g(m_);
  if (front_.empty() || ended_) return false;
  return cropPicture(front_.data(), width_, height_, static_cast<std::size_t>(width_), left, top, width, height, false,
                     dst, static_cast<std::size_t>(width));
}

bool PushedScreen::cursorPos(int& x, int& y) {
  std::lock_guard<std::mutex> g(m_);
  // A position can be known without a picture: pushCursorPos sets only this flag, pushCursor sets
  // both.
  if (!hasCursor_) return false;
  x = cursorX_;
  y = cursorY_;
  return true;
}

bool PushedScreen::cursor(CursorInfo& out) {
  std::lock_guard<std::mutex> g(m_);
  if (!hasCursorPicture_) return false;
  // Assigned into the caller's storage: a recording asks at every frame.
  out = cursor_;
  // The place stored inside cursor_ dates from the last pushCursor; later moves by pushCursorPos
  // are only in these two fields.
  out.x = cursorX_;
  out.y = cursorY_;
  return true;
}

bool PushedScreen::connectionLost() const {
  std::lock_guard<std::mutex> g(m_);
  return ended_;
}

void PushedScreen::push(const std::uint32_t* pixels, std::size_t stridePixels) {
  const std::size_t w = static_cast<std::size_t>(width_);
  // The two buffers change places at each push, so only the first two pushes allocate; after that
  // the size is already right.
  back_.resize(w * static_cast<std::size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    // Row by row, because the source's rows may be longer than the picture; the stored copy has no
    // gaps.
    std::memcpy(back_.data() + static_cast<std::size_t>(y) * w, pixels + static_cast<std::size_t>(y) * stridePixels,
                w * sizeof(std::uint32_t));
  }
  // Taken only for the swap, so a reader never waits for the copying above and never sees a
  // half-filled picture.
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

void PushedScreen::pushCursor(const CursorInfo& cursor) {
  std::lock_guard<std::mutex> g(m_);
  hasCursor_ = true;
  cursorX_ = cursor.x;
  cursorY_ = cursor.y;
  hasCursorPicture_ = true;
  cursor_ = cursor;
}

void PushedScreen::end() {
  std::lock_guard<std::mutex> g(m_);
  // Only the copies and connectionLost() look at this flag; the cursor and the count of pictures
  // can still be read after the end.
  ended_ = true;
}

long PushedScreen::picturesPushed() const {
  std::lock_guard<std::mutex> g(m_);
  return pushed_;
}

}  // namespace lumora::platform
