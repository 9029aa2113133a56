// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 screen on private Xvfb servers at depths 24, 16 and 8, with and
// without MIT-SHM: a window of known colours comes back right, rectangles
// beyond the screen are safe, the cursor is read through XFixes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen/screen.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using lumora::platform::CursorInfo;
using lumora::platform::Image;
using lumora::platform::IScreen;
using lumora::testing::PrivateXvfb;

namespace {

// Servers, test window and expected picture all share this size, so window coordinates equal
// screen coordinates.
constexpr int kW = 320, kH = 240;

// One setup to run the whole suite under. The two flags are separate because the extension can be
// missing at the server or be turned down by the caller, and both must end in ordinary copies.
struct Config {
  const char* name;
  int depth;
  bool serverShm;  // the server offers MIT-SHM
  bool allowShm;   // the screen may use it
};

const Config kConfigs[] = {
    {"Depth24Shm", 24, true, true},      {"Depth24NoShmExtension", 24, false, true},
    {"Depth24ShmRefused", 24, true, false}, {"Depth16Shm", 16, true, true},
    {"Depth16NoShmExtension", 16, false, true}, {"Depth8Shm", 8, true, true},
};

// One server per kind of setup, kept for the whole run.
PrivateXvfb& serverFor(const Config& c) {
  static std::map<std::string, std::unique_ptr<PrivateXvfb>> servers;
  // allowShm is not part of the key because it concerns only the screen object. Depth24Shm and
  // Depth24ShmRefused therefore share a server, and the six setups need five.
  const std::string key = std::to_string(c.depth) + (c.serverShm ? "shm" : "noshm");
  auto& s = servers[key];
  if (!s) {
    s = std::make_unique<PrivateXvfb>(std::to_string(kW) + "x" + std::to_string(kH) + "x" + std::to_string(c.depth),
                                      c.serverShm ? "" : "-extension MIT-SHM");
  }
  // Set on every call, also for a server that already runs, since the screen and the window opened
  // next connect to whatever DISPLAY names.
  setenv("DISPLAY", s->display().c_str(), 1);
  return *s;
}

// Polls every 5 ms, and asks once more after the deadline so that a result arriving during the
// last sleep still counts.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// A window over the whole screen, painted with rectangles of known colours
// through a connection of the test's own.
class ColourWindow {
public:
  // On a failed connection the constructor stops early and leaves ok() false; the other methods
  // may be used only once ok() is true.
  ColourWindow() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    const int scr = DefaultScreen(dpy_);
    visual_ = DefaultVisual(dpy_, scr);
    XSetWindowAttributes a{};
    // Keeps a window manager from moving or framing the window, which must cover the screen
    // exactly.
    a.override_redirect = True;
    a.background_pixel = BlackPixel(dpy_, scr);
    win_ = XCreateWindow(dpy_, RootWindow(dpy_, scr), 0, 0, kW, kH, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &a);
    // Must come before the mapping, or the MapNotify event waited for below would not be sent to
    // this client.
    XSelectInput(dpy_, win_, StructureNotifyMask);
    gc_ = XCreateGC(dpy_, win_, 0, nullptr);
    XMapRaised(dpy_, win_);
    XFlush(dpy_);
    XEvent ev;
    // Drawing into a window that is not yet mapped is lost, so painting has to wait for this
    // event.
    mapped_ = waitUntil([&] { return XCheckTypedWindowEvent(dpy_, win_, MapNotify, &ev) == True; });
    expected_.resize(kW, kH);
    // Starts as opaque black, the same as the window's background.
    std::fill(expected_.pixels.begin(), expected_.pixels.end(), 0xFF000000u);
  }
  ~ColourWindow() {
    // Without a connection there is nothing to free. Otherwise the server objects go first, as
    // freeing them needs the open connection.
    if (!dpy_) return;
    if (blank_) XFreeCursor(dpy_, blank_);
    XFreeGC(dpy_, gc_);
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr && mapped_; }
  Display* display() const { return dpy_; }

