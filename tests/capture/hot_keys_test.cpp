// SPDX-License-Identifier: GPL-3.0-or-later
// Esc and Shift+Esc are held only while they can act: a recording until
// its save begins, the selection screen, the live preview.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "capture/camera.h"
#include "capture/hot_key_policy.h"
#include "fakes.h"
#include "support/media.h"
#include "support/qt_wait.h"
#include "test_compressors.h"

using namespace lumora::capture;
using lumora::testing::FakeDesktop;
namespace platform = lumora::platform;
namespace sys = lumora::sys;

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
  return lumora::testing::waitProcessingEvents(done, std::chrono::milliseconds(timeoutMs));
}

struct HotKeysFixture : ::testing::Test {
  void SetUp() override {
    auto s = desk.services();
    s.clock = std::make_shared<sys::SystemClock>();  // a real session paces itself
    cam = std::make_unique<TScreenCamera>(nullptr, s);
    cam->Settings.FMinimizeOnStart = false;
    cam->Settings.FRestoreAfter = false;
    cam->Settings.FShowFrame = false;
    cam->Settings.FRecordCursor = false;
    cam->Settings.FRecordInterval = 50;
    cam->FWidth = 64;
    cam->FHeight = 48;
    cam->ListCompressors();
    cam->Settings.FCompressorIndex = 0;  // the default compressor: no question
  }
  void TearDown() override {
    cam.reset();
    QCoreApplication::processEvents();
  }

  bool keepHeld() const { return desk.hotkeys->registered(platform::MOD_SHIFT, platform::VK_ESCAPE); }
  bool cancelHeld() const { return desk.hotkeys->registered(0, platform::VK_ESCAPE); }
  bool bothHeld() const { return keepHeld() && cancelHeld() && cam->HotKeysHeld(); }
  bool noneHeld() const { return !keepHeld() && !cancelHeld() && !cam->HotKeysHeld(); }

  void startSession(TRegionMode mode) {
    cam->Settings.FRegionMode = mode;
    cam->StartRecording(desk.dir + "session.avi");
  }
  bool sessionEnded() {
    return waitFor([&] { return !cam->SessionBusy(); });
  }

  FakeDesktop desk;
  std::unique_ptr<TScreenCamera> cam;
};

}  // namespace

