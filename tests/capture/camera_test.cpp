// SPDX-License-Identifier: GPL-3.0-or-later
// The camera's construction, hot keys, clock and session control.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>

#include "capture/camera.h"
#include "fakes.h"
#include "test_compressors.h"

using namespace lumora::capture;
using lumora::testing::FakeDesktop;
namespace platform = lumora::platform;

namespace {

// Writes one byte, replacing whatever the file held. The temporary stream is destroyed at the end
// of the statement, so the file is flushed and closed before the caller goes on.
void touch(const std::string& path) { std::ofstream(path) << "x"; }
// Tells by opening for reading, so a file that is there but cannot be read counts as absent.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

TEST(Camera, StartsWithItsDefaults) {
  FakeDesktop desk(1366, 768, 32);
  TScreenCamera cam(nullptr, desk.services());
  // The screen values must equal the numbers given to the fake desktop above, which shows that the
  // camera takes them from its services and not from constants.
  EXPECT_EQ(cam.FScreenBitCount, 32);
  EXPECT_EQ(cam.FScreenWidth, 1366);
  EXPECT_EQ(cam.FScreenHeight, 768);
  EXPECT_EQ(cam.Settings.FRegionMode, TRegionMode::FollowMouse);
  EXPECT_EQ(cam.FLeft, 0);
  EXPECT_EQ(cam.FTop, 0);
  EXPECT_EQ(cam.FWidth, 300);
  EXPECT_EQ(cam.FHeight, 200);
  EXPECT_EQ(cam.Settings.FRecordInterval, 100);
  EXPECT_EQ(cam.Settings.FPlaybackRate, 10);
  EXPECT_EQ(cam.Settings.FKeyFrameEvery, 8);
  EXPECT_EQ(cam.Settings.FQuality, 9000);
  // No catalogue entry is chosen yet, although a handler and a name are already set: the index and
  // those two fields are separate state.
  EXPECT_EQ(cam.Settings.FCompressorIndex, -1);
  EXPECT_EQ(cam.FCompressorHandler, HandlerMSVC);
  EXPECT_EQ(cam.FCompressorName, "Microsoft Video 1");
  EXPECT_EQ(cam.Settings.FThreadPriority, 0);
  EXPECT_EQ(cam.Settings.FColorFilter, 0);
  EXPECT_TRUE(cam.Settings.FRecordCursor);
  EXPECT_TRUE(cam.Settings.FShowFrame);
  EXPECT_TRUE(cam.Settings.FDrawCross);
  EXPECT_TRUE(cam.Settings.FMinimizeOnStart);
  EXPECT_TRUE(cam.Settings.FRestoreAfter);
  EXPECT_FALSE(cam.FState.recording());
  EXPECT_FALSE(cam.FFollowMouse);
  EXPECT_FALSE(cam.Settings.FCompress);
  EXPECT_FALSE(cam.Session->FHasAudio);
  EXPECT_FALSE(cam.Settings.FDuration.Enabled);
  EXPECT_EQ(cam.StopMode(), TStopMode::None);
  EXPECT_EQ(cam.TempVideoFile(), desk.dir + "~vstream.avi");
  EXPECT_EQ(cam.TempAudioFile(), desk.dir + "~astream.wav");
  EXPECT_FALSE(cam.FTrackTimer->isActive());
  EXPECT_EQ(cam.FTrackTimer->interval(), 20);
  EXPECT_FALSE(cam.FClockTimer->isActive());
  EXPECT_EQ(cam.FClockTimer->interval(), 1000);
  // The default compressor is in the catalogue and listed by its description.
  ASSERT_GE(cam.FCompressorCount, 1);
  EXPECT_EQ(cam.FCompressorNames.front(), "Microsoft Video 1");
}

TEST(Camera, TempDirectoryGetsOneSlash) {
  FakeDesktop desk;
  auto s = desk.services();
  // Relies on `desk.dir` being non-empty and ending in a slash; the camera has to put the slash
  // back for the path below to match.
  s.tempDir = desk.dir.substr(0, desk.dir.size() - 1);  // without the trailing slash
  TScreenCamera cam(nullptr, s);
  EXPECT_EQ(cam.TempVideoFile(), desk.dir + "~vstream.avi");
}

// The desktop is declared outside the inner block, so it outlives the camera and can still be
// asked about the keys after the destructor has run.
TEST(Camera, DestructionRemovesLeftoversAndReleasesHotKeys) {
  FakeDesktop desk;
  {
    TScreenCamera cam(nullptr, desk.services());
    cam.SetPreview(true);  // the keys are held while they can act
    EXPECT_TRUE(desk.hotkeys->registered(platform::MOD_SHIFT, platform::VK_ESCAPE));
    EXPECT_TRUE(desk.hotkeys->registered(0, platform::VK_ESCAPE));
    // Both files are made after the camera: its constructor moves a video file it finds under this
    // name aside, and the destructor's own removal would then go untested.
    touch(cam.TempVideoFile());
    touch(cam.TempAudioFile());
  }
  EXPECT_FALSE(exists(desk.dir + "~vstream.avi"));
  EXPECT_FALSE(exists(desk.dir + "~astream.wav"));
  EXPECT_FALSE(desk.hotkeys->registered(platform::MOD_SHIFT, platform::VK_ESCAPE));
  EXPECT_FALSE(desk.hotkeys->registered(0, platform::VK_ESCAPE));
}

TEST(Camera, AHotKeyHeldElsewhereIsSimplyMissing) {
  FakeDesktop desk;
  // Taken before the preview is switched on, because that is when the camera tries to register its
  // keys. Losing Esc must not cost it Shift+Esc, yet HotKeysHeld() is false as soon as one of the
  // two is missing.
  desk.hotkeys->holdByOtherClient(0, platform::VK_ESCAPE);
  TScreenCamera cam(nullptr, desk.services());
  cam.SetPreview(true);
  EXPECT_TRUE(desk.hotkeys->registered(platform::MOD_SHIFT, platform::VK_ESCAPE));
  EXPECT_FALSE(desk.hotkeys->press(0, platform::VK_ESCAPE));
  EXPECT_FALSE(cam.HotKeysHeld());
}

TEST(HotKeys, ShiftEscWhileIdleChangesNothing) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  // An idle camera does not hold the key; its message still acts so.
  EXPECT_FALSE(desk.hotkeys->press(platform::MOD_SHIFT, platform::VK_ESCAPE));
  // The message is built by hand because the fake desktop has no holder to deliver the key press
  // to.
  TMessage m;
  m.Msg = WM_HOTKEY;
  m.WParam = cam.FHotKey1;
  cam.HotKeyWndProc(m);
  EXPECT_EQ(cam.StopMode(), TStopMode::None);
  EXPECT_FALSE(cam.FState.recording());
  EXPECT_EQ(desk.app->restored, 0);
}

