// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 screen: MIT-SHM grabs into a kept segment or into the caller's
// own segments, XGetImage where shared memory is missing, the cursor through
// XFixes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "platform/screen/screen.h"
#include "platform/screen/x11_error_trap.h"

namespace lumora::platform {

namespace {

constexpr std::int64_t kMaxCopyPixels = std::int64_t{1} << 28;

// How the pixel values of the screen turn into 0xRRGGBB.
struct PixelFormat {
  bool trueColor = true;  // masks (TrueColor, DirectColor) or a colour map
  std::uint32_t mask[3] = {0, 0, 0};
  int shift[3] = {0, 0, 0};
  int bits[3] = {0, 0, 0};
};

// A channel of `bits` bits widened to 8 by repeating its bits, so that
// taking the top bits again gives the value back.
inline std::uint32_t widen(std::uint32_t v, int bits) {
  if (bits <= 0) return 0;
  if (bits >= 8) return (v >> (bits - 8)) & 0xFF;
  std::uint32_t out = 0;
  int have = 0;
  while (have < 8) {
    out = (out << bits) | v;
    have += bits;
  }
  return (out >> (have - 8)) & 0xFF;
}

enum class FastPath { Generic, Rgb888_32, Rgb565_16, Rgb555_16 };

FastPath fastPathFor(const XImage* im, const PixelFormat& f) {
  if (std::endian::native != std::endian::little || im->byte_order != LSBFirst || !f.trueColor) return FastPath::Generic;
  if (im->bits_per_pixel == 32 && f.mask[0] == 0xFF0000 && f.mask[1] == 0xFF00 && f.mask[2] == 0xFF)
    return FastPath::Rgb888_32;
  if (im->bits_per_pixel == 16 && f.mask[0] == 0xF800 && f.mask[1] == 0x07E0 && f.mask[2] == 0x001F)
    return FastPath::Rgb565_16;
  if (im->bits_per_pixel == 16 && f.mask[0] == 0x7C00 && f.mask[1] == 0x03E0 && f.mask[2] == 0x001F)
    return FastPath::Rgb555_16;
  return FastPath::Generic;
}

void convert32(const std::uint32_t* __restrict s, std::uint32_t* __restrict d, int w, std::uint32_t flip) {
  for (int x = 0; x < w; ++x) d[x] = ((s[x] ^ flip) & 0x00FFFFFFu) | 0xFF000000u;
}

void convert565(const std::uint16_t* __restrict s, std::uint32_t* __restrict d, int w, std::uint32_t flip) {
  for (int x = 0; x < w; ++x) {
    const std::uint32_t p = s[x];
    const std::uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
    const std::uint32_t rgb = (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
    d[x] = (rgb ^ flip) | 0xFF000000u;
  }
}

void convert555(const std::uint16_t* __restrict s, std::uint32_t* __restrict d, int w, std::uint32_t flip) {
  for (int x = 0; x < w; ++x) {
    const std::uint32_t p = s[x];
    const std::uint32_t r = (p >> 10) & 0x1F, g = (p >> 5) & 0x1F, b = p & 0x1F;
    const std::uint32_t rgb = (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
    d[x] = (rgb ^ flip) | 0xFF000000u;
  }
}

// Any other layout, one pixel at a time.
inline unsigned long readPixel(const XImage* im, const char* row, int x) {
  const auto* p = reinterpret_cast<const unsigned char*>(row);
  const bool lsb = im->byte_order == LSBFirst;
  switch (im->bits_per_pixel) {
    case 8:
      return p[x];
    case 16: {
      const unsigned char* q = p + 2 * x;
      return lsb ? (q[0] | (q[1] << 8)) : ((q[0] << 8) | q[1]);
    }
    case 24: {
      const unsigned char* q = p + 3 * x;
      return lsb ? (q[0] | (q[1] << 8) | (q[2] << 16)) : ((q[0] << 16) | (q[1] << 8) | q[2]);
    }
    case 32: {
      const unsigned char* q = p + 4 * x;
      return lsb ? (static_cast<unsigned long>(q[0]) | (q[1] << 8) | (q[2] << 16) | (static_cast<unsigned long>(q[3]) << 24))
                 : ((static_cast<unsigned long>(q[0]) << 24) | (q[1] << 16) | (q[2] << 8) | q[3]);
    }
    default:
      return 0;  // handled through XGetPixel by the caller
  }
}

// Copies `w` x `h` pixels from the top-left of `im` into dst at (dx, dy).
void convertImage(XImage* im, int w, int h, const PixelFormat& f, const std::vector<std::uint32_t>& colormap,
                  std::uint32_t flip, Image& dst, int dx, int dy) {
  const FastPath fast = fastPathFor(im, f);
  for (int y = 0; y < h; ++y) {
    const char* row = im->data + static_cast<std::ptrdiff_t>(y) * im->bytes_per_line;
    std::uint32_t* d = dst.row(dy + y) + dx;
    switch (fast) {
      case FastPath::Rgb888_32:
        convert32(reinterpret_cast<const std::uint32_t*>(row), d, w, flip);
        continue;
      case FastPath::Rgb565_16:
        convert565(reinterpret_cast<const std::uint16_t*>(row), d, w, flip);
        continue;
      case FastPath::Rgb555_16:
        convert555(reinterpret_cast<const std::uint16_t*>(row), d, w, flip);
        continue;
      case FastPath::Generic:
        break;
    }
    const bool direct = im->bits_per_pixel == 8 || im->bits_per_pixel == 16 || im->bits_per_pixel == 24 ||
                        im->bits_per_pixel == 32;
    for (int x = 0; x < w; ++x) {
      const unsigned long p = direct ? readPixel(im, row, x) : XGetPixel(im, x, y);
      std::uint32_t rgb;
      if (f.trueColor) {
        rgb = 0;
        for (int c = 0; c < 3; ++c)
          rgb = (rgb << 8) | widen(static_cast<std::uint32_t>((p & f.mask[c]) >> f.shift[c]), f.bits[c]);
      } else {
        rgb = p < colormap.size() ? colormap[p] : 0;
      }
      d[x] = ((rgb ^ flip) & 0x00FFFFFFu) | 0xFF000000u;
    }
  }
}

void fillRect(Image& img, int x0, int y0, int x1, int y1, std::uint32_t v) {
  for (int y = y0; y < y1; ++y) std::fill(img.row(y) + x0, img.row(y) + x1, v);
}

// A new SysV segment of `size` bytes, attached on both sides; false (and
// nothing left over) when either side refuses it, e.g. a server on another
// machine. The caller holds the connection.
bool attachShm(Display* dpy, std::size_t size, XShmSegmentInfo& seg) {
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  seg.shmid = id;
  seg.shmaddr = static_cast<char*>(addr);
  seg.readOnly = False;
  x11::ErrorTrap::take(dpy);
  const Bool sent = XShmAttach(dpy, &seg);
  const x11::ErrorRecord errors = x11::ErrorTrap::sync(dpy);
  // Removed now: it disappears once both sides have detached.
  shmctl(id, IPC_RMID, nullptr);
  if (!sent || errors.count > 0) {
    shmdt(seg.shmaddr);
    seg = {};
    return false;
  }
  return true;
}

// A broken connection takes no more requests (they could wait for ever):
// the segment is then only let go on our side.
void detachShm(Display* dpy, XShmSegmentInfo& seg, bool connectionLost) {
  if (!connectionLost) {
    XShmDetach(dpy, &seg);
    x11::ErrorTrap::sync(dpy);
  }
  shmdt(seg.shmaddr);
  seg = {};
}

// The XImage of a segment, which describes rows in it without owning them.
void dropShmImage(XImage*& im) {
  if (im == nullptr) return;
  im->data = nullptr;  // the segment's memory is not the image's to free
  im->obdata = nullptr;
  XDestroyImage(im);
  im = nullptr;
}

class X11Screen;

// A segment of its own for a caller's frames, attached while it lives.
class SharedBlock final : public ScreenMemory {
public:
  SharedBlock(X11Screen& owner, const XShmSegmentInfo& seg, std::size_t size) : owner_(owner), seg_(seg), size_(size) {}
  ~SharedBlock() override;
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  std::uint8_t* data() const override { return reinterpret_cast<std::uint8_t*>(seg_.shmaddr); }
  std::size_t size() const override { return size_; }

private:
  friend class X11Screen;
  X11Screen& owner_;
  XShmSegmentInfo seg_;
  const std::size_t size_;
  // The last rectangle's image over the segment, kept for the next grab of
  // the same size (the owner's lock guards it).
  XImage* image_ = nullptr;
};

class X11Screen final : public IScreen {
public:
  X11Screen(Display* dpy, bool allowShm) : dpy_(dpy) {
    x11::ErrorTrap::attach(dpy_);
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    width_ = DisplayWidth(dpy_, screen_);
    height_ = DisplayHeight(dpy_, screen_);
    visual_ = DefaultVisual(dpy_, screen_);
    depth_ = DefaultDepth(dpy_, screen_);
    colormap_ = DefaultColormap(dpy_, screen_);

    int count = 0;
    pixmapBpp_ = depth_ <= 8 ? 8 : (depth_ <= 16 ? 16 : 32);
    if (XPixmapFormatValues* formats = XListPixmapFormats(dpy_, &count)) {
      for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth_) pixmapBpp_ = formats[i].bits_per_pixel;
      XFree(formats);
    }

    const int cls = visual_->c_class;
    format_.trueColor = cls == TrueColor || cls == DirectColor;
    if (format_.trueColor) {
      const unsigned long masks[3] = {visual_->red_mask, visual_->green_mask, visual_->blue_mask};
      for (int c = 0; c < 3; ++c) {
        const auto m = static_cast<std::uint32_t>(masks[c]);
        format_.mask[c] = m;
        format_.shift[c] = m ? std::countr_zero(m) : 0;
        format_.bits[c] = std::popcount(m);
      }
    }

    int ev = 0, err = 0;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_ = allowShm && XShmQueryExtension(dpy_) && XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
    xfixes_ = XFixesQueryExtension(dpy_, &ev, &err) && XFixesQueryVersion(dpy_, &major, &minor) && major >= 1;
    x11::ErrorTrap::take(dpy_);
  }

  ~X11Screen() override {
    // A broken connection takes no more requests (they could wait for
    // ever): the segment is only let go on our side.
    const bool lost = x11::ErrorTrap::lost(dpy_);
    releaseShm(lost);
    if (!lost) x11::ErrorTrap::sync(dpy_);
    x11::ErrorTrap::close(dpy_);
  }

  int width() const override { return width_; }
  int height() const override { return height_; }

  void refresh() override {
    if (x11::ErrorTrap::lost(dpy_)) return;
    std::lock_guard<std::mutex> g(m_);
    // The root window has the screen's present size; Xlib's own record of
    // it is only updated by RandR events this connection does not read.
    Window rootRet = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    const Status got = XGetGeometry(dpy_, root_, &rootRet, &x, &y, &w, &h, &border, &depth);
    x11::ErrorTrap::take(dpy_);
    if (!got || w == 0 || h == 0) return;
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
  }

  int bitsPerPixel() const override {
    if (depth_ <= 1) return 1;
    if (depth_ <= 4) return 4;
    if (depth_ <= 8) return 8;
    if (depth_ <= 16) return 16;
    if (depth_ <= 24 && pixmapBpp_ == 24) return 24;
    return 32;
  }

  bool copy(int left, int top, int w, int h, bool invert, Image& dst) override {
    if (w <= 0 || h <= 0 || std::int64_t{w} * h > kMaxCopyPixels) return false;
    // Xlib's path out of a broken connection unlocks the display once too
    // often: a broken connection gets no further request.
    if (x11::ErrorTrap::lost(dpy_)) return false;
    std::lock_guard<std::mutex> g(m_);
    dst.resize(w, h);
    const std::uint32_t flip = invert ? 0x00FFFFFFu : 0u;
    const std::uint32_t outside = 0xFF000000u | flip;  // black, inverted with the rest

    // The part of the rectangle on the screen; the rest is filled.
    const std::int64_t l = left, t = top;
    const int ix0 = static_cast<int>(std::clamp<std::int64_t>(l, 0, width_));
    const int iy0 = static_cast<int>(std::clamp<std::int64_t>(t, 0, height_));
    const int ix1 = static_cast<int>(std::clamp<std::int64_t>(l + w, 0, width_));
    const int iy1 = static_cast<int>(std::clamp<std::int64_t>(t + h, 0, height_));
    if (ix0 >= ix1 || iy0 >= iy1) {
      fillRect(dst, 0, 0, w, h, outside);
      return true;
    }
    const int dx = static_cast<int>(ix0 - l), dy = static_cast<int>(iy0 - t);
    const int iw = ix1 - ix0, ih = iy1 - iy0;
    fillRect(dst, 0, 0, w, dy, outside);
    fillRect(dst, 0, dy + ih, w, h, outside);
    fillRect(dst, 0, dy, dx, dy + ih, outside);
    fillRect(dst, dx + iw, dy, w, dy + ih, outside);

    std::vector<std::uint32_t> noColormap;
    const std::vector<std::uint32_t>& cmap = format_.trueColor ? noColormap : readColormap();

    bool ok = false;
    if (shm_ && !lent_ && prepareShm(iw, ih)) {
      if (XShmGetImage(dpy_, root_, shmImage_, ix0, iy0, AllPlanes)) {
        convertImage(shmImage_, iw, ih, format_, cmap, flip, dst, dx, dy);
        ok = true;
      }
    }
    if (!ok) {
      if (XImage* im = XGetImage(dpy_, root_, ix0, iy0, static_cast<unsigned>(iw), static_cast<unsigned>(ih),
                                 AllPlanes, ZPixmap)) {
        convertImage(im, iw, ih, format_, cmap, flip, dst, dx, dy);
        XDestroyImage(im);
        ok = true;
      }
    }
    x11::ErrorTrap::take(dpy_);
    return ok;
  }

  // Straight from the shared segment when the rectangle lies on the screen
  // and its pixels are already 0xXXRRGGBB: one pass fewer per frame. The
  // segment is lent to `use` with no lock held; while it is lent, other
  // copies go through XGetImage and the segment is neither resized nor
  // released.
  bool withCopy(int left, int top, int w, int h, bool invert, const std::function<void(Image&)>& use) override {
    if (x11::ErrorTrap::lost(dpy_)) return false;
    if (!invert && shm_ && w > 0 && h > 0 && left >= 0 && top >= 0 && std::int64_t{left} + w <= width_ &&
        std::int64_t{top} + h <= height_) {
      std::unique_lock<std::mutex> g(m_);
      if (!lent_ && shm_ && prepareShm(w, h) && fastPathFor(shmImage_, format_) == FastPath::Rgb888_32 &&
          shmImage_->bytes_per_line % 4 == 0) {
        const bool got = XShmGetImage(dpy_, root_, shmImage_, left, top, AllPlanes);
        x11::ErrorTrap::take(dpy_);
        if (got) {
          Image view;
          view.width = w;
          view.height = h;
          view.view = reinterpret_cast<std::uint32_t*>(shmImage_->data);
          view.viewStride = static_cast<std::size_t>(shmImage_->bytes_per_line) / 4;
          lent_ = true;
          g.unlock();
          struct GiveBack {
            X11Screen* self;
            ~GiveBack() {
              std::lock_guard<std::mutex> back(self->m_);
              self->lent_ = false;
            }
          } giveBack{this};
          use(view);
          return true;
        }
      }
    }
    return IScreen::withCopy(left, top, w, h, invert, use);
  }

  bool copiesInPlace() const override {
    return shm_ && std::endian::native == std::endian::little && ImageByteOrder(dpy_) == LSBFirst && pixmapBpp_ == 32 &&
           format_.trueColor && format_.mask[0] == 0xFF0000 && format_.mask[1] == 0xFF00 && format_.mask[2] == 0xFF;
  }

  std::unique_ptr<ScreenMemory> makeMemory(std::size_t bytes) override {
    if (bytes == 0 || !copiesInPlace() || x11::ErrorTrap::lost(dpy_)) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    XShmSegmentInfo seg{};
    // A refusal here leaves the screen's own segment as it was: the caller
    // takes plain memory for this block.
    if (!attachShm(dpy_, bytes, seg)) return nullptr;
    auto block = std::make_unique<SharedBlock>(*this, seg, bytes);
    writeOnce(*block);
    return block;
  }

  // The server writes a new segment through once, from the screen's top
  // left: its first writes into new memory (tens of milliseconds for a
  // full-HD frame on a virtual machine) are paid where the block is made,
  // not by the first frame that lands in it. The caller holds the lock and
  // has seen that the screen copies in place (32-bit pixels).
  void writeOnce(SharedBlock& block) {
    const int width = width_, height = height_;
    if (width <= 0 || height <= 0) return;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t rows = std::min(block.size_ / rowBytes, static_cast<std::size_t>(height));
    const auto w = static_cast<unsigned>(rows > 0 ? static_cast<std::size_t>(width) : block.size_ / 4);
    const auto h = static_cast<unsigned>(rows > 0 ? rows : 1);
    if (w == 0) return;
    XImage* im = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, block.seg_.shmaddr,
                                 &block.seg_, w, h);
    if (im == nullptr) return;
    if (static_cast<std::size_t>(im->bytes_per_line) * h <= block.size_) XShmGetImage(dpy_, root_, im, 0, 0, AllPlanes);
    dropShmImage(im);
    x11::ErrorTrap::take(dpy_);
  }

  // The server writes the rows straight into the caller's segment: no pass
  // over the pixels on this side.
  bool copyInPlace(ScreenMemory& memory, std::size_t offset, int left, int top, int w, int h) override {
    auto* block = dynamic_cast<SharedBlock*>(&memory);
    if (block == nullptr || &block->owner_ != this) return false;
    if (w <= 0 || h <= 0 || left < 0 || top < 0 || std::int64_t{left} + w > width_ || std::int64_t{top} + h > height_) {
      return false;
    }
    if (x11::ErrorTrap::lost(dpy_)) return false;
    std::lock_guard<std::mutex> g(m_);
    XImage*& im = block->image_;
    if (im == nullptr || im->width != w || im->height != h) {
      dropShmImage(im);
      im = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &block->seg_,
                           static_cast<unsigned>(w), static_cast<unsigned>(h));
      if (im == nullptr) return false;
    }
    const auto rowBytes = static_cast<std::size_t>(w) * 4;
    if (fastPathFor(im, format_) != FastPath::Rgb888_32 || static_cast<std::size_t>(im->bytes_per_line) != rowBytes ||
        offset > block->size_ || rowBytes * static_cast<std::size_t>(h) > block->size_ - offset) {
      return false;
    }
    im->data = block->seg_.shmaddr + offset;
    const bool got = XShmGetImage(dpy_, root_, im, left, top, AllPlanes);
    x11::ErrorTrap::take(dpy_);
    return got;
  }

