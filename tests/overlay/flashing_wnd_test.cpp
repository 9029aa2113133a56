// SPDX-License-Identifier: GPL-3.0-or-later
// The frame window on a real X server: its shape as the server has it, what
// it puts on the screen, and that clicks go through it.
#include "overlay/flashing_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <memory>
#include <string>

#include "overlay/frame_geometry.h"
#include "x11_support.h"

namespace lumora::overlay {
namespace {

using test::waitUntil;

// Colours are compared as 0xRRGGBB. Neither the frame nor the label uses blue, so a blue pixel is
// the backdrop showing through or around the window.
constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kBlue = 0x0000ff;
const QString kLabel = QStringLiteral("Esc - Отмена, Shift+Esc - Сохранить");

struct Region {
  const char* name;
  int left, top, width, height;
  bool corners;
  QString text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Region; without it a failing case would be printed as raw bytes.
void PrintTo(const Region& r, std::ostream* os) { *os << r.name; }

// A frame pixel (not label) of the shape that lies on the screen.
QPoint visibleFramePixel(const FrameGeometry& g, int th) {
  // Rectangles that end within the first th rows hold only label and are skipped. The start of the
  // others is clamped to the screen, so one beginning at x = -34 is probed at x = 0. One lying
  // wholly off the screen fails the last check and the next is tried.
  for (const Rect& rc : g.shape) {
    if (rc.bottom <= th) continue;
    const int x = std::max(g.windowLeft + rc.left, 0);
    const int y = std::max(g.windowTop + std::max(rc.top, th), 0);
    if (x < g.windowLeft + rc.right && x < 1280 && y < g.windowTop + rc.bottom && y < 1024) return {x, y};
  }
  // No frame pixel is on the screen; callers must check for a negative x before they use the
  // point.
  return {-1, -1};
}

// Measures the text in the window's own font, so the expected shape holds for whatever font the
// machine gives the widget.
FrameGeometry expectedGeometry(const TFlashingWnd& w, const Region& r) {
  const QFontMetrics fm(w.font());
  return computeFrameGeometry(r.left, r.top, r.width, r.height, r.corners, fm.horizontalAdvance(r.text), fm.height());
}

class FlashingWndX11 : public ::testing::TestWithParam<Region> {
protected:
  void SetUp() override {
    backdrop = std::make_unique<test::BackdropWindow>(0, 0, 1280, 1024, kBlue);
    wnd = std::make_unique<TFlashingWnd>(nullptr);
  }
  void TearDown() override {
    wnd.reset();
    backdrop.reset();
    waitUntil([] { return true; });
  }
  // Sets up, paints and shows the frame as the tracking tick does.
  void tick(const Region& r) {
    // The order matters: PaintFrame draws nothing until SetupRegion has given it a frame. Both
    // calls get the same text, since the label's width is part of the geometry the tests expect.
    wnd->SetupRegion(r.left, r.top, r.width, r.height, r.corners, r.text);
    wnd->PaintFrame(r.text);
    wnd->showTopmost();
  }
  test::XId xid() const { return static_cast<test::XId>(wnd->winId()); }

