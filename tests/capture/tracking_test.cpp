// SPDX-License-Identifier: GPL-3.0-or-later
// The tracking tick, the preview switch and the selection screen's handlers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>

#include "capture/camera.h"
#include "fakes.h"
#include "support/qt_wait.h"

using namespace lumora::capture;
using lumora::testing::FakeDesktop;

namespace {

// Drives a TScreenCamera on a fake desktop and checks the region, the overlay windows and the
// preview calls that result. Most tests call TrackTick or the selection handlers directly instead
// of waiting for the timer or real mouse events, and mark a recording with FState.begin() alone,
// so no session runs. Preview calls are reduced to three flags, in the order bitmap present,
// preview active, recording. The last test differs: it runs a real session on the system clock and
// needs the event loop.
struct PreviewCall {
  bool bitmap, active, recording;
  bool operator==(const PreviewCall&) const = default;
};

struct TickFixture : ::testing::Test {
  void SetUp() override {
    cam = std::make_unique<TScreenCamera>(nullptr, desk.services());
    cam->FOnPreview = [this](TScreenCamera*, const QImage* b, bool a, bool r) { calls.push_back({b != nullptr, a, r}); };
  }
  void TearDown() override {
    // Ends the state that some tests begin by hand before the camera is destroyed; it also runs
    // for tests that never began one.
    cam->FState.end();
    cam.reset();
  }
  // Declared before cam, so the desktop is built first and outlives the camera that uses its
  // services.
  FakeDesktop desk{1920, 1080, 32};
  std::unique_ptr<TScreenCamera> cam;
  std::vector<PreviewCall> calls;
};

}  // namespace

TEST_F(TickFixture, FullScreenRecordingWithoutPreviewShowsNoFrame) {
  cam->Settings.FRegionMode = TRegionMode::FullScreen;
  cam->FFullScreen = true;
  cam->FState.begin();
  cam->TrackTick();
  EXPECT_FALSE(cam->FFlashingWnd->isVisible());
  // Comparing the whole list also proves that one tick makes exactly one call.
  EXPECT_EQ(calls, (std::vector<PreviewCall>{{false, false, true}}));
}

TEST_F(TickFixture, FollowMouseClampsTheRegionAndShowsTheFrame) {
  cam->Settings.FRegionMode = TRegionMode::FollowMouse;
  cam->FWidth = 300;
  cam->FHeight = 200;
  cam->SetPreview(true);
  struct Case { int x, y, left, top; };
  // The region is centred on the pointer and then kept on the screen. At (960, 540) that gives 960
  // - 150 = 810 and 540 - 100 = 440. At (5, 5) the result would be negative and becomes 0; at
  // (1919, 1079) it stops at 1920 - 300 = 1620 and 1080 - 200 = 880.
  for (const Case c : {Case{5, 5, 0, 0}, Case{1919, 1079, 1620, 880}, Case{960, 540, 810, 440}}) {
    desk.virtualScreen->setCursorPos(c.x, c.y);
    cam->TrackTick();
    EXPECT_EQ(cam->FLeft, c.left);
    EXPECT_EQ(cam->FTop, c.top);
  }
  EXPECT_TRUE(cam->FFollowMouse);
  EXPECT_TRUE(cam->FFlashingWnd->isVisible());
  EXPECT_EQ(calls.back(), (PreviewCall{true, true, false}));
}

TEST_F(TickFixture, NoFrameWhenItIsSwitchedOffButThePreviewRuns) {
  cam->Settings.FRegionMode = TRegionMode::Fixed;
  cam->Settings.FShowFrame = false;
  cam->SetPreview(true);
  cam->TrackTick();
  EXPECT_FALSE(cam->FFlashingWnd->isVisible());
  // The frame setting affects only the window: the preview still receives a bitmap.
  EXPECT_EQ(calls.back(), (PreviewCall{true, true, false}));
}

