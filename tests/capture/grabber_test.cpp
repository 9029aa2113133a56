// SPDX-License-Identifier: GPL-3.0-or-later
// Frames from the virtual screen: the packed DIB, the colour filter, the
// cursor, the preview bitmap.
#include <gtest/gtest.h>

#include <cstring>

#include "capture/camera.h"
#include "capture/computations.h"
#include "capture/frame_pipeline.h"
#include "fakes.h"
#include "platform/system/system.h"

using namespace lumora::capture;
using lumora::testing::FakeDesktop;
namespace vfw = lumora::vfw;
namespace platform = lumora::platform;

namespace {

// Grabs rectangles from a fake desktop's virtual screen through a TScreenCamera and checks the
// bytes that come back: a 40-byte header, a colour table at low depths, then the pixel rows. A
// test first builds the desktop, then a camera from its services, so the camera is destroyed
// before the desktop. Frames from BitmapToDib and GrabFrame belong to the test, which hands them
// to FreeFrame, while GrabFrameInto fills a block the test took from a pool. GrabPreview returns a
// bitmap the test does not free.
vfw::BITMAPINFOHEADER header(const std::uint8_t* f) {
  vfw::BITMAPINFOHEADER h;
  // Copying the bytes out avoids reading a struct through a byte pointer that may not be aligned
  // for it.
  std::memcpy(&h, f, sizeof h);
  return h;
}

// The 32-bit pixel at (x, y) of a frame (rows stored bottom-up).
std::uint32_t pixel32(const std::uint8_t* f, int x, int y) {
  const auto h = header(f);
  // Works only for 32-bit frames with a positive height and no colour table. In an 8 x 8 frame the
  // top row, y = 0, is stored last, at 40 + 7 * 32 = 264.
  const std::uint8_t* row = f + 40 + static_cast<std::size_t>(h.biHeight - 1 - y) * h.biWidth * 4;
  std::uint32_t v;
  std::memcpy(&v, row + x * 4, 4);
  // The fourth byte is dropped, so expectations name the colour alone.
  return v & 0xFFFFFF;
}

}  // namespace

TEST(Dib, SizesOfTheBlock) {
  struct Case { int w, h, bits; std::uint32_t rowBytes, imageBytes, clrUsed; std::size_t pixelsAt; };
  // Rows are rounded up to 4 bytes: 3 pixels at 16 bits take 6 bytes, stored as 8, and 33 pixels
  // at 1 bit take 5, also stored as 8. Depths up to 8 bits add a table of 4-byte colours before
  // the pixels: 40 + 4 * 256 = 1064.
  const Case cases[] = {
      {88, 72, 24, 264, 19008, 0, 40},
      {3, 2, 16, 8, 16, 0, 40},
      {1, 1, 8, 4, 4, 256, 1064},
      {88, 72, 32, 352, 25344, 0, 40},
      {5, 3, 4, 4, 12, 16, 104},
      {33, 2, 1, 8, 16, 2, 48},
  };
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  for (const auto& c : cases) {
    platform::Image img;
    img.resize(c.w, c.h);
    std::uint8_t* f = cam.BitmapToDib(img, static_cast<std::uint32_t>(c.bits));
    ASSERT_NE(f, nullptr);
    const auto h = header(f);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.w);
    EXPECT_EQ(h.biHeight, c.h);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.bits);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, c.imageBytes) << c.w << "x" << c.h << "@" << c.bits;
    EXPECT_EQ(h.biClrUsed, c.clrUsed);
    EXPECT_EQ(h.biSize + 4 * h.biClrUsed, c.pixelsAt);
    EXPECT_EQ(platform::dibRowBytes(c.w, static_cast<std::uint32_t>(c.bits)), c.rowBytes);
    // FreeFrame takes the pointer by reference and sets it to null, which is why the second call
    // below has nothing left to free.
    FreeFrame(f);
    EXPECT_EQ(f, nullptr);
    FreeFrame(f);  // twice is harmless
  }
}