TEST(HotKeys, OtherMessagesAreIgnored) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  TMessage m;
  // A number other than WM_HOTKEY, paired with a valid key id, so that only the message number can
  // be the reason for ignoring it. The result starts at 7 to show that the handler itself writes
  // the 0.
  m.Msg = 0x0100;
  m.WParam = cam.FHotKey2;
  m.Result = 7;
  cam.HotKeyWndProc(m);
  EXPECT_EQ(m.Result, 0);
  EXPECT_EQ(cam.StopMode(), TStopMode::None);
}

TEST(HotKeys, EscCancelsAnArmedSelection) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  cam.Settings.FRegionMode = TRegionMode::Drawn;
  cam.Settings.FRestoreAfter = true;
  // With a drawn region this only arms the selection: no thread starts, and the form appears at
  // the next tracking tick, called by hand below instead of waiting for the timer.
  cam.StartRecording(desk.dir + "out.avi");
  EXPECT_TRUE(cam.SelectionPending);
  EXPECT_FALSE(cam.FState.recording());
  EXPECT_EQ(cam.FRecordThread, nullptr);
  cam.TrackTick();
  EXPECT_TRUE(cam.FSelectionForm->isVisible());
  cam.FCrossLines[0]->show();
  cam.SelectionDrawn = true;
  ASSERT_TRUE(desk.hotkeys->press(0, platform::VK_ESCAPE));
  EXPECT_FALSE(cam.SelectionPending);
  EXPECT_FALSE(cam.FSelectionForm->isVisible());
  // isHidden() reports a widget's own state, whereas isVisible() is also false when merely its
  // parent is hidden; hence the line shown by hand above.
  for (auto* line : cam.FCrossLines) EXPECT_TRUE(line->isHidden());  // not only with the form
  EXPECT_TRUE(cam.SelectionDrawn);  // left as it was
  EXPECT_EQ(desk.app->restored, 1);
}

TEST(HotKeys, EscSwitchesAnIdlePreviewOff) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  int previews = 0;
  // Starts as true, so the false expected at the end can only have come from the callback. The
  // single call counted is the one that reports the preview as off.
  bool lastActive = true;
  cam.FOnPreview = [&](TScreenCamera*, const QImage*, bool active, bool) { ++previews; lastActive = active; };
  cam.SetPreview(true);
  EXPECT_TRUE(cam.FTrackTimer->isActive());
  desk.hotkeys->press(0, platform::VK_ESCAPE);
  EXPECT_FALSE(cam.FPreviewOn);
  EXPECT_FALSE(cam.FTrackTimer->isActive());
  EXPECT_EQ(previews, 1);
  EXPECT_FALSE(lastActive);
}