TEST_F(TickFixture, NoHandlerNoGrab) {
  cam->FOnPreview = nullptr;
  cam->Settings.FRegionMode = TRegionMode::Fixed;
  cam->SetPreview(true);
  // Read after SetPreview, so only copies made by the tick itself can change the count.
  const int before = desk.virtualScreen->copies();
  cam->TrackTick();
  EXPECT_EQ(desk.virtualScreen->copies(), before);
  EXPECT_TRUE(cam->FFlashingWnd->isVisible());
}

TEST_F(TickFixture, ModeZeroDuringARecordingBecomesFixed) {
  cam->Settings.FRegionMode = TRegionMode::Drawn;
  cam->FState.begin();
  // An arbitrary position that shows the tick keeps the current region when it changes the mode.
  cam->FLeft = 33;
  cam->TrackTick();
  EXPECT_EQ(cam->Settings.FRegionMode, TRegionMode::Fixed);
  EXPECT_FALSE(cam->FSelectAtStart);
  EXPECT_EQ(cam->FLeft, 33);
  EXPECT_FALSE(cam->FSelectionForm->isVisible());
  EXPECT_TRUE(cam->FFlashingWnd->isVisible());
}

TEST_F(TickFixture, PreviewInModeZeroBringsUpTheSelectionScreen) {
  cam->Settings.FRegionMode = TRegionMode::Drawn;
  cam->SetPreview(true);
  cam->TrackTick();
  EXPECT_TRUE(cam->FSelectionForm->isVisible());
  EXPECT_EQ(cam->FSelectionForm->geometry(), QRect(0, 0, 1920, 1080));
  EXPECT_TRUE(calls.empty());  // no preview while the screen is up
}

TEST_F(TickFixture, SwitchingThePreviewOffDuringARecordingKeepsTheTick) {
  cam->Settings.FRegionMode = TRegionMode::Fixed;
  cam->FState.begin();
  cam->SetPreview(true);
  cam->SetPreview(false);
  // The recording still needs the tick, so the timer outlives the preview.
  EXPECT_TRUE(cam->FTrackTimer->isActive());
  cam->TrackTick();
  EXPECT_TRUE(cam->FFlashingWnd->isVisible());
  EXPECT_EQ(calls.back(), (PreviewCall{false, false, true}));
  cam->FState.end();
  // The preview is already off, but this call is not a no-op: with the recording over it stops the
  // timer, hides the frame and reports a final call with no flag set.
  cam->SetPreview(false);
  EXPECT_FALSE(cam->FTrackTimer->isActive());
  EXPECT_FALSE(cam->FFlashingWnd->isVisible());
  EXPECT_EQ(calls.back(), (PreviewCall{false, false, false}));
}

TEST_F(TickFixture, DragReleaseAndConfirm) {
  cam->Settings.FRegionMode = TRegionMode::Drawn;
  // Set by hand to act as a recording that waits for its region.
  cam->SelectionPending = true;
  cam->TrackTick();
  desk.virtualScreen->setCursorPos(7, 7);  // elsewhere: the positions come with the events
  cam->SelectionMouseDown(Qt::LeftButton, Qt::NoModifier, 100, 100);
  EXPECT_TRUE(cam->SelectionDragging);
  EXPECT_TRUE(cam->FCrossLines[0]->isVisible());
  EXPECT_FALSE(cam->FCrossLines[2]->isVisible());
  EXPECT_EQ(cam->FCrossLines[0]->geometry(), QRect(100, 0, 2, 1080));
  EXPECT_EQ(cam->FCrossLines[1]->geometry(), QRect(0, 100, 1920, 2));
  cam->SelectionMouseMove(400, 300);
  // The move sets this, not the release; confirming depends on it.
  EXPECT_TRUE(cam->SelectionDrawn);
  EXPECT_TRUE(cam->FCrossLines[3]->isVisible());
  EXPECT_EQ(cam->FCrossLines[2]->geometry(), QRect(400, 0, 2, 1080));
  EXPECT_TRUE(cam->FSelectionForm->translucent());
  cam->SelectionMouseUp(Qt::LeftButton, Qt::NoModifier, 400, 300);
  EXPECT_EQ(cam->FLeft, 100);
  EXPECT_EQ(cam->FTop, 100);
  // The size is the difference of the corners: 400 - 100 = 300 wide and 300 - 100 = 200 high.
  EXPECT_EQ(cam->FWidth, 300);
  EXPECT_EQ(cam->FHeight, 200);
  // A right press does nothing.
  cam->SelectionMouseDown(Qt::RightButton, Qt::NoModifier, 400, 300);
  EXPECT_TRUE(cam->SelectionDrawn);
  // Ctrl + left click confirms: with no output name no session starts.
  cam->SelectionMouseDown(Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, 400, 300);
  // Shift held together with Ctrl does not prevent the confirmation.
  EXPECT_EQ(cam->Settings.FRegionMode, TRegionMode::Fixed);
  EXPECT_FALSE(cam->SelectionPending);
  EXPECT_FALSE(cam->SelectionDrawn);
  EXPECT_FALSE(cam->FSelectionForm->isVisible());
  EXPECT_EQ(cam->FRecordThread, nullptr);
  for (auto* line : cam->FCrossLines) EXPECT_FALSE(line->isVisible());
}