TEST(Grab, FiltersInvertOnlyForOne) {
  FakeDesktop desk(200, 100, 32);
  desk.virtualScreen->fill(0x102030);
  desk.virtualScreen->fillRect(10, 10, 4, 4, 0xFF8000);
  TScreenCamera cam(nullptr, desk.services());
  cam.Settings.FRecordCursor = false;
  struct Case { int filter; std::uint32_t expect; };
  // Inversion flips each colour bit: 0xFF8000 becomes 0x007FFF. Values other than 1, negative ones
  // included, leave the colours alone.
  const Case cases[] = {{0, 0xFF8000}, {1, 0x007FFF}, {2, 0xFF8000}, {-1, 0xFF8000}};
  for (const auto& c : cases) {
    // The grab starts at (8, 8), so the patch drawn at (10, 10) appears at (2, 2) in the frame,
    // and (0, 0) still shows the background.
    std::uint8_t* f = cam.GrabFrame(8, 8, 8, 8, c.filter);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pixel32(f, 2, 2), c.expect) << "filter " << c.filter;
    EXPECT_EQ(pixel32(f, 0, 0), c.filter == 1 ? 0xEFDFCFu : 0x102030u);
    FreeFrame(f);
  }
}

TEST(Grab, SixteenBitFramesAreRgb555) {
  FakeDesktop desk(64, 64, 16);
  desk.virtualScreen->fill(0xF80000);  // pure red in 5 bits
  TScreenCamera cam(nullptr, desk.services());
  cam.Settings.FRecordCursor = false;
  std::uint8_t* f = cam.GrabFrame(0, 0, 3, 2, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(header(f).biBitCount, 16);
  std::uint16_t px;
  std::memcpy(&px, f + 40, 2);
  // Full red is 31 in five bits, and 31 << 10 is 0x7C00.
  EXPECT_EQ(px, 0x7C00);
  // Three 16-bit pixels fill bytes 0 to 5 of the row; bytes 6 and 7 pad it to 8 and must be zero.
  EXPECT_EQ(f[40 + 6], 0);  // row padding
  EXPECT_EQ(f[40 + 7], 0);
  FreeFrame(f);
}

TEST(Grab, AFrameTheScreenWritesInPlaceHoldsWhatACopyHolds) {
  // Rows top first in the block, the cursor drawn over them there: the same
  // pixels as the packed DIB of a copy, whose rows go bottom first. Where
  // the screen cannot write the frame as it is (inverted, partly off the
  // screen), the copy is converted into the block in the same row order.
  FakeDesktop desk(200, 100, 32);
  desk.screen->inPlace = lumora::testing::TimedScreen::InPlace::Accepted;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      // Each pixel carries its own x in red and y in green, so a shifted or flipped row cannot
      // pass for the right one. Both coordinates fit in a byte.
      desk.virtualScreen->setPixel(x, y,
                                   (static_cast<std::uint32_t>(x) << 16) | (static_cast<std::uint32_t>(y) << 8) | 0x40);
    }
  }
  // Half-transparent green at the top, opaque red below.
  std::vector<std::uint32_t> cursor(16, 0xFFFF0000);
  // The first eight pixels are the top two rows of the cursor. Unlike halves reveal a cursor drawn
  // upside down in the top-first block.
  std::fill(cursor.begin(), cursor.begin() + 8, 0x80008000);
  desk.virtualScreen->setCursorImage(4, 4, 1, 1, cursor);
  desk.virtualScreen->setCursorVisible(true);
  desk.virtualScreen->setCursorPos(21, 22);
  TScreenCamera cam(nullptr, desk.services());
  cam.Settings.FRecordCursor = true;

  struct Case {
    int l, t, w, h, filter;
    bool inPlace;
  };
  // With the hot spot at (1, 1), the cursor covers x 20 to 23 and y 21 to 24. The 3 x 5 grab at
  // (19, 21) therefore cuts through it and takes only its two left columns.
  const Case cases[] = {
      {10, 10, 40, 30, 0, true},  {0, 0, 200, 100, 0, true},   {19, 21, 3, 5, 0, true},
      {10, 10, 40, 30, 1, false}, {190, 90, 20, 20, 0, false}, {-5, 0, 30, 20, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.l << "," << c.t << " " << c.w << "x" << c.h << " filter " << c.filter);
    const auto bytes = static_cast<std::size_t>(PackedDibBytes(c.w, c.h, 32));
    // The block's memory comes from the screen itself, which gives block.memory() something to
    // pass to the grab. The pool is declared before the block so that it outlives it.
    FramePool pool(bytes, 1, 40, [&](std::size_t n) { return desk.screen->makeMemory(n); });
    PooledFrame block = pool.take();
    ASSERT_TRUE(block);
    ASSERT_NE(block.memory(), nullptr);
    // The counter runs on across cases, so only the difference counts. It is read again before the
    // reference grab below.
    const int before = desk.screen->inPlaceCopies.load();
    ASSERT_TRUE(cam.GrabFrameInto(block.data(), bytes, c.l, c.t, c.w, c.h, c.filter,
                                  lumora::platform::RowOrder::TopDown, block.memory()));
    EXPECT_EQ(desk.screen->inPlaceCopies.load() - before, c.inPlace ? 1 : 0);
    std::uint8_t* copy = cam.GrabFrame(c.l, c.t, c.w, c.h, c.filter);
    ASSERT_NE(copy, nullptr);
    const auto& header = *reinterpret_cast<const lumora::vfw::BITMAPINFOHEADER*>(block.data());
    EXPECT_EQ(header.biWidth, c.w);
    // A negative height is how a DIB header says its rows go top first.
    EXPECT_EQ(header.biHeight, -c.h);
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biSizeImage, static_cast<std::uint32_t>(4 * c.w * c.h));
    const std::size_t row = std::size_t{4} * c.w;
    for (int y = 0; y < c.h; ++y) {
      // Row y of the block is row h - 1 - y of the copy: with 30 rows, row 0 is compared with row
      // 29. All four bytes of a pixel must match.
      ASSERT_EQ(std::memcmp(block.data() + 40 + row * y, copy + 40 + row * (c.h - 1 - y), row), 0) << "row " << y;
    }
    FreeFrame(copy);
  }
}