  bool connectionLost() const override { return x11::ErrorTrap::lost(dpy_); }

  bool cursor(CursorInfo& out) override {
    std::lock_guard<std::mutex> g(m_);
    if (!xfixes_ || x11::ErrorTrap::lost(dpy_)) return false;
    XFixesCursorImage* ci = XFixesGetCursorImage(dpy_);
    x11::ErrorTrap::take(dpy_);
    if (ci == nullptr) return false;
    out.x = ci->x;
    out.y = ci->y;
    out.xhot = ci->xhot;
    out.yhot = ci->yhot;
    out.width = ci->width;
    out.height = ci->height;
    const std::size_t n = static_cast<std::size_t>(ci->width) * ci->height;
    out.argb.resize(n);
    bool anyPixel = false;
    for (std::size_t i = 0; i < n; ++i) {
      // XFixes hands 32-bit ARGB values in longs.
      out.argb[i] = static_cast<std::uint32_t>(ci->pixels[i]);
      anyPixel = anyPixel || out.argb[i] != 0;
    }
    // An empty (fully transparent) cursor image is a hidden cursor.
    out.showing = anyPixel;
    XFree(ci);
    return true;
  }

  bool cursorPos(int& x, int& y) override {
    std::lock_guard<std::mutex> g(m_);
    if (x11::ErrorTrap::lost(dpy_)) return false;
    Window rootRet = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    const Bool same = XQueryPointer(dpy_, root_, &rootRet, &child, &rx, &ry, &wx, &wy, &mask);
    x11::ErrorTrap::take(dpy_);
    if (!same) return false;
    x = rx;
    y = ry;
    return true;
  }

