// SPDX-License-Identifier: GPL-3.0-or-later
// Real sessions on a private X server: the camera's thread records a window
// whose colour changes every 100 ms, ended by hot keys sent with xdotool,
// and the selection screen driven with the mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "capture/camera.h"
#include "fakes.h"
#include "overlay/widget_overlay.h"
#include "support/media.h"
#include "support/qt_wait.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>

using namespace lumora::capture;
namespace platform = lumora::platform;
namespace fs = std::filesystem;

namespace {

lumora::testing::PrivateXvfb* gXvfb = nullptr;

// Processes events until `cond` holds or `ms` pass.
template <typename F>
bool waitFor(F cond, int ms) {
  return lumora::testing::waitProcessingEvents(cond, std::chrono::milliseconds(ms));
}

void xdotool(const std::string& args) { lumora::testing::run("xdotool " + args); }

// A window at (x, y, w, h) that shows the next colour every 100 ms.
class ColourWindow : public QWidget {
public:
  static constexpr QRgb kColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  ColourWindow(int x, int y, int w, int h) {
    setWindowFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    setGeometry(x, y, w, h);
    setAutoFillBackground(true);
    paint();
    connect(&timer_, &QTimer::timeout, this, [this] {
      index_ = (index_ + 1) % 4;
      paint();
    });
    timer_.start(100);
  }

private:
  void paint() {
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(kColours[index_]));
    setPalette(p);
    update();
  }
  QTimer timer_;
  int index_ = 0;
};

// The X11 screen as it is, counting the frames the server wrote in place.
class CountingScreen final : public platform::IScreen {
public:
  explicit CountingScreen(std::shared_ptr<platform::IScreen> s) : screen_(std::move(s)) {}
  int width() const override { return screen_->width(); }
  int height() const override { return screen_->height(); }
  int bitsPerPixel() const override { return screen_->bitsPerPixel(); }
  void refresh() override { screen_->refresh(); }
  bool copy(int l, int t, int w, int h, bool inv, platform::Image& dst) override {
    return screen_->copy(l, t, w, h, inv, dst);
  }
  bool withCopy(int l, int t, int w, int h, bool inv, const std::function<void(platform::Image&)>& use) override {
    return screen_->withCopy(l, t, w, h, inv, use);
  }
  bool copiesInPlace() const override { return screen_->copiesInPlace(); }
  std::unique_ptr<platform::ScreenMemory> makeMemory(std::size_t bytes) override { return screen_->makeMemory(bytes); }
  bool copyInPlace(platform::ScreenMemory& m, std::size_t offset, int l, int t, int w, int h) override {
    const bool done = screen_->copyInPlace(m, offset, l, t, w, h);
    if (done) ++inPlace;
    return done;
  }
  bool cursor(platform::CursorInfo& out) override { return screen_->cursor(out); }
  bool cursorPos(int& x, int& y) override { return screen_->cursorPos(x, y); }
  bool usesSharedMemory() const override { return screen_->usesSharedMemory(); }
  bool connectionLost() const override { return screen_->connectionLost(); }

  std::atomic<int> inPlace{0};  // the recording thread counts, the test reads

private:
  std::shared_ptr<platform::IScreen> screen_;
};

struct X11Session : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(gXvfb && gXvfb->ok());
    desk = std::make_unique<lumora::testing::FakeDesktop>();
    std::string error;
    services = desktopServices(&error);
    ASSERT_TRUE(services.screen) << error;
    counting = std::make_shared<CountingScreen>(services.screen);
    services.screen = counting;
    ASSERT_TRUE(services.hotkeys) << error;
    services.questions = desk->questions;  // no message boxes to close
    services.app = desk->app;
    services.tempDir = desk->dir;
    services.overlay = lumora::overlay::makeWidgetOverlay();  // real windows on the X server
    cam = std::make_unique<TScreenCamera>(nullptr, services);
    cam->Settings.FRecordCursor = false;
    cam->Settings.FMinimizeOnStart = false;
    cam->Settings.FShowFrame = true;
    cam->ListCompressors();
    cam->Settings.FCompressorIndex = 0;  // "MSVC", first in the catalogue
  }
  void TearDown() override {
    cam.reset();
    QApplication::processEvents();
  }

  std::unique_ptr<lumora::testing::FakeDesktop> desk;
  Services services;
  std::shared_ptr<CountingScreen> counting;
  std::unique_ptr<TScreenCamera> cam;
};