  std::unique_ptr<test::BackdropWindow> backdrop;
  std::unique_ptr<TFlashingWnd> wnd;
};

// kLabel must stay defined above this array, which copies it during start-up in order of
// definition. The last region loses its left 30 columns and its bottom 56 rows (980 + 100 - 1024)
// to the screen edges.
const Region kRegions[] = {
    {"full", 100, 100, 300, 200, false, kLabel},
    {"corners", 100, 100, 300, 200, true, kLabel},
    {"label_wider_than_window", 400, 300, 60, 40, false, kLabel},
    {"narrow_corners", 600, 500, 30, 120, true, QStringLiteral("ab")},
    {"partly_off_screen", -30, 980, 200, 100, true, kLabel},
};

TEST_P(FlashingWndX11, ServerShapeAndPlacementMatchGeometry) {
  const Region& r = GetParam();
  tick(r);
  const FrameGeometry g = expectedGeometry(*wnd, r);
  ASSERT_TRUE(waitUntil([&] { return test::viewable(xid()); }));
  EXPECT_TRUE(waitUntil([&] { return test::serverShape(xid(), test::ShapeKind::Bounding) == g.shape; }));
  // Asks again after the wait so that a failure prints both shapes, not just "false".
  EXPECT_EQ(test::serverShape(xid(), test::ShapeKind::Bounding), g.shape);
  // No input anywhere: the input shape is empty.
  EXPECT_TRUE(test::serverShape(xid(), test::ShapeKind::Input).empty());

  EXPECT_TRUE(waitUntil([&] { return test::rootPosition(xid()) == QPoint(g.windowLeft, g.windowTop); }));
  EXPECT_EQ(test::windowSize(xid()), QPoint(g.windowWidth, g.windowHeight));
  // An override-redirect window is left alone by a window manager, which could otherwise move or
  // decorate it and upset the exact position checked above.
  EXPECT_TRUE(test::overrideRedirect(xid()));

  // These fields are in window coordinates, not screen ones: the left edge is 0 wherever the
  // region lies.
  EXPECT_EQ(wnd->FFrameLeft, 0);
  EXPECT_EQ(wnd->FFrameTop, g.frameTop);
  EXPECT_EQ(wnd->FFrameRight, g.windowWidth);
  EXPECT_EQ(wnd->FFrameBottom, g.windowHeight);
}

TEST_P(FlashingWndX11, ScreenShowsRedFrameAndLabelOnlyOutsideRegion) {
  const Region& r = GetParam();
  tick(r);
  const FrameGeometry g = expectedGeometry(*wnd, r);
  const QFontMetrics fm(wnd->font());
  const int th = fm.height();

  // Wait for one frame pixel to turn red: the window is up and painted.
  const QPoint probe = visibleFramePixel(g, th);
  ASSERT_GE(probe.x(), 0);
  const int probeX = probe.x(), probeY = probe.y();
  ASSERT_TRUE(waitUntil([&] { return test::screenPixel(probeX, probeY) == kRed; }));

  // The area checked reaches 3 pixels beyond the window on each side, to catch stray drawing, and
  // is cut to the 1280x1024 screen.
  const int x0 = std::max(0, g.windowLeft - 3), y0 = std::max(0, g.windowTop - 3);
  const int x1 = std::min(1280, g.windowLeft + g.windowWidth + 3);
  const int y1 = std::min(1024, g.windowTop + g.windowHeight + 3);
  // The first pixel that is not as it should be, or "" when all are.
  auto mismatch = [&]() -> std::string {
    const test::ScreenPixels s = test::grabScreen(x0, y0, x1 - x0, y1 - y0);
    if (s.px.empty()) return "no image";
    bool sawLime = false;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const int wx = x - g.windowLeft, wy = y - g.windowTop;
        bool inShape = false;
        // Rectangles are half-open: left 0 and right 2 cover columns 0 and 1.
        for (const Rect& rc : g.shape) inShape |= wx >= rc.left && wx < rc.right && wy >= rc.top && wy < rc.bottom;
        const std::uint32_t p = s.at(x, y);
        const bool inRegion = x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
        const std::string at = std::to_string(x) + "," + std::to_string(y) + " = " + std::to_string(p);
        // Tested before the shape, so red inside the region is reported as such even if the
        // expected shape itself were to cover that pixel.
        if (inRegion && p == kRed) return "frame inside the region at " + at;
        if (!inShape) {
          if (p != kBlue) return "outside the shape " + at;
        } else if (wy >= th) {  // frame area
          if (p != kRed) return "frame pixel " + at;
        } else {
          // Label: lime text on black, anti-aliased edges in between.
          if ((p & 0xff00ffu) != 0) return "label pixel " + at;
          // An all-black label would pass the mask above, so at least one pixel of full lime is
          // also required. A half-lit edge such as 0x008000 passes the mask but does not count
          // here.
          sawLime |= p == 0x00ff00;
        }
      }
    }
    return sawLime ? "" : "no lime pixel in the label";
  };
  // One red pixel does not prove that the whole window is painted, so this polls until everything
  // matches. Its result is dropped because the next line reports the first bad pixel.
  waitUntil([&] { return mismatch().empty(); });
  EXPECT_EQ(mismatch(), "");
}

TEST_P(FlashingWndX11, ClicksOnTheFrameReachTheWindowBelow) {
  const Region& r = GetParam();
  tick(r);
  const FrameGeometry g = expectedGeometry(*wnd, r);
  const QPoint probe = visibleFramePixel(g, QFontMetrics(wnd->font()).height());
  ASSERT_GE(probe.x(), 0);
  const int px = probe.x(), py = probe.y();
  ASSERT_TRUE(waitUntil([&] { return test::screenPixel(px, py) == kRed; }));

  // A button event happens where the pointer is, so the pointer moves first. The pixel there is
  // already known to be red, which proves the frame is on top at the point clicked.
  test::fakeMotion(px, py);
  test::fakeButton(1, true);
  // Without the release the button would stay held on the server and disturb the next case.
  test::fakeButton(1, false);
  test::BackdropWindow::Press press;
  ASSERT_TRUE(waitUntil([&] { return backdrop->takeButtonPress(&press); }));
  EXPECT_EQ(press.x_root, px);
  EXPECT_EQ(press.y_root, py);
  EXPECT_EQ(press.button, 1u);
}

// The region's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Regions, FlashingWndX11, ::testing::ValuesIn(kRegions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlashingWnd, StartsHiddenAt0x16Size300) {
  TFlashingWnd w(nullptr);
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.shownByTick());
  EXPECT_EQ(w.geometry(), QRect(0, 16, 300, 300));
  EXPECT_EQ(w.FFrameLeft, 0);
  EXPECT_EQ(w.FFrameTop, 0);
  EXPECT_EQ(w.FFrameRight, 0);
  EXPECT_EQ(w.FFrameBottom, 0);
  // winId() makes Qt create the native window, so this checks a window that exists on the server
  // but is not mapped.
  EXPECT_FALSE(test::viewable(static_cast<test::XId>(w.winId())));
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

