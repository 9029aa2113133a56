// SPDX-License-Identifier: GPL-3.0-or-later
// The screen: its size and depth, copies of rectangles, the mouse cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::platform {

// 32-bit pixels, top row first, stride = width. Each pixel is 0xAARRGGBB
// (bytes B, G, R, A in memory); A is ignored for screen content (copies
// deliver it as 0xFF, so the pixels can serve as QImage::Format_RGB32).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  // When set, the pixels live elsewhere (rows `viewStride` pixels apart) and
  // `pixels` is unused: a screen's own buffer lent for the length of a call.
  std::uint32_t* view = nullptr;
  std::size_t viewStride = 0;

  // Resizes without shrinking the storage (buffers are reused per grab).
  void resize(int w, int h) {
    width = w;
    height = h;
    view = nullptr;
    pixels.resize(static_cast<std::size_t>(w > 0 ? w : 0) * static_cast<std::size_t>(h > 0 ? h : 0));
  }
  std::uint32_t* row(int y) {
    return view ? view + static_cast<std::size_t>(y) * viewStride : pixels.data() + static_cast<std::size_t>(y) * width;
  }
  const std::uint32_t* row(int y) const {
    return view ? view + static_cast<std::size_t>(y) * viewStride : pixels.data() + static_cast<std::size_t>(y) * width;
  }
  // Holds width x height pixels.
  bool complete() const {
    return view != nullptr ||
           pixels.size() >= static_cast<std::size_t>(width > 0 ? width : 0) * static_cast<std::size_t>(height > 0 ? height : 0);
  }
};

// The order of a frame's pixel rows in memory.
enum class RowOrder { BottomUp, TopDown };

// Memory a screen copies into where it lies (on X11, a shared-memory segment
// the server writes into), so that a frame's pixels need no copy of their
// own. It must not outlive the screen that made it.
class ScreenMemory {
public:
  virtual ~ScreenMemory() = default;
  virtual std::uint8_t* data() const = 0;
  virtual std::size_t size() const = 0;
};

// The mouse cursor as the screen shows it now.
struct CursorInfo {
  bool showing = false;     // the cursor is visible
  int x = 0, y = 0;         // pointer position on the screen
  int xhot = 0, yhot = 0;   // hot spot inside the image
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied ARGB, top row first
};

class IScreen {
public:
  virtual ~IScreen() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual int bitsPerPixel() const = 0;   // 8, 16, 24 or 32

  // Reads the size and depth again: the resolution may have changed since
  // (RandR). Copies that run meanwhile use the old or the new size whole.
  // Any thread.
  virtual void refresh() {}

  // Copies the rectangle (which may reach beyond the screen) into dst,
  // resized to width x height; `invert` inverts every colour. Pixels beyond
  // the screen are black (white when inverted). Returns false when no copy
  // could be made, also for an empty rectangle (dst content then
  // undefined). Safe to call from any thread.
  virtual bool copy(int left, int top, int width, int height, bool invert, Image& dst) = 0;

  // Copies the rectangle as copy() does and hands the image to `use`, which
  // may draw into it; the image is valid only during the call. A screen that
  // can lends its own buffer instead of copying it once more. `use` is
  // called with no lock of the screen held and may call the screen. False
  // (and `use` not called) when no copy could be made.
  virtual bool withCopy(int left, int top, int width, int height, bool invert,
                        const std::function<void(Image&)>& use);

  // True when copyInPlace() can fill memory of this screen: its pixels
  // already come as 0x..RRGGBB and it has memory to give. Any thread.
  virtual bool copiesInPlace() const { return false; }

  // `bytes` bytes of memory that copyInPlace() can fill; null where the
  // screen has none to give (no MIT-SHM, a segment the server refused), and
  // plain memory serves instead. Any thread.
  virtual std::unique_ptr<ScreenMemory> makeMemory(std::size_t /*bytes*/) { return nullptr; }

  // Copies the rectangle into `memory` from byte `offset` on, as the screen
  // holds it: top row first, rows width * 4 bytes apart, each pixel
  // 0x..RRGGBB (the top byte as the screen has it). Only where that takes
  // no conversion: memory this screen made, a rectangle wholly on the
  // screen, pixels of that layout. False otherwise, with the bytes
  // undefined; copy() then still serves. Any thread.
  virtual bool copyInPlace(ScreenMemory& /*memory*/, std::size_t /*offset*/, int /*left*/, int /*top*/, int /*width*/,
                           int /*height*/) {
    return false;
  }

  // The cursor image, hot spot, position and visibility; false when the
  // screen cannot tell. Safe to call from any thread.
  virtual bool cursor(CursorInfo& out) = 0;

  // The pointer position; false when it cannot be read.
  virtual bool cursorPos(int& x, int& y) = 0;

  // Whether cursorPos can ever tell where the pointer is: a compositor's
  // cast tells it only in its metadata cursor mode. Main thread.
  virtual bool tellsPointer() const { return true; }