  // Paints the rectangle with the colour nearest to rgb; returns the colour
  // the screen really holds, and the pixel value in `pixel`.
  std::uint32_t fill(int x, int y, int w, int h, std::uint32_t rgb, unsigned long* pixel = nullptr) {
    std::uint32_t actual = 0;
    // The expected picture records the colour the server can really show, not the one asked for;
    // at 16 and 8 bits the two can differ. The rectangle must lie inside the window, since the
    // writes to expected_ are not clipped.
    const unsigned long p = pixelFor(rgb, actual);
    XSetForeground(dpy_, gc_, p);
    XFillRectangle(dpy_, win_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // Returns only after the server has handled the drawing, so a copy made later over another
    // connection can see it.
    XSync(dpy_, False);
    for (int yy = y; yy < y + h; ++yy)
      for (int xx = x; xx < x + w; ++xx) expected_.row(yy)[xx] = 0xFF000000u | actual;
    if (pixel) *pixel = p;
    return actual;
  }

  // What a copy of the rectangle must hold (black beyond the screen).
  Image expected(int left, int top, int w, int h, bool invert) const {
    // Builds the wanted result from the recorded picture without asking the server. It only reads,
    // so several threads may call it as long as none of them paints.
    Image img;
    img.resize(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int sx = left + x, sy = top + y;
        std::uint32_t p = (sx >= 0 && sy >= 0 && sx < kW && sy < kH) ? expected_.row(sy)[sx] : 0xFF000000u;
        // Applied after the black for outside pixels is chosen, so an inverted copy is white
        // beyond the edge. The alpha byte stays 0xFF.
        if (invert) p ^= 0x00FFFFFFu;
        img.row(y)[x] = p;
      }
    return img;
  }

  void warpPointer(int x, int y) {
    // With the root window as destination the position is absolute on the screen.
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
  }

  // Gives the window an invisible cursor.
  void hideCursor() {
    static const char bits[1] = {0};
    // The same all-zero bitmap serves as shape and mask, and a clear mask bit draws nothing. The
    // pixmap can be freed as soon as the cursor exists; the cursor itself is kept for the
    // destructor.
    Pixmap pm = XCreateBitmapFromData(dpy_, win_, bits, 1, 1);
    XColor black{};
    blank_ = XCreatePixmapCursor(dpy_, pm, pm, &black, &black, 0, 0);
    XFreePixmap(dpy_, pm);
    XDefineCursor(dpy_, win_, blank_);
    XSync(dpy_, False);
  }

private:
  // Gives the server's pixel value for rgb and, in actual, the 8-bit colour that value stands for.
  // With TrueColor both are worked out from the channel masks; any other visual has to ask the
  // colour map.
  unsigned long pixelFor(std::uint32_t rgb, std::uint32_t& actual) {
    if (visual_->c_class == TrueColor) {
      const unsigned long masks[3] = {visual_->red_mask, visual_->green_mask, visual_->blue_mask};
      unsigned long p = 0;
      actual = 0;
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t v8 = (rgb >> (16 - 8 * c)) & 0xFF;
        // The lowest set bit of the mask gives the channel's position and the number of set bits
        // its width: mask 0xF800 gives shift 11 and 5 bits.
        const int shift = __builtin_ctzl(masks[c]);
        const int bits = __builtin_popcountl(masks[c]);
        // Low bits are cut off, not rounded: 0xC0 in a 5-bit channel becomes 11000 in binary.
        const std::uint32_t v = v8 >> (8 - bits);
        p |= static_cast<unsigned long>(v) << shift;
        // The value widened back by repeating its bits.
        std::uint32_t wide = 0;
        // Repeats the value until at least 16 bits are filled, and the next line takes the top
        // eight. Five bits need four rounds and make 20 bits, so the shift is 12: 11000 repeated
        // starts with 11000110, and 0xC0 comes back as 0xC6. Eight bits need two rounds and come
        // back unchanged.
        for (int have = 0; have < 16; have += bits) wide = (wide << bits) | v;
        actual |= ((wide >> (16 - 8 + (bits * ((16 + bits - 1) / bits) - 16))) & 0xFF) << (16 - 8 * c);
      }
      return p;
    }
    XColor c{};
    // X colours have 16 bits per channel. Multiplying by 257 repeats the byte, so 0x40 becomes
    // 0x4040 and 0xFF becomes the full 0xFFFF.
    c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    // The server writes the colour it really allocated back into c, along with the pixel value, so
    // actual must be taken from c after this call.
    XAllocColor(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &c);
    actual = (static_cast<std::uint32_t>(c.red >> 8) << 16) | (static_cast<std::uint32_t>(c.green >> 8) << 8) |
             (c.blue >> 8);
    return c.pixel;
  }

  Display* dpy_ = nullptr;
  Visual* visual_ = nullptr;
  Window win_ = 0;
  GC gc_ = nullptr;
  Cursor blank_ = 0;
  bool mapped_ = false;
  Image expected_;
};