// The colour of each decoded frame: the index of the nearest test colour.
std::vector<int> decodedColours(const std::string& file, int w, int h) {
  const std::string rgb =
      lumora::testing::run("ffmpeg -nostdin -v error -i " + lumora::testing::quote(file) + " -f rawvideo -pix_fmt rgb24 -").out;
  std::vector<int> out;
  const std::size_t frame = static_cast<std::size_t>(w) * h * 3;
  for (std::size_t off = 0; off + frame <= rgb.size(); off += frame) {
    const std::size_t mid = off + (static_cast<std::size_t>(h / 2) * w + w / 2) * 3;
    const int r = static_cast<unsigned char>(rgb[mid]), g = static_cast<unsigned char>(rgb[mid + 1]),
              b = static_cast<unsigned char>(rgb[mid + 2]);
    int best = -1;
    for (int i = 0; i < 4; ++i) {
      const QRgb c = ColourWindow::kColours[i];
      if (std::abs(r - qRed(c)) < 24 && std::abs(g - qGreen(c)) < 24 && std::abs(b - qBlue(c)) < 24) best = i;
    }
    out.push_back(best);
  }
  return out;
}

}  // namespace

TEST_F(X11Session, ShiftEscKeepsAVideoOfTheColoursInOrder) {
  ColourWindow window(100, 100, 160, 120);
  window.show();
  ASSERT_TRUE(waitFor([&] { return window.isVisible(); }, 5000));
  // Shown is not yet painted: wait until the screen holds one of the colours.
  ASSERT_TRUE(waitFor(
      [&] {
        platform::Image px;
        if (!services.screen->copy(180, 160, 1, 1, false, px)) return false;
        const QRgb c = px.row(0)[0] & 0xFFFFFF;
        for (QRgb k : ColourWindow::kColours) {
          if (c == k) return true;
        }
        return false;
      },
      5000));
  cam->Settings.FRegionMode = TRegionMode::Fixed;
  cam->FLeft = 100;
  cam->FTop = 100;
  cam->FWidth = 160;
  cam->FHeight = 120;
  const std::string out = desk->dir + "colours.avi";
  cam->StartRecording(out);
  ASSERT_TRUE(cam->FState.recording());
  ASSERT_TRUE(waitFor([&] { return cam->Session->FFramesWritten >= 20; }, 10000));
  xdotool("key shift+Escape");
  ASSERT_TRUE(waitFor([&] { return !cam->SessionBusy(); }, 20000));
  EXPECT_EQ(cam->StopMode(), TStopMode::Keep);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_FALSE(fs::exists(cam->TempVideoFile()));

  const auto probe = lumora::testing::probeVideo(out);
  const std::string rate = probe.rate, frames = std::to_string(probe.headerFrames);
  EXPECT_EQ(rate, "10/1");
  EXPECT_GE(std::stoi(frames), 20);

  // Every frame shows one of the colours, and they follow the window's
  // cycle: a frame differs from the one before by at most two steps.
  const auto colours = decodedColours(out, 160, 120);
  ASSERT_GE(colours.size(), 18u);
  int changes = 0;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    ASSERT_GE(colours[i], 0) << "frame " << i;
    if (i > 0 && colours[i] != colours[i - 1]) {
      ++changes;
      const int step = (colours[i] - colours[i - 1] + 4) % 4;
      EXPECT_LE(step, 2) << "frame " << i;
      EXPECT_GE(step, 1);
    }
  }
  EXPECT_GE(changes, static_cast<int>(colours.size()) / 2);
}