TEST(FlashingWnd, PaintFrameBeforeSetupRegionDrawsNothing) {
  TFlashingWnd w(nullptr);
  w.PaintFrame(kLabel);
  // grab() renders the widget off screen, so the window need not be shown.
  const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      // The mask drops the alpha byte. With it, red would read 0xffff0000 and the comparisons
      // below could never fail.
      const QRgb p = img.pixel(x, y) & 0xffffff;
      ASSERT_NE(p, 0xff0000u) << x << "," << y;
      ASSERT_NE(p, 0x00ff00u) << x << "," << y;
    }
}

TEST(FlashingWnd, ShowAndHideFollowTheTick) {
  TFlashingWnd w(nullptr);
  const test::XId id = static_cast<test::XId>(w.winId());
  w.SetupRegion(200, 200, 100, 80, true, kLabel);
  w.PaintFrame(kLabel);
  w.showTopmost();
  EXPECT_TRUE(w.shownByTick());
  EXPECT_TRUE(waitUntil([&] { return test::viewable(id); }));
  w.hideWindow();
  EXPECT_FALSE(w.shownByTick());
  EXPECT_TRUE(waitUntil([&] { return !test::viewable(id); }));
}

// A region of no width shows nothing, rather than an unshaped window, and
// the next real region brings the frame back.
TEST(FlashingWnd, RegionWithoutSizeShowsNothing) {
  TFlashingWnd w(nullptr);
  const test::XId id = static_cast<test::XId>(w.winId());
  w.SetupRegion(200, 200, -6, 80, false, kLabel);
  w.PaintFrame(kLabel);
  w.showTopmost();
  // The flag records that the tick asked for the window, not that the server shows it, so it is
  // true here while the window stays unmapped.
  EXPECT_TRUE(w.shownByTick());
  waitUntil([] { return true; }, 0);
  EXPECT_FALSE(test::viewable(id));
  w.SetupRegion(200, 200, 100, 80, false, kLabel);
  w.PaintFrame(kLabel);
  w.showTopmost();
  EXPECT_TRUE(waitUntil([&] { return test::viewable(id); }));
  const QFontMetrics fm(w.font());
  EXPECT_EQ(test::serverShape(id, test::ShapeKind::Bounding),
            computeFrameGeometry(200, 200, 100, 80, false, fm.horizontalAdvance(kLabel), fm.height()).shape);
}

