// SPDX-License-Identifier: GPL-3.0-or-later
// The built program's selection screen on an X server without a
// compositor: the desktop (a window of four coloured quarters) shows under
// the screen's colour, and the rectangle's size is written while it is
// drawn. With a tray on the desktop (trayer), a recording has its icon
// there. Pictures of the screen go to <build>/artifacts.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "desktop.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kScreenW = 1280, kScreenH = 1024;
constexpr std::uint32_t kRootColour = 0x3366cc;
constexpr std::uint32_t kSizeTextGreen = 0x008000;

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xffu); }

// Another program's window on the desktop: four coloured quarters, kept
// by the server as the window's background.
class PatternWindow {
public:
  static constexpr int kX = 820, kY = 100, kW = 440, kH = 880;
  static constexpr std::array<std::uint32_t, 4> kColours{0xff0000, 0x00c0ff, 0x202020, 0xffff00};

  PatternWindow() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    const int screen = DefaultScreen(dpy_);
    const Window root = RootWindow(dpy_, screen);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    win_ = XCreateWindow(dpy_, root, kX, kY, kW, kH, 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                         &a);
    const Pixmap pattern = XCreatePixmap(dpy_, win_, kW, kH, static_cast<unsigned>(DefaultDepth(dpy_, screen)));
    GC gc = XCreateGC(dpy_, pattern, 0, nullptr);
    for (int i = 0; i < 4; ++i) {
      XSetForeground(dpy_, gc, kColours[static_cast<std::size_t>(i)]);
      XFillRectangle(dpy_, pattern, gc, (i % 2) * kW / 2, (i / 2) * kH / 2, kW / 2, kH / 2);
    }
    XFreeGC(dpy_, gc);
    XSetWindowBackgroundPixmap(dpy_, win_, pattern);
    XFreePixmap(dpy_, pattern);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
  }
  ~PatternWindow() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;
  bool ok() const { return dpy_ && win_; }
  // A point inside quarter i, away from its edges.
  static std::pair<int, int> probe(int i) { return {kX + kW / 4 + (i % 2) * kW / 2, kY + kH / 4 + (i / 2) * kH / 2}; }

private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

// The whole screen as 0xRRGGBB pixels, taken as any screenshot tool takes
// it; also kept as PNG under `png`.
struct ScreenShot {
  std::vector<std::uint32_t> px;
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y * kScreenW + x)]; }
  bool ok() const { return px.size() == static_cast<std::size_t>(kScreenW * kScreenH); }
};

ScreenShot takeScreenShot(const std::string& display, const std::string& png = {}) {
  const std::string input = " -f x11grab -video_size " + std::to_string(kScreenW) + "x" + std::to_string(kScreenH) +
                            " -i " + quote(display + "+0,0") + " -frames:v 1 ";
  const std::string rgb = run("ffmpeg -nostdin -v error" + input + "-f rawvideo -pix_fmt rgb24 -").out;
  ScreenShot s;
  if (rgb.size() != static_cast<std::size_t>(kScreenW * kScreenH * 3)) return s;
  s.px.resize(static_cast<std::size_t>(kScreenW * kScreenH));
  for (std::size_t i = 0; i < s.px.size(); ++i)
    s.px[i] = (static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[3 * i])) << 16) |
              (static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[3 * i + 1])) << 8) |
              static_cast<unsigned char>(rgb[3 * i + 2]);
  if (!png.empty()) run("ffmpeg -nostdin -v error -y" + input + quote(png));
  return s;
}

int pixelsOf(const ScreenShot& s, std::uint32_t rgb, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += s.at(x, y) == rgb;
  return n;
}

// What lies under a colour of opacity 180/255 can be told from what shows:
// shown = (colour * 180 + under * 75) / 255. The colour each point implies
// must be the same for all of them.
struct TintCheck {
  int minColour[3] = {255, 255, 255};
  int maxColour[3] = {0, 0, 0};
  void add(std::uint32_t shown, std::uint32_t under) {
    for (int c = 0; c < 3; ++c) {
      const int shift = 16 - 8 * c;
      const int colour = (channel(shown, shift) * 255 - channel(under, shift) * 75 + 90) / 180;
      minColour[c] = std::min(minColour[c], colour);
      maxColour[c] = std::max(maxColour[c], colour);
    }
  }
  bool consistent() const {
    for (int c = 0; c < 3; ++c)
      if (maxColour[c] - minColour[c] > 3) return false;
    return true;
  }
};

class SelectionScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    display_ = xvfb_.display();
    run("xsetroot -solid '#3366cc'");
    ASSERT_TRUE(temp_.ok());
    artifacts_ = fs::path(binaryDir()) / "artifacts";
    fs::create_directories(artifacts_);
    root_ = temp_.path();
    fs::create_directories(root_ / "tmp");
    pattern_ = std::make_unique<PatternWindow>();
    ASSERT_TRUE(pattern_->ok());
    ASSERT_TRUE(
        startWindowProgram(root_, (artifacts_ / "e2e-selection-screen.log").string(), program_, main_, mainGeometry_));
  }

  // "Старт" and a path in the save dialog: the window's caption becomes
  // the path once the recording starts.
  void startRecording(const fs::path& file) {
    clickAt(mainGeometry_.x + 48, mainGeometry_.y + 20);
    const auto dialog = waitForWindow(kSaveDialogName, 10s);
    ASSERT_TRUE(dialog) << "no save dialog";
    focus(*dialog);
    typeText(file.string());
    pressReturnIn(kSaveDialogName);
  }

  // The first choice of the region group ("Выбор региона с помощью
  // прямоугольника при старте"), then "Старт" and a path in the save
  // dialog: the selection screen comes up.
  void openSelectionScreen() {
    clickAt(mainGeometry_.x + 124, mainGeometry_.y + 69);
    startRecording(root_ / "drawn.avi");
  }

  PrivateXvfb xvfb_{"1280x1024x24"};
  std::string display_;
  TempDir temp_;
  fs::path root_, artifacts_;
  std::unique_ptr<PatternWindow> pattern_;
  std::unique_ptr<Program> program_;
  long main_ = 0;
  Geometry mainGeometry_;
};

TEST_F(SelectionScreenTest, TheDesktopShowsUnderTheTintAndTheSizeWhileDrawing) {
  const ScreenShot before = takeScreenShot(display_);
  ASSERT_TRUE(before.ok());
  for (int i = 0; i < 4; ++i) {
    const auto [x, y] = PatternWindow::probe(i);
    ASSERT_EQ(before.at(x, y), PatternWindow::kColours[static_cast<std::size_t>(i)]) << "the pattern is not on screen";
  }
  ASSERT_EQ(before.at(100, 950), kRootColour);

  ASSERT_NO_FATAL_FAILURE(openSelectionScreen());
  ASSERT_TRUE(waitUntil(
      [&] {
        const ScreenShot s = takeScreenShot(display_);
        return s.ok() && s.at(100, 950) != kRootColour;
      },
      15s))
      << "no selection screen";
  // The first move over the screen turns it translucent.
  run("xdotool mousemove 600 900 mousemove 610 905");
  // Every quarter, and the bare desktop, under one colour at 180/255.
  auto tintedOver = [](const ScreenShot& s) {
    TintCheck check;
    check.add(s.at(100, 950), kRootColour);
    for (int i = 0; i < 4; ++i) {
      const auto [x, y] = PatternWindow::probe(i);
      check.add(s.at(x, y), PatternWindow::kColours[static_cast<std::size_t>(i)]);
    }
    return check;
  };
  ScreenShot shown;
  ASSERT_TRUE(waitUntil(
      [&] {
        shown = takeScreenShot(display_);
        return shown.ok() && shown.at(100, 950) != kRootColour && tintedOver(shown).consistent();
      },
      15s))
      << "the desktop does not show under the selection screen: root " << std::hex << shown.at(100, 950) << ", quarters "
      << shown.at(PatternWindow::probe(0).first, PatternWindow::probe(0).second) << " "
      << shown.at(PatternWindow::probe(1).first, PatternWindow::probe(1).second);
  takeScreenShot(display_, (artifacts_ / "e2e-selection-screen.png").string());
  // The quarters differ as the pattern does, scaled by what shows through.
  const auto [rx, ry] = PatternWindow::probe(0);
  const auto [bx, by] = PatternWindow::probe(2);
  EXPECT_NEAR(channel(shown.at(rx, ry), 16) - channel(shown.at(bx, by), 16), (0xff - 0x20) * 75 / 255, 2);

  // The size is written beside the corner being dragged, and stays once
  // the rectangle is drawn.
  constexpr int x1 = 860, y1 = 160, x2 = 1060, y2 = 410;
  auto sizeShown = [&] {
    const ScreenShot s = takeScreenShot(display_);
    return s.ok() && pixelsOf(s, kSizeTextGreen, x2, y2, std::min(x2 + 200, kScreenW), y2 + 60) > 10;
  };
  EXPECT_FALSE(sizeShown());
  run("xdotool mousemove " + std::to_string(x1) + " " + std::to_string(y1) + " mousedown 1 mousemove " +
      std::to_string(x1 + 50) + " " + std::to_string(y1 + 50) + " mousemove " + std::to_string(x2) + " " +
      std::to_string(y2));
  EXPECT_TRUE(waitUntil(sizeShown, 10s)) << "no size beside the rectangle while drawing";
  takeScreenShot(display_, (artifacts_ / "e2e-selection-size.png").string());
  run("xdotool mouseup 1");
  EXPECT_TRUE(sizeShown());

  // Esc takes the screen down: the desktop as it was.
  pressKeys("Escape");
  EXPECT_TRUE(waitUntil(
      [&] {
        const ScreenShot s = takeScreenShot(display_);
        return s.ok() && s.at(rx, ry) == PatternWindow::kColours[0] && s.at(100, 950) == kRootColour;
      },
      10s));
}