TEST_F(X11Session, AFullScreenRecordingIsWrittenByTheServerIntoTheFramesBlocks) {
  // Over MIT-SHM at 32 bits, every frame of a plain full-screen recording
  // is written by the server where the encoder reads it: top red, bottom
  // blue, as the screen shows them.
  QWidget top, bottom;
  for (QWidget* w : {&top, &bottom}) {
    w->setWindowFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    w->setAutoFillBackground(true);
  }
  top.setGeometry(0, 0, 640, 240);
  bottom.setGeometry(0, 240, 640, 240);
  QPalette red = top.palette(), blue = bottom.palette();
  red.setColor(QPalette::Window, Qt::red);
  blue.setColor(QPalette::Window, Qt::blue);
  top.setPalette(red);
  bottom.setPalette(blue);
  top.show();
  bottom.show();
  ASSERT_TRUE(waitFor(
      [&] {
        platform::Image px;
        return services.screen->copy(320, 100, 1, 1, false, px) && (px.row(0)[0] & 0xFFFFFF) == 0xFF0000 &&
               services.screen->copy(320, 400, 1, 1, false, px) && (px.row(0)[0] & 0xFFFFFF) == 0x0000FF;
      },
      5000));
  ASSERT_TRUE(services.screen->copiesInPlace());
  cam->Settings.FRegionMode = TRegionMode::FullScreen;
  const std::string out = desk->dir + "inplace.avi";
  cam->StartRecording(out);
  ASSERT_TRUE(cam->FState.recording());
  ASSERT_TRUE(waitFor([&] { return cam->Session->FFramesWritten >= 5; }, 10000));
  xdotool("key shift+Escape");
  ASSERT_TRUE(waitFor([&] { return !cam->SessionBusy(); }, 20000));
  ASSERT_EQ(cam->StopMode(), TStopMode::Keep);
  EXPECT_GE(counting->inPlace.load(), 5);
  EXPECT_EQ(counting->inPlace.load(), cam->Counts().grabbed);
  const std::string rgb = lumora::testing::frameRgb(out, 0);
  ASSERT_EQ(rgb.size(), 640u * 480u * 3u);
  auto pixel = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 3;
    return (static_cast<unsigned>(static_cast<unsigned char>(rgb[i])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(rgb[i + 1])) << 8) |
           static_cast<unsigned char>(rgb[i + 2]);
  };
  EXPECT_EQ(pixel(320, 100) & 0xF0F0F0, 0xF00000u) << std::hex << pixel(320, 100);
  EXPECT_EQ(pixel(320, 400) & 0xF0F0F0, 0x0000F0u) << std::hex << pixel(320, 400);
}

TEST_F(X11Session, EscLeavesNothing) {
  cam->Settings.FRegionMode = TRegionMode::Fixed;
  cam->FWidth = 64;
  cam->FHeight = 64;
  const std::string out = desk->dir + "esc.avi";
  cam->StartRecording(out);
  ASSERT_TRUE(waitFor([&] { return cam->Session->FFramesWritten >= 3; }, 10000));
  xdotool("key Escape");
  ASSERT_TRUE(waitFor([&] { return !cam->SessionBusy(); }, 20000));
  EXPECT_EQ(cam->StopMode(), TStopMode::Discard);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(cam->TempVideoFile()));
  EXPECT_FALSE(fs::exists(cam->TempAudioFile()));
  EXPECT_GE(desk->app->restored.load(), 2);  // at once, and when the thread ends
}

TEST_F(X11Session, TheDurationLimitStopsAndSavesByItself) {
  cam->Settings.FRegionMode = TRegionMode::FullScreen;
  cam->Settings.FDuration = {true, 0, 0, 2};
  const std::string out = desk->dir + "limit.avi";
  cam->StartRecording(out);
  EXPECT_EQ(cam->FWidth, gXvfb ? 640 : 0);
  ASSERT_TRUE(waitFor([&] { return !cam->SessionBusy(); }, 20000));
  EXPECT_EQ(cam->StopMode(), TStopMode::Keep);
  EXPECT_EQ(cam->FElapsedText, "0:0:2");
  const auto probe = lumora::testing::probeVideo(out);
  const int width = probe.width, frames = static_cast<int>(probe.headerFrames);
  EXPECT_EQ(width, 640);
  EXPECT_GE(frames, 15);
  EXPECT_LE(frames, 25);
}