TEST(HotKeyPolicy, HeldOnlyWhileTheKeysCanAct) {
  struct Case {
    bool recording, selectionPending, previewOn, wanted;
  };
  const Case cases[] = {
      {false, false, false, false},  // idle, also while a finished session saves
      {true, false, false, true},    {false, true, false, true}, {false, false, true, true},
      {true, false, true, true},     {false, true, true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HotKeysWanted(c.recording, c.selectionPending, c.previewOn), c.wanted)
        << c.recording << c.selectionPending << c.previewOn;
}

TEST_F(HotKeysFixture, AnIdleCameraHoldsNeither) {
  EXPECT_TRUE(noneHeld());
  EXPECT_FALSE(desk.hotkeys->press(0, platform::VK_ESCAPE));
  EXPECT_FALSE(desk.hotkeys->press(platform::MOD_SHIFT, platform::VK_ESCAPE));
  EXPECT_EQ(cam->StopMode(), TStopMode::None);
  // The tick of an idle camera does not take them either.
  cam->TrackTick();
  EXPECT_TRUE(noneHeld());
}

TEST_F(HotKeysFixture, ThePreviewHoldsThemAndEscSwitchesItOff) {
  cam->SetPreview(true);
  EXPECT_TRUE(bothHeld());
  cam->SetPreview(false);
  EXPECT_TRUE(noneHeld());

  cam->SetPreview(true);
  ASSERT_TRUE(desk.hotkeys->press(0, platform::VK_ESCAPE));
  EXPECT_FALSE(cam->FPreviewOn);
  EXPECT_TRUE(noneHeld());
}

TEST_F(HotKeysFixture, TheSelectionScreenHoldsThemUntilEscOrTheConfirm) {
  startSession(TRegionMode::Drawn);
  ASSERT_TRUE(cam->SelectionPending);
  EXPECT_TRUE(bothHeld());
  ASSERT_TRUE(desk.hotkeys->press(0, platform::VK_ESCAPE));
  EXPECT_FALSE(cam->SelectionPending);
  EXPECT_TRUE(noneHeld());

  // Armed again and confirmed without a file name: no session, no keys.
  startSession(TRegionMode::Drawn);
  EXPECT_TRUE(bothHeld());
  cam->OutputFileName.clear();
  cam->SelectionDrawn = true;
  cam->SelectionMouseDown(Qt::LeftButton, Qt::ControlModifier, 0, 0);
  EXPECT_FALSE(cam->SelectionPending);
  EXPECT_FALSE(cam->SessionBusy());
  EXPECT_TRUE(noneHeld());
}

TEST_F(HotKeysFixture, AConfirmedSelectionRecordsWithTheKeysHeld) {
  startSession(TRegionMode::Drawn);
  cam->SelectionMouseDown(Qt::LeftButton, Qt::NoModifier, 10, 10);
  cam->SelectionMouseMove(90, 70);
  cam->SelectionMouseUp(Qt::LeftButton, Qt::NoModifier, 90, 70);
  cam->SelectionMouseDown(Qt::LeftButton, Qt::ControlModifier, 90, 70);
  ASSERT_TRUE(cam->FState.recording());
  EXPECT_TRUE(bothHeld());
  ASSERT_TRUE(waitFor([&] { return cam->Session->FFramesWritten >= 2; }));
  ASSERT_TRUE(desk.hotkeys->press(0, platform::VK_ESCAPE));
  EXPECT_TRUE(noneHeld());
  ASSERT_TRUE(sessionEnded());
  EXPECT_TRUE(noneHeld());
}

TEST_F(HotKeysFixture, ARecordingHoldsThemUntilItsSaveBegins) {
  // Each way of ending: the keys go back at once, while the session still
  // finishes (an Esc then would reach the save).
  struct Way {
    const char* name;
    std::function<void(TScreenCamera&, FakeDesktop&)> stop;
    TStopMode stopMode;
  };
  const Way ways[] = {
      {"Shift+Esc", [](TScreenCamera&, FakeDesktop& d) { ASSERT_TRUE(d.hotkeys->press(platform::MOD_SHIFT, platform::VK_ESCAPE)); }, TStopMode::Keep},
      {"Esc", [](TScreenCamera&, FakeDesktop& d) { ASSERT_TRUE(d.hotkeys->press(0, platform::VK_ESCAPE)); }, TStopMode::Discard},
      {"the stop button", [](TScreenCamera& c, FakeDesktop&) { c.StopRecording(); }, TStopMode::Keep},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    cam->Session->FFramesWritten = 0;
    startSession(TRegionMode::Fixed);
    ASSERT_TRUE(cam->FState.recording());
    EXPECT_TRUE(bothHeld());
    ASSERT_TRUE(waitFor([&] { return cam->Session->FFramesWritten >= 2; }));
    way.stop(*cam, desk);
    EXPECT_EQ(cam->StopMode(), way.stopMode);
    EXPECT_FALSE(cam->FState.recording());
    EXPECT_TRUE(noneHeld());
    ASSERT_TRUE(sessionEnded());
    EXPECT_TRUE(noneHeld());
  }
}

TEST_F(HotKeysFixture, ThePreviewKeepsThemAcrossARecordingUntilItIsSwitchedOff) {
  cam->SetPreview(true);
  startSession(TRegionMode::Fixed);
  EXPECT_TRUE(bothHeld());
  ASSERT_TRUE(waitFor([&] { return cam->Session->FFramesWritten >= 1; }));
  cam->StopRecording();  // also switches the preview off
  EXPECT_FALSE(cam->FPreviewOn);
  EXPECT_TRUE(noneHeld());
  ASSERT_TRUE(sessionEnded());
}

TEST_F(HotKeysFixture, ASessionThatEndsByItselfGivesThemBack) {
  // The recording thread clears the flag on its own (a refused question, a
  // failed write): the next tick gives the keys back, and the thread's end
  // in any case.
  cam->FState.begin();
  cam->SyncHotKeys();
  ASSERT_TRUE(bothHeld());
  cam->FState.giveUp();
  cam->TrackTick();
  EXPECT_TRUE(noneHeld());

  // For real: no compressor chosen and the question answered No.
  cam->Settings.FCompressorIndex = -1;
  startSession(TRegionMode::Fixed);
  EXPECT_TRUE(bothHeld());
  ASSERT_TRUE(sessionEnded());
  EXPECT_FALSE(desk.questions->asked.empty());
  EXPECT_TRUE(noneHeld());
}

TEST_F(HotKeysFixture, AKeyAnotherProgramHoldsIsReportedMissing) {
  desk.hotkeys->holdByOtherClient(0, platform::VK_ESCAPE);
  cam->SetPreview(true);
  EXPECT_TRUE(keepHeld());
  EXPECT_FALSE(cancelHeld());
  EXPECT_FALSE(cam->HotKeysHeld());
  cam->SetPreview(false);
  EXPECT_TRUE(noneHeld());
}

TEST_F(HotKeysFixture, EscHidesTheLinesSoTheNextSelectionStartsWithout) {
  startSession(TRegionMode::Drawn);
  cam->TrackTick();
  ASSERT_TRUE(cam->FSelectionForm->isVisible());
  cam->SelectionMouseDown(Qt::LeftButton, Qt::NoModifier, 100, 100);
  cam->SelectionMouseMove(400, 300);
  cam->SelectionMouseUp(Qt::LeftButton, Qt::NoModifier, 400, 300);
  for (auto* line : cam->FCrossLines) ASSERT_TRUE(line->isVisible());

  ASSERT_TRUE(desk.hotkeys->press(0, platform::VK_ESCAPE));
  EXPECT_FALSE(cam->FSelectionForm->isVisible());
  for (auto* line : cam->FCrossLines) EXPECT_TRUE(line->isHidden());

  // Up again: the rectangle is still drawn, but no line shows until the
  // next press.
  startSession(TRegionMode::Drawn);
  cam->TrackTick();
  ASSERT_TRUE(cam->FSelectionForm->isVisible());
  EXPECT_TRUE(cam->SelectionDrawn);
  for (auto* line : cam->FCrossLines) EXPECT_FALSE(line->isVisible());
  cam->SelectionMouseDown(Qt::LeftButton, Qt::NoModifier, 400, 300);
  EXPECT_TRUE(cam->FCrossLines[0]->isVisible());
  EXPECT_TRUE(cam->FCrossLines[1]->isVisible());
  EXPECT_FALSE(cam->FCrossLines[2]->isVisible());
  ASSERT_TRUE(desk.hotkeys->press(0, platform::VK_ESCAPE));
}

TEST_F(HotKeysFixture, AnEscWhileAKeptRecordingWritesItsLastFramesKeepsIt) {
  // The compressor holds the queue back until the test lets it go, so the
  // Esc surely comes while the frames of a kept recording are still being
  // written.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  auto c = std::make_shared<lumora::testing::TestCompressor>(lumora::vfw::mmioFOURCC('G', 'A', 'T', 'E'));
  int compressed = 0;
  c->beforeCompress = [&] {
    if (++compressed < 2) return;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return released; });
  };
  lumora::testing::InstalledCompressor installed(c);
  installed.choose(*cam);
  const std::string out = desk.dir + "session.avi";
  startSession(TRegionMode::Fixed);
  ASSERT_TRUE(waitFor([&] { return cam->Session->FFramesGrabbed >= 6; }));
  ASSERT_TRUE(desk.hotkeys->press(platform::MOD_SHIFT, platform::VK_ESCAPE));
  cam->SetPreview(true);  // which holds the keys again
  ASSERT_TRUE(desk.hotkeys->press(0, platform::VK_ESCAPE));
  {
    std::lock_guard<std::mutex> lock(m);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(sessionEnded());
  EXPECT_EQ(cam->StopMode(), TStopMode::Keep);
  EXPECT_EQ(cam->SavedFile(), out);
  EXPECT_GE(cam->Session->FFramesWritten, 6);
  const auto video = lumora::testing::probeVideo(out);
  ASSERT_TRUE(video.ok);
  EXPECT_EQ(video.frames, cam->Session->FFramesWritten.load());
}