  bool usesSharedMemory() const override { return shm_; }

private:
  friend class SharedBlock;
  void release(SharedBlock& block) {
    const bool lost = x11::ErrorTrap::lost(dpy_);
    std::lock_guard<std::mutex> g(m_);
    dropShmImage(block.image_);
    detachShm(dpy_, block.seg_, lost);
  }

  // A shared-memory image of w x h over the kept segment, which grows when
  // it is too small. False (and shared memory off for good) when the server
  // cannot attach it, e.g. over a network.
  bool prepareShm(int w, int h) {
    if (shmImage_ != nullptr && shmImage_->width == w && shmImage_->height == h) return true;
    XImage* im = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &seg_,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (im == nullptr) {
      disableShm();
      return false;
    }
    const std::size_t need = static_cast<std::size_t>(im->bytes_per_line) * static_cast<std::size_t>(h);
    if (need > segBytes_) {
      im->obdata = nullptr;
      XDestroyImage(im);
      dropImage();
      detachSegment();
      if (!attachSegment(need)) {
        disableShm();
        return false;
      }
      im = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &seg_,
                           static_cast<unsigned>(w), static_cast<unsigned>(h));
      if (im == nullptr) {
        disableShm();
        return false;
      }
    }
    im->data = seg_.shmaddr;
    dropImage();
    shmImage_ = im;
    return true;
  }