TEST_F(TickFixture, DraggingBackwardsGivesTheSameRegion) {
  // Starts at the bottom right corner, so the handlers must take the smaller coordinates as the
  // origin and keep the size positive.
  cam->SelectionMouseDown(Qt::LeftButton, Qt::NoModifier, 400, 300);
  cam->SelectionMouseMove(100, 100);
  cam->SelectionMouseUp(Qt::LeftButton, Qt::NoModifier, 100, 100);
  EXPECT_EQ(cam->FLeft, 100);
  EXPECT_EQ(cam->FTop, 100);
  EXPECT_EQ(cam->FWidth, 300);
  EXPECT_EQ(cam->FHeight, 200);
}

TEST_F(TickFixture, PressAndReleaseWithoutAMoveReturnsToAiming) {
  cam->SelectionMouseDown(Qt::LeftButton, Qt::NoModifier, 250, 150);
  cam->SelectionMouseUp(Qt::LeftButton, Qt::NoModifier, 250, 150);
  EXPECT_EQ(cam->FLeft, 0);
  EXPECT_EQ(cam->FTop, 0);
  // With no second corner the region runs from the screen's origin to the pressed point, hence 250
  // by 150.
  EXPECT_EQ(cam->FWidth, 250);
  EXPECT_EQ(cam->FHeight, 150);
  EXPECT_FALSE(cam->SelectionDragging);
  EXPECT_FALSE(cam->SelectionDrawn);
  // Ctrl + left click cannot confirm: it starts a new drag.
  cam->Settings.FRegionMode = TRegionMode::Drawn;
  // SelectionDrawn is false here, so the click counts as an ordinary press.
  cam->SelectionMouseDown(Qt::LeftButton, Qt::ControlModifier, 250, 150);
  EXPECT_EQ(cam->Settings.FRegionMode, TRegionMode::Drawn);
  EXPECT_TRUE(cam->SelectionDragging);
}

// The owner's minimise brings the frame back on top only when the tick had
// shown it; the camera stops listening when it goes.
TEST(Overlay, OwnerMinimiseRaisesAFrameTheTickShowed) {
  FakeDesktop desk;
  QObject owner;
  {
    // The inner scope destroys the camera while desk and owner still exist, so the callback can be
    // checked afterwards.
    TScreenCamera cam(&owner, desk.services());
    ASSERT_TRUE(desk.overlay->onMinimize);
    ASSERT_EQ(cam.FFlashingWnd, desk.overlay->frame);
    desk.overlay->onMinimize();
    EXPECT_FALSE(cam.FFlashingWnd->isVisible());  // never shown by a tick
    cam.Settings.FRegionMode = TRegionMode::Fixed;
    cam.SetPreview(true);
    cam.TrackTick();
    ASSERT_TRUE(cam.FFlashingWnd->isVisible());
    // Changes the fake window directly, without telling the camera, so raising it again has to
    // rest on what the last tick did.
    desk.overlay->frame->visible = false;  // covered by the minimise
    desk.overlay->onMinimize();
    EXPECT_TRUE(cam.FFlashingWnd->isVisible());
    cam.SetPreview(false);
  }
  EXPECT_FALSE(desk.overlay->onMinimize);
}