TEST(Grab, CursorDrawnOverTheFilterAndClipped) {
  FakeDesktop desk(200, 100, 32);
  desk.virtualScreen->fill(0x000000);
  // A 4 x 4 opaque red cursor with its hot spot at (1, 1).
  desk.virtualScreen->setCursorImage(4, 4, 1, 1, std::vector<std::uint32_t>(16, 0xFFFF0000));
  desk.virtualScreen->setCursorVisible(true);
  TScreenCamera cam(nullptr, desk.services());
  cam.Settings.FRecordCursor = true;

  struct Case { int cx, cy; int filter; bool visible; bool record; int expectRed; };
  // The hot spot is subtracted from the position. At (9, 20) the cursor covers x 8 to 11, and the
  // grab starts at 10, so two columns of four rows give 8 red pixels.
  const Case cases[] = {
      {20, 20, 0, true, true, 16},    // whole cursor inside
      {20, 20, 1, true, true, 16},    // inverted frame, cursor keeps its colours
      {20, 20, 0, false, true, 0},    // hidden
      {20, 20, 0, true, false, 0},    // not recorded
      {10, 10, 0, true, true, 9},     // cut at the top-left edge: 3 x 3 inside
      {5, 5, 0, true, true, 0},       // outside the rectangle
      {9, 20, 0, true, true, 8},      // two columns inside
  };
  for (const auto& c : cases) {
    desk.virtualScreen->setCursorPos(c.cx, c.cy);
    desk.virtualScreen->setCursorVisible(c.visible);
    cam.Settings.FRecordCursor = c.record;
    std::uint8_t* f = cam.GrabFrame(10, 10, 40, 30, c.filter);
    ASSERT_NE(f, nullptr);
    int red = 0;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        // Pure red also proves the order of steps: a cursor drawn before the inversion would come
        // out as 0x00FFFF and count as none.
        if (pixel32(f, x, y) == 0xFF0000) ++red;
      }
    }
    EXPECT_EQ(red, c.expectRed) << c.cx << "," << c.cy << " filter " << c.filter;
    // This corner is screen point (49, 39), clear of every cursor position above, so it shows the
    // background: black, or white once inverted.
    EXPECT_EQ(pixel32(f, 39, 29), c.filter == 1 ? 0xFFFFFFu : 0u);
    FreeFrame(f);
  }
}