::testing::AssertionResult sameImage(const Image& got, const Image& want) {
  // Sizes are compared first so that the loops below stay inside both images. The pixel comparison
  // covers all 32 bits, alpha included, and reports the first difference only.
  if (got.width != want.width || got.height != want.height)
    return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height << ", want " << want.width
                                         << "x" << want.height;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      if (got.row(y)[x] != want.row(y)[x])
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << std::hex << got.row(y)[x]
                                             << ", want " << want.row(y)[x];
  return ::testing::AssertionSuccess();
}

// Runs each test under every setup, with the screen under test and the painting window on separate
// connections to the same server.
class X11Screen : public ::testing::TestWithParam<Config> {
protected:
  void SetUp() override {
    // Has to come first, because it points DISPLAY at the right server for the two connections
    // opened below.
    PrivateXvfb& server = serverFor(GetParam());
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    std::string error;
    screen_ = lumora::platform::openX11Screen(&error, GetParam().allowShm);
    ASSERT_TRUE(screen_) << error;
    window_ = std::make_unique<ColourWindow>();
    ASSERT_TRUE(window_->ok());
    window_->fill(0, 0, kW, kH, 0x204060);
    window_->fill(40, 30, 100, 60, 0xFF0000);
    window_->fill(150, 30, 100, 60, 0x00FF00);
    window_->fill(40, 120, 100, 60, 0x0000FF);
    window_->fill(150, 120, 100, 60, 0xFFFFFF);
    // One-pixel lines along the right and bottom edges make a copy that is off by one there show
    // up.
    window_->fill(kW - 1, 0, 1, kH, 0xC08040);  // the last column
    window_->fill(0, kH - 1, kW, 1, 0x808080);  // the last row
    // Wait until the screen shows it.
    Image img;
    // Tests start from a picture known to be complete. If it does not come in time, the failure
    // message names the first wrong pixel.
    ASSERT_TRUE(waitUntil([&] {
      return screen_->copy(0, 0, kW, kH, false, img) && sameImage(img, window_->expected(0, 0, kW, kH, false));
    })) << sameImage(img, window_->expected(0, 0, kW, kH, false)).message();
  }
  void TearDown() override {
    window_.reset();
    screen_.reset();
  }

  std::unique_ptr<IScreen> screen_;
  std::unique_ptr<ColourWindow> window_;
};

}  // namespace

TEST_P(X11Screen, SizeAndBitsPerPixel) {
  EXPECT_EQ(screen_->width(), kW);
  EXPECT_EQ(screen_->height(), kH);
  const int want = GetParam().depth == 24 ? 32 : GetParam().depth;  // depth 24 has 32-bit pixels
  EXPECT_EQ(screen_->bitsPerPixel(), want);
  // Shared memory is used only when the server offers it and the caller allows it.
  EXPECT_EQ(screen_->usesSharedMemory(), GetParam().serverShm && GetParam().allowShm);
}

TEST_P(X11Screen, RectanglesComeBackRightPlainAndInverted) {
  struct Rect { int l, t, w, h; };
  const Rect rects[] = {
      {0, 0, kW, kH},       {35, 25, 110, 70},   {1, 1, 1, 1},       {139, 89, 13, 33},   {0, 0, 3, 2},
      {250, 200, 100, 100}, {-20, -10, 60, 40},  {-100, -100, 50, 50}, {kW - 10, 0, 20, kH}, {5, kH - 2, 7, 9},
      {-5, -5, kW + 10, kH + 10}, {100000, 5, 10, 10}, {-2147483647, -2147483647, 4, 4},
  };
  Image img;
  // The rectangles lie inside, across each edge and wholly outside. {139, 89, 13, 33} covers x 139
  // to 151 and y 89 to 121, so it touches a corner of all four coloured blocks. Widths such as 3
  // and 13 give rows that need padding at 8 and 16 bits, and the last entry sits near the lowest
  // int, where careless arithmetic would overflow.
  for (const Rect& r : rects) {
    for (bool invert : {false, true}) {
      SCOPED_TRACE(::testing::Message() << r.l << "," << r.t << " " << r.w << "x" << r.h << (invert ? " inverted" : ""));
      ASSERT_TRUE(screen_->copy(r.l, r.t, r.w, r.h, invert, img));
      EXPECT_TRUE(sameImage(img, window_->expected(r.l, r.t, r.w, r.h, invert)));
    }
  }
  EXPECT_FALSE(screen_->copy(0, 0, 0, 10, false, img));
  EXPECT_FALSE(screen_->copy(0, 0, 10, -1, false, img));
  // The connection is still good after all of that.
  ASSERT_TRUE(screen_->copy(40, 30, 2, 2, false, img));
  EXPECT_TRUE(sameImage(img, window_->expected(40, 30, 2, 2, false)));
  // None of the rectangles above may have made the screen give up shared memory for good.
  EXPECT_EQ(screen_->usesSharedMemory(), GetParam().serverShm && GetParam().allowShm);
}