// A tick that only moves the region moves the window on the server without
// anything else happening on the display (no repaint, no input).
TEST(FlashingWnd, MoveAloneReachesTheServer) {
  TFlashingWnd w(nullptr);
  const test::XId id = static_cast<test::XId>(w.winId());
  w.SetupRegion(100, 100, 200, 150, true, kLabel);
  w.PaintFrame(kLabel);
  w.showTopmost();
  ASSERT_TRUE(waitUntil([&] { return test::viewable(id); }));
  const QFontMetrics fm(w.font());
  for (int i = 1; i <= 5; ++i) {
    w.SetupRegion(100 + 37 * i, 100 + 11 * i, 200, 150, true, kLabel);
    w.PaintFrame(kLabel);
    w.showTopmost();
    // The window starts 4 pixels left of the region, and 4 pixels plus one label line above it.
    // For i = 1 the region is at (137, 111), so the window is expected at (133, 107 - height).
    EXPECT_TRUE(waitUntil([&] { return test::rootPosition(id) == QPoint(96 + 37 * i, 96 - fm.height() + 11 * i); }))
        << i;
  }
}

// The frame follows a moving region: after several ticks with different
// places, sizes and labels, the screen shows exactly the last one.
TEST(FlashingWnd, LastTickWins) {
  test::BackdropWindow backdrop(0, 0, 1280, 1024, kBlue);
  TFlashingWnd w(nullptr);
  const QString preview = QStringLiteral("Предпросмотр..., Esc - Отмена");
  for (int i = 0; i < 20; ++i) {
    const QString& t = i % 2 ? kLabel : preview;
    w.SetupRegion(50 + 10 * i, 60 + 5 * i, 200 + i, 100 + 2 * i, i % 3 == 0, t);
    w.PaintFrame(t);
    w.showTopmost();
    QApplication::processEvents();
  }
  // These are the loop's values for i = 19: an odd i picks kLabel, and 19 % 3 is 1, so there are
  // no corner marks. Change them together with the loop.
  const Region last{"last", 50 + 190, 60 + 95, 219, 138, false, kLabel};
  const FrameGeometry g = expectedGeometry(w, last);
  const test::XId id = static_cast<test::XId>(w.winId());
  ASSERT_TRUE(waitUntil([&] { return test::serverShape(id, test::ShapeKind::Bounding) == g.shape; }));
  const int bx = last.left + 10, by = last.top + last.height;  // bottom border
  // The shape and the painting can reach the screen at different times, so the pixels get their
  // own wait. The region ends at row 292, so rows 293 and 294 are the red border and row 295 is
  // backdrop again.
  ASSERT_TRUE(waitUntil([&] { return test::grabScreen(bx, by, 1, 2).px == std::vector<std::uint32_t>{kRed, kRed}; }));
  EXPECT_EQ(test::screenPixel(bx, by + 2), kBlue);
  EXPECT_EQ(test::screenPixel(bx, by - 1), kBlue);
}

}  // namespace
}  // namespace lumora::overlay