  // Whether the cursor is to be recorded, told before each recording on
  // the main thread while none runs. A screen whose pictures come with the
  // cursor drawn in or left out by the desktop (a compositor's cast) asks
  // for them so; where the recorder draws it (X11), nothing changes.
  virtual void setCursorRecorded(bool) {}

  // True while copies go through shared memory (MIT-SHM).
  virtual bool usesSharedMemory() const { return false; }

  // True once the connection to the display is gone for good (the server
  // ended, the session logged out): no copy will succeed any more. Safe to
  // call from any thread.
  virtual bool connectionLost() const { return false; }
};

// Copies the rectangle (left, top, width, height) of a picture of
// srcWidth x srcHeight pixels (0x..RRGGBB, rows `srcStride` pixels apart)
// into dst, resized to width x height; pixels beyond the picture are black,
// `invert` inverts every colour. False for an empty or absurdly large
// rectangle.
bool cropPicture(const std::uint32_t* src, int srcWidth, int srcHeight, std::size_t srcStride, int left, int top,
                 int width, int height, bool invert, Image& dst);
// The same into rows of the caller's, `dstStride` pixels apart.
bool cropPicture(const std::uint32_t* src, int srcWidth, int srcHeight, std::size_t srcStride, int left, int top,
                 int width, int height, bool invert, std::uint32_t* dst, std::size_t dstStride);

// A screen whose pictures are pushed to it as a stream delivers them (a
// compositor's frames), instead of being copied from the display on
// request: a copy crops the newest picture. Until the first picture came,
// no copy can be made. One thread pushes; any thread copies.
class PushedScreen final : public IScreen {
public:
  PushedScreen(int width, int height);
  int width() const override { return width_; }
  int height() const override { return height_; }
  int bitsPerPixel() const override { return 32; }
  bool copy(int left, int top, int width, int height, bool invert, Image& dst) override;
  // The cursor the stream last told (its metadata); false when it told
  // none, as where it draws the cursor into its pictures, when at all.
  bool cursor(CursorInfo& out) override;
  // The pointer position the stream last told; false until it told one.
  bool cursorPos(int& x, int& y) override;
  // True once the stream has ended.
  bool connectionLost() const override;
  // A frame is cropped straight into the recording's block, top row first:
  // the one pass over its pixels. The memory is plain, of this process.
  bool copiesInPlace() const override { return true; }
  std::unique_ptr<ScreenMemory> makeMemory(std::size_t bytes) override;
  bool copyInPlace(ScreenMemory& memory, std::size_t offset, int left, int top, int width, int height) override;

  // The stream's thread: the newest picture, width x height pixels
  // (0x..RRGGBB), rows `stridePixels` apart.
  void push(const std::uint32_t* pixels, std::size_t stridePixels);
  void pushCursorPos(int x, int y);
  // The stream's thread: the cursor's position and picture, both new.
  void pushCursor(const CursorInfo& cursor);
  // The stream's thread: no more pictures will come; copies fail from now
  // on, as they do from a display that went away.
  void end();
  // Any thread: pictures pushed so far.
  long picturesPushed() const;

private:
  const int width_, height_;
  std::vector<std::uint32_t> back_;  // the pushing thread's own buffer
  mutable std::mutex m_;             // guards everything below
  std::vector<std::uint32_t> front_;  // the newest picture, empty before the first
  long pushed_ = 0;
  bool ended_ = false;
  bool hasCursor_ = false;
  int cursorX_ = 0, cursorY_ = 0;
  bool hasCursorPicture_ = false;
  CursorInfo cursor_;  // its position is cursorX_, cursorY_
};

// Draws the cursor into an image that holds the screen rectangle whose
// top-left corner is (left, top): the hot spot lands on the pointer, the
// image is blended with its alpha and clipped at the edges.
void drawCursor(Image& img, const CursorInfo& cursor, int left, int top);

// Bytes per row of a DIB: ((width * bitCount + 31) / 32) * 4, in 64 bits.
std::uint64_t dibRowBytes(std::int64_t width, std::uint32_t bitCount);

// Converts an image into DIB pixel rows at bitCount bits per pixel (1, 4, 8,
// 16 as RGB555, 24 or 32): rows in `order` (a DIB's own is bottom row
// first), padded with zeros to dibRowBytes. For 1, 4 and 8 bits `palette`
// receives 2^bitCount RGBQUADs and the pixels are mapped to the nearest
// entry. Returns false for an unsupported bit count (nothing written).
bool imageToDib(const Image& img, std::uint32_t bitCount, std::uint8_t* bits, std::uint8_t* palette,
                RowOrder order = RowOrder::BottomUp);

// The X11 screen of $DISPLAY (MIT-SHM when offered, XGetImage otherwise,
// cursor through XFixes). Null with `error` set when there is no display.
// It has its own connection; X errors on it are results, never an exit.
// The cursor counts as showing when its image has any visible pixel.
std::unique_ptr<IScreen> openX11Screen(std::string* error = nullptr, bool allowShm = true);


// True when the session is Wayland, where an X11 copy of the screen shows
// only XWayland windows. `message` receives the sentence to show.
bool isWaylandSession(std::string* message = nullptr);

}  // namespace lumora::platform