TEST(Clock, CountsTicksAndStopsAtTheLimit) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  struct Case { bool enabled; int h, m, s; int ticks; bool stops; };
  // One tick is one second: 1 min 5 s is 60 + 5 = 65 ticks. A limit of 60 minutes is not met even
  // after 4000 ticks, though 3600 s have passed, because the clock's minutes go from 59 back to 0.
  const Case cases[] = {
      {true, 0, 0, 10, 10, true},   // after the tenth tick
      {true, 0, 0, 10, 9, false},
      {true, 0, 0, 0, 200, false},  // never
      {true, 0, 60, 0, 4000, false},
      {false, 0, 0, 10, 10, false},
      {true, 0, 1, 5, 65, true},
  };
  for (const auto& c : cases) {
    cam.ClockSeconds = 0;
    cam.ClockMinutes = 0;
    cam.ClockHours = 0;
    cam.Settings.FDuration = {c.enabled, static_cast<std::uint8_t>(c.h), static_cast<std::uint8_t>(c.m),
                     static_cast<std::uint8_t>(c.s)};
    cam.FState.begin();
    int stoppedAt = 0;
    for (int i = 1; i <= c.ticks; ++i) {
      cam.ClockTimerTick();
      // Keeps the first tick at which the recording was seen to be over; 0 means it was still
      // running. The loop goes on ticking after that.
      if (!cam.FState.recording() && stoppedAt == 0) stoppedAt = i;
    }
    // Compares with the last tick, so a row that should stop must do so exactly there: with a
    // limit of 10, stopping at tick 9 would fail.
    EXPECT_EQ(stoppedAt == c.ticks, c.stops) << c.h << ":" << c.m << ":" << c.s;
    EXPECT_EQ(cam.StopMode() == TStopMode::Keep, c.stops);
    cam.FState.end();
  }
  cam.ClockSeconds = 0;
  cam.ClockMinutes = 0;
  cam.ClockHours = 0;
  cam.Settings.FDuration = {};
  cam.ClockTimerTick();
  EXPECT_EQ(cam.FElapsedText, "0:0:1");
  // One tick has already been counted, so 64 more make 65 seconds, shown as 0:1:5 without padding
  // zeros.
  for (int i = 0; i < 64; ++i) cam.ClockTimerTick();
  EXPECT_EQ(cam.FElapsedText, "0:1:5");
  // Set just below the hour so that one tick has to carry from seconds to minutes and from minutes
  // to hours.
  cam.ClockMinutes = 59;
  cam.ClockSeconds = 59;
  cam.ClockTimerTick();
  EXPECT_EQ(cam.FElapsedText, "1:0:0");
}

TEST(Start, WhileRecordingChangesNothing) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  cam.OutputFileName = "before.avi";
  // Marks the state as recording without starting a thread, so a thread found afterwards could
  // only come from the refused start. The state is ended by hand before the camera goes.
  cam.FState.begin();
  cam.StartRecording("after.avi");
  EXPECT_EQ(cam.OutputFileName, "before.avi");
  EXPECT_EQ(cam.FRecordThread, nullptr);
  EXPECT_EQ(desk.app->minimized, 0);
  cam.FState.end();
}

TEST(Start, ModeZeroArmsTheSelectionOnly) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  cam.Settings.FRegionMode = TRegionMode::Drawn;
  cam.Settings.FMinimizeOnStart = true;
  cam.StartRecording("x.avi");
  EXPECT_TRUE(cam.SelectionPending);
  EXPECT_TRUE(cam.FSelectAtStart);
  EXPECT_FALSE(cam.FFollowMouse);
  EXPECT_FALSE(cam.FState.recording());
  EXPECT_EQ(cam.FRecordThread, nullptr);
  EXPECT_TRUE(cam.FTrackTimer->isActive());
  EXPECT_EQ(desk.app->minimized, 1);
  EXPECT_EQ(cam.OutputFileName, "x.avi");
  cam.SelectionPending = false;
}

TEST(Start, TellsTheScreenWhetherTheCursorIsRecorded) {
  // A compositor's cast draws the cursor in or leaves it out: the screen
  // learns the setting at each start, and not while a session runs.
  for (const bool cursor : {true, false}) {
    SCOPED_TRACE(cursor);
    // A new desktop and camera for each value, so the list of what the screen was told starts
    // empty and one entry means one call.
    FakeDesktop desk;
    TScreenCamera cam(nullptr, desk.services());
    cam.Settings.FRegionMode = TRegionMode::Drawn;
    cam.Settings.FRecordCursor = cursor;
    cam.StartRecording("x.avi");
    EXPECT_EQ(desk.screen->cursorRecordedAsked, std::vector<bool>{cursor});
    cam.SelectionPending = false;
    // Flipped before the second start, so that a call made during the running session would show
    // as a second, different entry.
    cam.Settings.FRecordCursor = !cursor;
    cam.FState.begin();
    cam.StartRecording("y.avi");
    EXPECT_EQ(desk.screen->cursorRecordedAsked, std::vector<bool>{cursor});
    cam.FState.end();
  }
}