TEST_F(X11Session, TheRegionDrawnWithTheMouseIsRecorded) {
  cam->Settings.FRegionMode = TRegionMode::Drawn;
  const std::string out = desk->dir + "drawn.avi";
  cam->StartRecording(out);
  EXPECT_TRUE(cam->SelectionPending);
  ASSERT_TRUE(waitFor([&] { return cam->FSelectionForm && cam->FSelectionForm->isVisible(); }, 5000));
  xdotool("mousemove 100 100");
  ASSERT_TRUE(waitFor([&] { return cam->FCrossLines[0]->isVisible(); }, 5000));
  // A right press changes nothing.
  xdotool("click 3");
  xdotool("mousedown 1");
  ASSERT_TRUE(waitFor([&] { return cam->SelectionDragging; }, 5000));
  xdotool("mousemove 250 200");
  xdotool("mousemove 400 300");
  ASSERT_TRUE(waitFor([&] { return cam->SelX2 == 400 && cam->SelY2 == 300; }, 5000));
  xdotool("mouseup 1");
  ASSERT_TRUE(waitFor([&] { return !cam->SelectionDragging; }, 5000));
  EXPECT_EQ(cam->FLeft, 100);
  EXPECT_EQ(cam->FTop, 100);
  EXPECT_EQ(cam->FWidth, 300);
  EXPECT_EQ(cam->FHeight, 200);
  xdotool("keydown ctrl click 1 keyup ctrl");
  ASSERT_TRUE(waitFor([&] { return cam->FState.recording(); }, 5000));
  EXPECT_EQ(cam->Settings.FRegionMode, TRegionMode::Fixed);
  EXPECT_FALSE(cam->FSelectionForm->isVisible());
  ASSERT_TRUE(waitFor([&] { return cam->Session->FFramesWritten >= 3; }, 10000));
  xdotool("key shift+Escape");
  ASSERT_TRUE(waitFor([&] { return !cam->SessionBusy(); }, 20000));
  const auto probe = lumora::testing::probeVideo(out);
  const int w = probe.width, h = probe.height;
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
}

TEST_F(X11Session, EscHidesAnArmedSelectionScreen) {
  cam->Settings.FRegionMode = TRegionMode::Drawn;
  cam->StartRecording(desk->dir + "never.avi");
  ASSERT_TRUE(waitFor([&] { return cam->FSelectionForm->isVisible(); }, 5000));
  xdotool("mousemove 50 50");
  ASSERT_TRUE(waitFor([&] { return cam->FCrossLines[0]->isVisible(); }, 5000));
  xdotool("key Escape");
  ASSERT_TRUE(waitFor([&] { return !cam->FSelectionForm->isVisible(); }, 5000));
  EXPECT_FALSE(cam->SelectionPending);
  for (auto* line : cam->FCrossLines) EXPECT_FALSE(line->isVisible());
  EXPECT_FALSE(cam->SessionBusy());
}

TEST_F(X11Session, GrabFrameDrawsTheCursorOnlyWhereItIs) {
  ColourWindow window(0, 0, 200, 200);
  window.show();
  ASSERT_TRUE(waitFor([&] { return window.isVisible(); }, 5000));
  xdotool("mousemove 100 100");
  platform::CursorInfo ci;
  ASSERT_TRUE(waitFor([&] { return services.screen->cursor(ci) && ci.x == 100 && ci.y == 100; }, 5000));
  // Both grabs in one colour period of the window.
  std::uint8_t* with = nullptr;
  std::uint8_t* without = nullptr;
  for (int attempt = 0; attempt < 20; ++attempt) {
    FreeFrame(with);
    FreeFrame(without);
    cam->Settings.FRecordCursor = true;
    with = cam->GrabFrame(50, 50, 100, 100, 0);
    cam->Settings.FRecordCursor = false;
    without = cam->GrabFrame(50, 50, 100, 100, 0);
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    // Far from the pointer the two frames agree: the same colour.
    if (std::memcmp(with + 40, without + 40, 4) == 0) break;
  }
  const std::size_t bytes = 100 * 100 * 4;
  int differing = 0, farDiffering = 0;
  for (std::size_t i = 0; i < bytes; i += 4) {
    if (std::memcmp(with + 40 + i, without + 40 + i, 3) == 0) continue;
    ++differing;
    const int x = static_cast<int>((i / 4) % 100), yUp = static_cast<int>((i / 4) / 100);
    const int y = 99 - yUp;  // rows are stored bottom-up
    if (std::abs(x - 50) > 40 || std::abs(y - 50) > 40) ++farDiffering;
  }
  EXPECT_GT(differing, 0) << "no cursor in the frame";
  EXPECT_EQ(farDiffering, 0);
  FreeFrame(with);
  FreeFrame(without);
}