// Without an overlay the camera runs with windows that are never shown.
TEST(Overlay, NoneGivenShowsNothing) {
  FakeDesktop desk;
  Services s = desk.services();
  s.overlay = nullptr;
  TScreenCamera cam(nullptr, s);
  // The windows exist even without an overlay, and the ticks below run on them.
  ASSERT_NE(cam.FFlashingWnd, nullptr);
  ASSERT_NE(cam.FSelectionForm, nullptr);
  cam.Settings.FRegionMode = TRegionMode::Fixed;
  cam.SetPreview(true);
  cam.TrackTick();
  EXPECT_FALSE(cam.FFlashingWnd->isVisible());
  cam.Settings.FRegionMode = TRegionMode::Drawn;
  cam.TrackTick();
  EXPECT_FALSE(cam.FSelectionForm->isVisible());
  for (auto* line : cam.FCrossLines) ASSERT_NE(line, nullptr);
  cam.SetPreview(false);
}

TEST(PreviewWhileRecording, ShowsTheRecordedFramesWithoutCopyingTheScreenAgain) {
  FakeDesktop desk;
  auto services = desk.services();
  services.clock = std::make_shared<lumora::sys::SystemClock>();  // a real session paces itself
  desk.virtualScreen->fill(0x336699);
  std::atomic<int> copiesOnMainThread{0};
  QThread* mainThread = QCoreApplication::instance()->thread();
  // Copies made by the recording thread are expected and left out; the hook can run on either
  // thread, hence the atomic counter.
  desk.screen->afterCopy = [&] {
    if (QThread::currentThread() == mainThread) ++copiesOnMainThread;
  };
  TScreenCamera cam(nullptr, services);
  cam.Settings.FMinimizeOnStart = false;
  cam.Settings.FRestoreAfter = false;
  cam.Settings.FRecordCursor = false;
  cam.Settings.FRecordInterval = 20;
  cam.Settings.FRegionMode = TRegionMode::Fixed;
  cam.FLeft = 10;
  cam.FTop = 20;
  cam.FWidth = 64;
  cam.FHeight = 48;
  cam.ListCompressors();
  cam.Settings.FCompressorIndex = 0;
  QImage shown;
  cam.FOnPreview = [&](TScreenCamera*, const QImage* b, bool active, bool recording) {
    // Takes a deep copy, because the image is examined after the handler has returned.
    if (b && active && recording) shown = b->copy();
  };
  cam.SetPreview(true);
  cam.StartRecording(desk.dir + "p.avi");
  // Taken after StartRecording, so copies made while starting do not count. From here on the
  // preview has to use the session's frames.
  const int copiesBefore = copiesOnMainThread;
  ASSERT_TRUE(lumora::testing::waitProcessingEvents([&] { return cam.Session->FFramesWritten >= 5 && !shown.isNull(); },
                                                    std::chrono::seconds(20)));
  EXPECT_EQ(copiesOnMainThread, copiesBefore);
  EXPECT_EQ(shown.size(), QSize(64, 48));
  // The mask drops the alpha byte, leaving the colour the screen was filled with.
  EXPECT_EQ(shown.pixel(5, 5) & 0xFFFFFF, 0x336699u);
  cam.StopRecording();
  // Keeps events running until the session has ended, before the camera and the locals its
  // handlers refer to go out of scope.
  ASSERT_TRUE(lumora::testing::waitProcessingEvents([&] { return !cam.SessionBusy(); }, std::chrono::seconds(20)));
}