TEST(Catalogue, OnlyTheFirst32IndicesAndOnlyWhatTakesTheTestFrame) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  // A copy, since the listing calls below may refill the camera's own list.
  const auto before = cam.FCompressorNames;
  // A compressor that refuses the 88 x 72 test frame is not listed.
  auto refusing = std::make_shared<lumora::testing::TestCompressor>(lumora::vfw::mmioFOURCC('R', 'E', 'F', 'U'), "Refusing");
  refusing->accept = [](const lumora::vfw::BITMAPINFOHEADER&) { return false; };
  {
    lumora::testing::InstalledCompressor installed(refusing);
    EXPECT_EQ(cam.ListCompressors(), before);
  }
  // Forty more: indices from 32 on are never examined.
  std::vector<std::unique_ptr<lumora::testing::InstalledCompressor>> many;
  for (int i = 0; i < 40; ++i) {
    // Two digits and a terminating zero: i = 7 gives "07", hence the code T07X and the name
    // Test07, so all forty differ.
    const char digits[3] = {static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10), 0};
    many.push_back(std::make_unique<lumora::testing::InstalledCompressor>(std::make_shared<lumora::testing::TestCompressor>(
        lumora::vfw::mmioFOURCC('T', digits[0], digits[1], 'X'), std::string("Test") + digits)));
  }
  const auto listed = cam.ListCompressors();
  EXPECT_EQ(cam.FCompressorCount, 32);
  ASSERT_EQ(listed.size(), 32u);
  EXPECT_EQ(listed.front(), "Microsoft Video 1");
  // The entries listed before come first and the test ones fill the rest. With one earlier entry,
  // Test00 has index 1 and index 31 holds 32 - 1 - 1 = Test30. The expected name has no leading
  // zero, so this holds only while at most 21 entries come first.
  EXPECT_EQ(listed.back(), "Test" + std::to_string(32 - 1 - static_cast<int>(before.size())) + " compressor");
  // The same list again.
  EXPECT_EQ(cam.ListCompressors(), listed);
}

TEST(Catalogue, ConfigureOpensOnlyAListedEntry) {
  FakeDesktop desk;
  TScreenCamera cam(nullptr, desk.services());
  auto c = std::make_shared<lumora::testing::TestCompressor>(lumora::vfw::mmioFOURCC('C', 'O', 'N', 'F'));
  lumora::testing::InstalledCompressor installed(c);
  installed.choose(cam);
  ASSERT_GE(cam.Settings.FCompressorIndex, 0);
  // 255 is what the index -1 becomes as std::uint8_t. The next call passes the count, one past the
  // last valid index; neither may reach the compressor.
  cam.ShowCompressorConfig(255, nullptr);  // no selection
  cam.ShowCompressorConfig(static_cast<std::uint8_t>(cam.FCompressorCount), nullptr);
  EXPECT_EQ(c->configured, 0);
  cam.ShowCompressorConfig(static_cast<std::uint8_t>(cam.Settings.FCompressorIndex.load()), nullptr);
  EXPECT_EQ(c->configured, 1);
  // From here the compressor cannot be opened, so even a listed index must leave the count at 1.
  c->opens = false;
  cam.ShowCompressorConfig(static_cast<std::uint8_t>(cam.Settings.FCompressorIndex.load()), nullptr);
  EXPECT_EQ(c->configured, 1);
}

TEST(Camera, KeepsARecordingLeftByACopyThatDidNotEnd) {
  FakeDesktop desk;
  // Has to exist before the camera is constructed, since the constructor is what looks for it and
  // moves it to another name.
  touch(desk.dir + "~vstream.avi");
  TScreenCamera cam(nullptr, desk.services());
  EXPECT_FALSE(exists(desk.dir + "~vstream.avi"));
  const std::string kept = cam.KeptRecording();
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(exists(kept));
  // rfind with position 0 matches only at the start, so this tests that the kept path begins with
  // the folder and the prefix.
  EXPECT_EQ(kept.rfind(desk.dir + "recording-", 0), 0u);
  // Stops the test here if the user was not told exactly once, since the next line reads the first
  // entry.
  ASSERT_EQ(desk.questions->informed.size(), 1u);
  EXPECT_NE(desk.questions->informed[0].find(kept), std::string::npos);
}