TEST_P(X11Screen, PackedDibAtTheScreenDepth) {
  // Colours painted through their pixel values come back in the DIB as the
  // same channel bits (at 16 bits as RGB555).
  const std::uint32_t colours[] = {0x84C208, 0x18E7A5, 0xF80C40};
  const int bpp = screen_->bitsPerPixel();
  for (std::uint32_t rgb : colours) {
    unsigned long pixel = 0;
    const std::uint32_t actual = window_->fill(10, 200, 3, 2, rgb, &pixel);
    Image img;
    // The drawing and the copy use different connections, so the new colour is waited for. The
    // block has a single colour, so its first pixel is enough, and the row order of the DIB does
    // not matter below.
    ASSERT_TRUE(waitUntil([&] { return screen_->copy(10, 200, 3, 2, false, img) && img.row(0)[0] == (0xFF000000u | actual); }));
    // Two rows, filled with 0xAA beforehand so that bytes left unwritten do not pass for zeros.
    std::vector<std::uint8_t> bits(lumora::platform::dibRowBytes(3, static_cast<std::uint32_t>(bpp)) * 2, 0xAA);
    // Four bytes for each palette entry: 4 << 8 = 1024 bytes for the 256 entries at 8 bits. Deeper
    // formats have no palette and pass null.
    std::vector<std::uint8_t> palette(bpp <= 8 ? (4u << bpp) : 0);
    ASSERT_TRUE(lumora::platform::imageToDib(img, static_cast<std::uint32_t>(bpp), bits.data(),
                                             palette.empty() ? nullptr : palette.data()));
    if (bpp == 16) {
      // Splits the RGB565 pixel; green loses its lowest bit to fit RGB555. For 0x84C208 the parts
      // are 16, 48 and 1, which gives (16 << 10) | (24 << 5) | 1 = 0x4301.
      const unsigned r5 = (pixel >> 11) & 31, g6 = (pixel >> 5) & 63, b5 = pixel & 31;
      const unsigned want = (r5 << 10) | ((g6 >> 1) << 5) | b5;
      EXPECT_EQ(bits[0] | (bits[1] << 8), static_cast<int>(want)) << std::hex << rgb;
      // Three 16-bit pixels take six bytes, and DIB rows are padded to a multiple of four, so
      // bytes 6 and 7 are padding and must be zero.
      EXPECT_EQ(bits[6], 0);  // row padding
      EXPECT_EQ(bits[7], 0);
    } else if (bpp == 32) {
      // Bytes are stored as blue, green, red and a zero; the image's 0xFF alpha is not carried
      // over.
      EXPECT_EQ(bits[0], pixel & 0xFF);
      EXPECT_EQ(bits[1], (pixel >> 8) & 0xFF);
      EXPECT_EQ(bits[2], (pixel >> 16) & 0xFF);
      EXPECT_EQ(bits[3], 0);
    } else if (bpp == 8) {
      // The palette entry chosen is the nearest to what the screen shows.
      const int i = bits[0];
      // Palette entries are stored blue first. They need not hold the exact colour, so each
      // channel may be off by up to 26.
      const int r = palette[4 * i + 2], g = palette[4 * i + 1], b = palette[4 * i];
      EXPECT_NEAR(r, static_cast<int>((actual >> 16) & 0xFF), 26);
      EXPECT_NEAR(g, static_cast<int>((actual >> 8) & 0xFF), 26);
      EXPECT_NEAR(b, static_cast<int>(actual & 0xFF), 26);
    }
  }
}