TEST(Grab, AFailedCopyIsReported) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  std::vector<std::string> errors;
  cam.FOnError = [&](TScreenCamera*, const std::string& m) { errors.push_back(m); };
  desk.virtualScreen->setCopyFails(true);
  EXPECT_EQ(cam.GrabFrame(0, 0, 10, 10, 0), nullptr);
  // Copying still fails here, and the width is zero as well; the result is again null with one
  // more report.
  EXPECT_EQ(cam.GrabFrame(0, 0, 0, 10, 0), nullptr);
  EXPECT_EQ(errors, (std::vector<std::string>{"Error capturing a frame!", "Error capturing a frame!"}));
}

TEST(Grab, UnsupportedDepthGivesZeroPixelsAndAnError) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  std::vector<std::string> errors;
  cam.FOnError = [&](TScreenCamera*, const std::string& m) { errors.push_back(m); };
  platform::Image img;
  img.resize(4, 4);
  // The source is all white, so a pixel that reached the block would show up as a non-zero byte.
  std::fill(img.pixels.begin(), img.pixels.end(), 0xFFFFFFFF);
  std::uint8_t* f = cam.BitmapToDib(img, 12);
  // Unlike a failed grab, an unsupported depth still yields a block, which the caller must free.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(errors, std::vector<std::string>{"Error retrieving bitmap bits"});
  const auto h = header(f);
  for (std::uint32_t i = 0; i < h.biSizeImage; ++i) ASSERT_EQ(f[40 + i], 0);
  FreeFrame(f);
}

TEST(Grab, PriorityUntouchedWhileNotRecording) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  const int before = lumora::sys::currentThreadPriority();
  // The setting alone must not touch the thread: the grab runs on the calling thread, whose
  // priority is compared before and after.
  cam.Settings.FThreadPriority = 6;
  std::uint8_t* f = cam.GrabFrame(0, 0, 8, 8, 0);
  FreeFrame(f);
  EXPECT_EQ(lumora::sys::currentThreadPriority(), before);
}

TEST(Preview, SameBitmapFreshContent) {
  FakeDesktop desk(100, 100, 32);
  desk.virtualScreen->fill(0x0000FF);
  TScreenCamera cam(nullptr, desk.services());
  cam.Settings.FRecordCursor = false;
  QImage* a = cam.GrabPreview(0, 0, 20, 10, 0);
  EXPECT_EQ(a->size(), QSize(20, 10));
  EXPECT_EQ(a->pixel(5, 5) & 0xFFFFFF, 0x0000FFu);
  desk.virtualScreen->fill(0x00FF00);
  QImage* b = cam.GrabPreview(0, 0, 20, 10, 0);
  // The same bitmap is reused, so the second grab also changes what the first pointer shows. A
  // caller that needs the earlier picture has to copy it first.
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->pixel(5, 5) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(cam.GrabPreview(0, 0, 20, 10, 1)->pixel(5, 5) & 0xFFFFFF, 0xFF00FFu);
}