  bool attachSegment(std::size_t bytes) {
    // Room for a little growth, so that nearby sizes reuse the segment.
    const std::size_t size = bytes + bytes / 8;
    if (!attachShm(dpy_, size, seg_)) return false;
    segBytes_ = size;
    return true;
  }

  void detachSegment(bool connectionLost = false) {
    if (segBytes_ == 0) return;
    detachShm(dpy_, seg_, connectionLost);
    segBytes_ = 0;
  }

  void dropImage() { dropShmImage(shmImage_); }

  void releaseShm(bool connectionLost = false) {
    dropImage();
    detachSegment(connectionLost);
  }

  void disableShm() {
    releaseShm();
    shm_ = false;
  }

  // The colour map of a palette visual, as 0xRRGGBB per pixel value.
  const std::vector<std::uint32_t>& readColormap() {
    const int entries = std::clamp(visual_->map_entries, 1, 4096);
    std::vector<XColor> colors(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) colors[i].pixel = static_cast<unsigned long>(i);
    XQueryColors(dpy_, colormap_, colors.data(), entries);
    x11::ErrorTrap::take(dpy_);
    cmap_.resize(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i)
      cmap_[i] = (static_cast<std::uint32_t>(colors[i].red >> 8) << 16) |
                 (static_cast<std::uint32_t>(colors[i].green >> 8) << 8) | (colors[i].blue >> 8);
    return cmap_;
  }

  Display* dpy_;
  int screen_ = 0;
  Window root_ = 0;
  // Written by the constructor and refresh() (under m_); read by any thread.
  std::atomic<int> width_{0}, height_{0};
  Visual* visual_ = nullptr;
  int depth_ = 0;
  int pixmapBpp_ = 32;
  Colormap colormap_ = 0;
  PixelFormat format_;
  std::atomic<bool> shm_{false};
  bool xfixes_ = false;

  std::mutex m_;  // one request at a time on the connection; guards the segment
  bool lent_ = false;  // the segment is lent to a withCopy caller (under m_)
  XShmSegmentInfo seg_{};
  std::size_t segBytes_ = 0;
  XImage* shmImage_ = nullptr;
  std::vector<std::uint32_t> cmap_;
};

SharedBlock::~SharedBlock() { owner_.release(*this); }

}  // namespace

std::unique_ptr<IScreen> openX11Screen(std::string* error, bool allowShm) {
  const char* name = XDisplayName(nullptr);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    if (error != nullptr) *error = std::string("cannot open X display \"") + (name ? name : "") + "\"";
    return nullptr;
  }
  return std::make_unique<X11Screen>(dpy, allowShm);
}

}  // namespace lumora::platform