// Both threads use one screen object, each with an Image of its own, so a copy that mixed up
// shared buffers would bring back pixels of the other thread's rectangle.
TEST_P(X11Screen, TwoThreadsCopyAtOnce) {
  std::atomic<int> bad{0};
  auto worker = [&](int seed) {
    Image img;
    for (int i = 0; i < 60; ++i) {
      // Steps through varied rectangles that can start up to 20 pixels left of the screen or 10
      // above it and run past the far edges. Seed 1 at i = 0 gives left 17, top 1 and size 2x2.
      // Odd rounds are inverted.
      const int l = (seed * 37 + i * 13) % kW - 20, t = (seed * 11 + i * 7) % kH - 10;
      const int w = 1 + (i * 29 + seed) % 150, h = 1 + (i * 17 + seed) % 100;
      if (!screen_->copy(l, t, w, h, (i & 1) != 0, img) || !sameImage(img, window_->expected(l, t, w, h, (i & 1) != 0)))
        ++bad;
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
}

// Memory the screen did not make.
class PlainMemory final : public lumora::platform::ScreenMemory {
public:
  explicit PlainMemory(std::size_t size) : bytes_(size) {}
  // The interface hands out writable bytes from a const method, hence the cast; the vector itself
  // is not const.
  std::uint8_t* data() const override { return const_cast<std::uint8_t*>(bytes_.data()); }
  std::size_t size() const override { return bytes_.size(); }

private:
  std::vector<std::uint8_t> bytes_;
};

TEST_P(X11Screen, CopiesInPlaceOnlyWhereTheServerWritesTheFrameAsItIs) {
  // Only 32-bit 0x..RRGGBB pixels over MIT-SHM are written into the
  // caller's segment; every other setup gives no memory for it.
  const bool inPlace = GetParam().depth == 24 && GetParam().serverShm && GetParam().allowShm;
  EXPECT_EQ(screen_->copiesInPlace(), inPlace);
  const std::size_t offset = 64;  // where a frame's pixels start in a block
  const std::size_t bytes = offset + std::size_t{kW} * kH * 4;
  std::unique_ptr<lumora::platform::ScreenMemory> memory = screen_->makeMemory(bytes);
  PlainMemory plain(bytes);
  // Refused in every setup: memory that did not come from makeMemory() cannot be written by the
  // server, even if it is large enough.
  EXPECT_FALSE(screen_->copyInPlace(plain, offset, 0, 0, kW, kH));
  if (!inPlace) {
    EXPECT_EQ(memory, nullptr);
    return;
  }
  ASSERT_NE(memory, nullptr);
  ASSERT_GE(memory->size(), bytes);
  std::unique_ptr<lumora::platform::ScreenMemory> second = screen_->makeMemory(bytes);
  ASSERT_NE(second, nullptr);
  // Two live blocks must not share storage, or one frame would overwrite the other.
  ASSERT_NE(second->data(), memory->data());

  struct Rect {
    int l, t, w, h;
  };
  const Rect rects[] = {{0, 0, kW, kH}, {35, 25, 110, 70}, {kW - 1, kH - 1, 1, 1}, {139, 89, 13, 33}};
  for (lumora::platform::ScreenMemory* m : {memory.get(), second.get()}) {
    for (const Rect& r : rects) {
      SCOPED_TRACE(::testing::Message() << r.l << "," << r.t << " " << r.w << "x" << r.h);
      // Old contents are wiped so that pixels from the previous rectangle cannot pass for new
      // ones.
      std::memset(m->data(), 0xAA, m->size());
      ASSERT_TRUE(screen_->copyInPlace(*m, offset, r.l, r.t, r.w, r.h));
      // Top row first, rows width * 4 bytes apart, the bytes before untouched.
      Image got;
      got.width = r.w;
      got.height = r.h;
      // Lets the image read the block directly, without a copy. The stride is counted in pixels,
      // so r.w here means rows r.w * 4 bytes apart.
      got.view = reinterpret_cast<std::uint32_t*>(m->data() + offset);
      got.viewStride = static_cast<std::size_t>(r.w);
      Image opaque;
      opaque.resize(r.w, r.h);
      // The fourth byte of a 32-bit X pixel carries no colour and need not be 0xFF, so it is set
      // before comparing with the opaque picture.
      for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) opaque.row(y)[x] = got.row(y)[x] | 0xFF000000u;
      EXPECT_TRUE(sameImage(opaque, window_->expected(r.l, r.t, r.w, r.h, false)));
      // The byte just before the frame must still hold the fill value.
      EXPECT_EQ(m->data()[offset - 1], 0xAA);
    }
  }
  // Rectangles partly off the screen, or not fitting in the memory, are
  // left to copy().
  const Rect refused[] = {{-1, 0, 10, 10}, {0, -1, 10, 10}, {kW - 5, 0, 10, 10}, {0, kH - 5, 10, 10}, {0, 0, 0, 5}};
  for (const Rect& r : refused) EXPECT_FALSE(screen_->copyInPlace(*memory, offset, r.l, r.t, r.w, r.h));
  // The full frame ends exactly at the requested size, 64 + 320 * 240 * 4 = 307264 bytes, so
  // starting four bytes later runs past it.
  EXPECT_FALSE(screen_->copyInPlace(*memory, offset + 4, 0, 0, kW, kH));
  // An offset beyond the end needs its own check: size minus offset would wrap round to a huge
  // unsigned number and seem to leave room.
  EXPECT_FALSE(screen_->copyInPlace(*memory, memory->size() + 4, 0, 0, 1, 1));
  // Another screen's segment is not this one's to write into.
  std::string error;
  // DISPLAY still names the same server, so only the owner of the segment differs.
  std::unique_ptr<IScreen> other = lumora::platform::openX11Screen(&error, true);
  ASSERT_TRUE(other) << error;
  EXPECT_FALSE(other->copyInPlace(*memory, offset, 0, 0, 8, 8));
  // Segments let go before the screen leave its own copies working.
  memory.reset();
  second.reset();
  Image img;
  ASSERT_TRUE(screen_->copy(40, 30, 2, 2, false, img));
  EXPECT_TRUE(sameImage(img, window_->expected(40, 30, 2, 2, false)));
}

TEST_P(X11Screen, CursorThroughXFixes) {
  window_->warpPointer(100, 80);
  int x = -1, y = -1;
  // The pointer was moved over another connection, so its new position is polled for.
  ASSERT_TRUE(waitUntil([&] { return screen_->cursorPos(x, y) && x == 100 && y == 80; }));
  CursorInfo c;
  ASSERT_TRUE(screen_->cursor(c));
  EXPECT_EQ(c.x, 100);
  EXPECT_EQ(c.y, 80);
  EXPECT_TRUE(c.showing);  // the server's default cursor
  ASSERT_GT(c.width, 0);
  ASSERT_GT(c.height, 0);
  EXPECT_EQ(c.argb.size(), static_cast<std::size_t>(c.width) * c.height);
  // The hot spot has to lie inside the cursor image, as drawing subtracts it from the pointer
  // position.
  EXPECT_GE(c.xhot, 0);
  EXPECT_LT(c.xhot, c.width);
  EXPECT_GE(c.yhot, 0);
  EXPECT_LT(c.yhot, c.height);

  // Drawn into a copy, it changes the pixels under the pointer only.
  Image img;
  ASSERT_TRUE(screen_->copy(60, 40, 80, 80, false, img));
  const Image before = img;
  // The last two arguments give the screen position of the image's top-left corner, the same as in
  // the copy above, so the pointer at (100, 80) falls on image pixel (40, 40).
  lumora::platform::drawCursor(img, c, 60, 40);
  EXPECT_FALSE(sameImage(img, before));
  for (int yy = 0; yy < img.height; ++yy)
    for (int xx = 0; xx < img.width; ++xx) {
      // Turns an image pixel into a cursor pixel: add the copy's origin, then subtract the
      // cursor's top-left corner, which is the pointer position less the hot spot. Pixels outside
      // the cursor image must be unchanged; those inside may be transparent, so they are not
      // checked one by one.
      const int cx = xx + 60 - (c.x - c.xhot), cy = yy + 40 - (c.y - c.yhot);
      if (cx < 0 || cy < 0 || cx >= c.width || cy >= c.height) {
        ASSERT_EQ(img.row(yy)[xx], before.row(yy)[xx]);
      }
    }

  // An invisible cursor does not show.
  window_->hideCursor();
  // Reading the cursor still succeeds; it is reported as not showing because its image has no
  // visible pixel.
  ASSERT_TRUE(waitUntil([&] { return screen_->cursor(c) && !c.showing; }));
}

// Uses the setup's name as the test suffix. Names must be unique and hold only letters, digits and
// underscores, or the test library rejects them.
INSTANTIATE_TEST_SUITE_P(Setups, X11Screen, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

TEST(X11ScreenOpen, FailsPlainlyWithoutADisplay) {
  const char* old = getenv("DISPLAY");
  const std::string saved = old ? old : "";
  setenv("DISPLAY", ":9999", 1);
  std::string error;
  EXPECT_EQ(lumora::platform::openX11Screen(&error), nullptr);
  EXPECT_NE(error.find(":9999"), std::string::npos) << error;
  // Reached even after a failed check, since the checks above do not end the test. A variable that
  // was unset is removed again, not left empty.
  if (old) setenv("DISPLAY", saved.c_str(), 1); else unsetenv("DISPLAY");
}