TEST_F(X11Session, TheDurationLimitEndsALongIntervalAtItsSecond) {
  cam->Settings.FRegionMode = TRegionMode::Fixed;
  cam->FWidth = 64;
  cam->FHeight = 64;
  cam->Settings.FRecordInterval = 60000;
  cam->Settings.FDuration = {true, 0, 0, 1};
  const std::string out = desk->dir + "minute.avi";
  cam->StartRecording(out);
  ASSERT_TRUE(cam->FState.recording());
  // One tick of the clock and a tenth of a second to see it; not the six
  // seconds of a slice of a minute's interval.
  ASSERT_TRUE(waitFor([&] { return !cam->SessionBusy(); }, 4000));
  EXPECT_EQ(cam->StopMode(), TStopMode::Keep);
  EXPECT_EQ(cam->FElapsedText, "0:0:1");
  const int frames = static_cast<int>(lumora::testing::probeVideo(out).frames);
  EXPECT_EQ(frames, 1);
}

std::atomic<int> gForeignIoErrors{0};
int foreignIoHandler(Display*) {
  ++gForeignIoErrors;
  return 0;
}

// The X server of the recorded screen goes away mid-recording: the session
// ends as Shift+Esc ends it and the video is saved; the process lives on.
// Another library's I/O error handler, set after a connection of ours (as
// Qt's X11 platform sets its own when it starts after the program's first
// look at the display), never hears of it: Qt's would report the
// application's display lost, on the recording thread.
TEST_F(X11Session, ALostDisplayEndsTheSessionAndSavesTheVideo) {
  auto doomed = std::make_unique<lumora::testing::PrivateXvfb>("320x240x24");
  ASSERT_TRUE(doomed->ok());
  const XIOErrorHandler before = XSetIOErrorHandler(&foreignIoHandler);
  struct Restore {
    XIOErrorHandler handler;
    ~Restore() { XSetIOErrorHandler(handler); }
  } restore{before};
  gForeignIoErrors = 0;
  std::string error;
  Services s = services;
  s.screen = platform::openX11Screen(&error);  // on the doomed server, DISPLAY points there now
  setenv("DISPLAY", gXvfb->display().c_str(), 1);
  ASSERT_TRUE(s.screen) << error;
  cam.reset();
  cam = std::make_unique<TScreenCamera>(nullptr, s);
  cam->Settings.FRecordCursor = false;
  cam->Settings.FMinimizeOnStart = false;
  cam->ListCompressors();
  cam->Settings.FCompressorIndex = 0;
  cam->Settings.FRegionMode = TRegionMode::Fixed;
  cam->FWidth = 64;
  cam->FHeight = 64;
  cam->Settings.FRecordInterval = 40;
  const std::string out = desk->dir + "lost.avi";
  cam->StartRecording(out);
  ASSERT_TRUE(waitFor([&] { return cam->Session->FFramesWritten >= 5; }, 10000));
  doomed.reset();  // the server ends
  ASSERT_TRUE(waitFor([&] { return !cam->SessionBusy(); }, 20000));
  EXPECT_TRUE(cam->DisplayLost());
  EXPECT_TRUE(s.screen->connectionLost());
  EXPECT_EQ(cam->StopMode(), TStopMode::Keep);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_FALSE(fs::exists(cam->TempVideoFile()));
  const auto probe = lumora::testing::probeVideo(out);
  const int width = probe.width, frames = static_cast<int>(probe.frames);
  EXPECT_EQ(width, 64);
  EXPECT_GE(frames, 5);
  EXPECT_EQ(frames, cam->Session->FFramesWritten.load());
  EXPECT_EQ(gForeignIoErrors.load(), 0);
}

int main(int argc, char** argv) {
  lumora::testing::PrivateXvfb xvfb("640x480x24");
  gXvfb = &xvfb;
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