// The program's windows embedded in the tray's panel (the icon is one).
int iconsInTray(long panel) {
  const std::string tree = run("xwininfo -tree -id " + std::to_string(panel)).out;
  int n = 0;
  for (std::size_t at = tree.find("(\"video_lumora\""); at != std::string::npos;
       at = tree.find("(\"video_lumora\"", at + 1))
    ++n;
  return n;
}

// The deadlines are long: the tray, the program and the success box each
// wait for the other under a loaded machine.
TEST_F(SelectionScreenTest, ARecordingHasItsIconInTheTray) {
  if (!run("command -v trayer").ok()) GTEST_SKIP() << "no tray host (trayer) installed";
  ChildProcess tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                     "--height", "28"},
                    {}, (artifacts_ / "e2e-trayer.log").string());
  std::optional<long> panel;
  ASSERT_TRUE(waitUntil([&] { return (panel = findWindow("^panel$")).has_value(); }, 30s)) << "the tray did not come";
  // The program was started before the tray: it finds it when it records.
  EXPECT_EQ(iconsInTray(*panel), 0);

  const fs::path file = root_ / "tray.avi";
  ASSERT_NO_FATAL_FAILURE(startRecording(file));
  ASSERT_TRUE(captionBecomes(main_, file.string(), 30s));
  EXPECT_TRUE(waitUntil([&] { return iconsInTray(*panel) == 1; }, 30s)) << "no icon in the tray while recording";

  // Ended by Shift+Esc: the icon goes, while the success message is up.
  pressKeys("shift+Escape");
  const auto box = waitForWindow("^Information$", 60s);
  ASSERT_TRUE(box) << "no success message";
  EXPECT_TRUE(waitUntil([&] { return iconsInTray(*panel) == 0; }, 30s)) << "the icon outlived the recording";
  // Return goes to the box once it has the focus; it is pressed again only
  // while the box is still there.
  EXPECT_TRUE(waitUntil(
      [&] {
        if (findWindow("^Information$")) {
          focus(*box);
          pressKeys("Return");
        }
        return fs::exists(file);
      },
      30s, 2s));
  // The save writes under the chosen name from its start: the file is
  // read once it is whole.
  VideoFacts v;
  EXPECT_TRUE(waitUntil([&] { return (v = probeVideo(file.string())).frames >= 1; }, 30s, 500ms));
  EXPECT_GE(v.frames, 1);
}

}  // namespace
}  // namespace lumora::testing
