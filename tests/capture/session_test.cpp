// SPDX-License-Identifier: GPL-3.0-or-later
// Recording sessions on a virtual screen with a scripted clock; every file
// is read back by ffprobe.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>

#include "capture/camera.h"
#include "capture/frame_pipeline.h"
#include "fakes.h"
#include "test_compressors.h"

using namespace lumora::capture;
using lumora::testing::FakeDesktop;
using lumora::testing::endLoop;
using lumora::testing::InstalledCompressor;
using lumora::testing::TestCompressor;
namespace vfw = lumora::vfw;
namespace fs = std::filesystem;

namespace {

const char* kAborted = "Прервано пользователем!";

std::map<std::string, std::string> probe(const std::string& file) {
  return lumora::testing::ffprobe(file, "stream=codec_name,width,height,r_frame_rate,nb_frames,duration,nb_read_frames",
                                  "-count_frames -count_packets -select_streams v:0")
      .first("stream")
      .fields;
}

// A session on the calling thread: recording begun as StartRecording begins
// it, and cleared by `stopAfterCopies` grabs.
struct SessionFixture : ::testing::Test {
  void SetUp() override {
    stopWith = TStopMode::None;
    cam = std::make_unique<TScreenCamera>(nullptr, desk.services());
    cam->FOnError = [this](TScreenCamera*, const std::string& m) { errors.push_back(m); };
    cam->FOnUpdate = [this](TScreenCamera*) { updates.push_back(desk.clock->nowMs() - cam->Session->FStartTime); };
    cam->Settings.FRecordCursor = false;
    cam->Settings.FRegionMode = TRegionMode::Fixed;
    cam->FLeft = 10;
    cam->FTop = 20;
    cam->FWidth = 64;
    cam->FHeight = 48;
    desk.virtualScreen->fill(0x336699);
  }
  void TearDown() override {
    cam.reset();
    QCoreApplication::processEvents();
  }
  void stopAfterCopies(int n) {
    copies = 0;
    desk.screen->afterCopy = [this, n] {
      if (++copies == n) endLoop(cam->FState, stopWith);
    };
  }
  TRecordResult record(const std::string& file) {
    cam->FState.begin();
    return cam->RecordAVI(file);
  }
  void chooseDefault() { desk.questions->answers.push_back(true); }

  FakeDesktop desk;
  std::unique_ptr<TScreenCamera> cam;
  std::vector<std::string> errors;
  std::vector<std::uint32_t> updates;
  int copies = 0;
  TStopMode stopWith = TStopMode::None;  // how the loop is told to end
};

}  // namespace

TEST_F(SessionFixture, IndicesRoundHalfToEvenAndEmptyPositionsStayInTheFile) {
  // A first pass of 150 ms: the next, at 150 ms, gets index 2 (the half
  // goes to the even neighbour) and position 1 stays empty; it works 100 ms
  // and sleeps to 300 ms, the time of position 3.
  desk.screen->workScript = {0 /*probe*/, 150, 100, 0};
  stopAfterCopies(1 + 3);  // the probe frame, then three passes
  chooseDefault();
  stopWith = TStopMode::Keep;
  const std::string out = desk.dir + "out.avi";
  EXPECT_EQ(record(out), TRecordResult::Done);
  EXPECT_EQ(cam->Session->FFramesWritten, 3);
  EXPECT_EQ(cam->Session->FCurrentFrame, 3);
  EXPECT_EQ(cam->Session->FFramesDroppedLate, 1);
  EXPECT_DOUBLE_EQ(cam->Session->FLastFrameGap, 150.0);
  auto p = probe(out);
  EXPECT_EQ(p["codec_name"], "msvideo1");
  EXPECT_EQ(p["width"], "64");
  EXPECT_EQ(p["height"], "48");
  EXPECT_EQ(p["r_frame_rate"], "10/1");
  EXPECT_EQ(p["nb_read_frames"], "3");
  EXPECT_EQ(p["nb_frames"], "4") << "positions 0, 1 (empty: the picture holds), 2 and 3";
  EXPECT_EQ(p["duration"], "0.400000");
}

// A pause after the frame at 200 ms: a second of the clock passes in it,
// and the frames after it take the next indices, as if it had not been.
// Stopped while paused, the file ends where the pause began.
TEST_F(SessionFixture, APauseIsCutFromTheFileAndIndicesGoOnWhereTheyStopped) {
  struct Case {
    const char* what;
    TStopMode stopWhilePaused;  // None: resumed, and stopped three passes on
    int frames;                 // written and positions, the file has no gap
  };
  const Case cases[] = {
      {"resumed", TStopMode::None, 6},
      {"stopped while paused (kept)", TStopMode::Keep, 3},
  };
  constexpr int kPausedSleeps = 100;  // slices of 10 ms: a second
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    desk.screen->workMs = 0;
    int pausedSleeps = 0;
    copies = 0;
    desk.screen->afterCopy = [&] {
      ++copies;
      if (copies == 1 + 3) cam->FState.setPaused(true);  // after the probe and the frames at 0, 100, 200 ms
      if (copies == 1 + 3 + 4) endLoop(cam->FState, TStopMode::Keep);
    };
    desk.clock->onSleep = [&](std::uint32_t) {
      if (!cam->FState.paused() || ++pausedSleeps != kPausedSleeps) return;
      if (c.stopWhilePaused == TStopMode::None) cam->FState.setPaused(false);
      else endLoop(cam->FState, c.stopWhilePaused);
    };
    chooseDefault();
    const std::string out = desk.dir + "paused-" + std::to_string(c.frames) + ".avi";
    EXPECT_EQ(record(out), TRecordResult::Done);
    desk.clock->onSleep = nullptr;
    EXPECT_EQ(cam->Session->FFramesWritten, c.frames);
    EXPECT_EQ(cam->Session->FFramesDroppedLate, 0);
    auto p = probe(out);
    EXPECT_EQ(p["nb_read_frames"], std::to_string(c.frames));
    EXPECT_EQ(p["nb_frames"], std::to_string(c.frames));
    EXPECT_EQ(std::stod(p["duration"]), c.frames / 10.0);
    TearDown();
  }
}

TEST_F(SessionFixture, ALatePassSkipsIndices) {
  desk.screen->workScript = {0, 350, 0};
  stopAfterCopies(3);
  chooseDefault();
  stopWith = TStopMode::Keep;
  const std::string out = desk.dir + "late.avi";
  EXPECT_EQ(record(out), TRecordResult::Done);
  EXPECT_EQ(cam->Session->FFramesWritten, 2);
  EXPECT_EQ(cam->Session->FCurrentFrame, 4);  // 3.5 goes to 4
  auto p = probe(out);
  EXPECT_EQ(p["nb_frames"], "5");
  EXPECT_EQ(p["nb_read_frames"], "2");
  EXPECT_EQ(p["duration"], "0.500000");
}

// The passes keep to the times of their positions whatever made one late.
// Counted from their own starts, passes woken 4 ms late each would drift
// until one skipped a position (the 14th would land at 1352 ms, index 14),
// and after a pass that came half an interval late every other pass would
// round to the position before and be dropped.
TEST_F(SessionFixture, LatePassesDoNotMoveThePassesAfterThem) {
  struct Case {
    const char* what;
    std::uint32_t overshootMs;             // of every sleep
    std::deque<std::uint32_t> workScript;  // per copy, the probe's first; then 2 ms
    std::int32_t lastPosition;
    std::int32_t droppedLate;
  };
  constexpr int kPasses = 30;
  const Case cases[] = {
      {"every sleep wakes 4 ms late", 4, {}, kPasses - 1, 0},
      {"the first pass takes one and a half intervals", 0, {0, 150}, kPasses, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    desk.screen->workMs = 2;
    desk.screen->workScript = c.workScript;
    desk.clock->overshootMs = c.overshootMs;
    stopAfterCopies(1 + kPasses);
    chooseDefault();
    stopWith = TStopMode::Keep;
    const std::string out = desk.dir + "late-" + std::to_string(c.lastPosition) + ".avi";
    EXPECT_EQ(record(out), TRecordResult::Done);
    EXPECT_EQ(cam->Session->FFramesWritten, kPasses);
    EXPECT_EQ(cam->Session->FFramesDroppedLate, c.droppedLate);
    EXPECT_EQ(cam->Session->FCurrentFrame, c.lastPosition);
    EXPECT_EQ(probe(out)["nb_read_frames"], std::to_string(kPasses));
    TearDown();
  }
}

TEST_F(SessionFixture, PacingSleepsInTenthsOfTheInterval) {
  desk.screen->workScript = {0, 37};
  desk.screen->workMs = 0;
  stopAfterCopies(3);
  chooseDefault();
  stopWith = TStopMode::Discard;
  EXPECT_EQ(record(desk.dir + "x.avi"), TRecordResult::Done);
  const auto sleeps = desk.clock->takeSleeps();
  ASSERT_GE(sleeps.size(), 7u);
  EXPECT_EQ(std::vector<std::uint32_t>(sleeps.begin(), sleeps.begin() + 7),
            (std::vector<std::uint32_t>{10, 10, 10, 10, 10, 10, 3}));
}

TEST_F(SessionFixture, ShortIntervalsSleepInOneMillisecondSlices) {
  cam->Settings.FRecordInterval = 5;
  stopAfterCopies(3);
  chooseDefault();
  stopWith = TStopMode::Discard;
  EXPECT_EQ(record(desk.dir + "x.avi"), TRecordResult::Done);
  const auto sleeps = desk.clock->takeSleeps();
  ASSERT_GE(sleeps.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(sleeps[i], 1u);
}

TEST_F(SessionFixture, UpdatesComeOnlyAfterAQuarterSecond) {
  stopAfterCopies(3 + 1);  // passes at 0, 100, 200 ms
  chooseDefault();
  stopWith = TStopMode::Discard;
  record(desk.dir + "x.avi");
  EXPECT_TRUE(updates.empty());

  updates.clear();
  stopAfterCopies(7 + 1);  // passes up to 600 ms
  chooseDefault();
  record(desk.dir + "x.avi");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0], 300u);
  EXPECT_EQ(updates[1], 600u);
}

TEST_F(SessionFixture, EscLeavesNoOutputAndNoTemporaryFiles) {
  stopAfterCopies(4);
  chooseDefault();
  stopWith = TStopMode::Discard;
  const std::string out = desk.dir + "esc.avi";
  EXPECT_EQ(record(out), TRecordResult::Done);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(cam->TempVideoFile()));
  EXPECT_FALSE(fs::exists(cam->TempAudioFile()));
}

TEST_F(SessionFixture, NoCompressorChosenAndNoGivesUp) {
  desk.questions->answers.push_back(false);
  EXPECT_EQ(record(desk.dir + "x.avi"), TRecordResult::GaveUp);
  EXPECT_FALSE(cam->FState.recording());
  ASSERT_EQ(desk.questions->asked.size(), 1u);
  EXPECT_EQ(desk.questions->asked[0], "Вы не выбрали кодек, использовать кодек по умолчанию?");
  EXPECT_EQ(desk.questions->captions[0], "Notice");
  EXPECT_EQ(errors, std::vector<std::string>{kAborted});
}

TEST_F(SessionFixture, ProbeWidensTheRegionToWhatTheCompressorTakes) {
  auto c = std::make_shared<TestCompressor>(vfw::mmioFOURCC('T', 'S', 'T', '4'));
  c->accept = [](const vfw::BITMAPINFOHEADER& h) { return h.biWidth % 4 == 0; };
  InstalledCompressor installed(c);
  installed.choose(*cam);
  ASSERT_GE(cam->Settings.FCompressorIndex, 0);
  c->queried.clear();
  cam->FWidth = 301;
  stopAfterCopies(3 + 3);
  stopWith = TStopMode::Keep;
  const std::string out = desk.dir + "w.avi";
  EXPECT_EQ(record(out), TRecordResult::Done);
  ASSERT_GE(c->queried.size(), 3u);
  EXPECT_EQ(c->queried[0].w, 301);
  EXPECT_EQ(c->queried[1].w, 302);
  EXPECT_EQ(c->queried[2].w, 304);
  EXPECT_EQ(cam->FWidth, 304);
  EXPECT_EQ(cam->FCompressorName, "Test compressor");
  EXPECT_EQ(cam->FCompressorHandler, vfw::mmioFOURCC('T', 'S', 'T', '4'));
  EXPECT_EQ(probe(out)["width"], "304");
  EXPECT_TRUE(desk.questions->asked.empty());
}

TEST_F(SessionFixture, ProbeNarrowsAtTheScreensEdge) {
  FakeDesktop wide(1366, 768, 32);
  TScreenCamera cam2(nullptr, wide.services());
  auto c = std::make_shared<TestCompressor>(vfw::mmioFOURCC('T', 'S', 'T', '4'));
  c->accept = [](const vfw::BITMAPINFOHEADER& h) { return h.biWidth % 4 == 0; };
  InstalledCompressor installed(c);
  installed.choose(cam2);
  cam2.FWidth = 1366;
  cam2.FHeight = 200;
  cam2.Settings.FRecordCursor = false;
  wide.screen->afterCopy = [&] { endLoop(cam2.FState, stopWith); };
  stopWith = TStopMode::Discard;
  cam2.FState.begin();
  EXPECT_EQ(cam2.RecordAVI(wide.dir + "n.avi"), TRecordResult::Done);
  EXPECT_EQ(cam2.FWidth, 1364);
}

TEST_F(SessionFixture, ACompressorThatRefusesEverySizeLeadsToTheQuestion) {
  auto c = std::make_shared<TestCompressor>(vfw::mmioFOURCC('N', 'O', 'N', 'E'));
  c->accept = [](const vfw::BITMAPINFOHEADER& h) { return h.biWidth == 88; };  // the test frame only
  InstalledCompressor installed(c);
  installed.choose(*cam);
  cam->FWidth = 64;  // a multiple of 8: the same size at every alignment
  c->queried.clear();

  desk.questions->answers.push_back(false);
  EXPECT_EQ(record(desk.dir + "x.avi"), TRecordResult::GaveUp);
  EXPECT_EQ(c->queried.size(), 4u);
  for (const auto& q : c->queried) EXPECT_EQ(q.w, 64);
  ASSERT_EQ(desk.questions->asked.size(), 1u);
  EXPECT_EQ(desk.questions->asked[0], "Ошибка: ошибка в работе данного кодека...\r\nИспользовать кодек по умолчанию? ");
  EXPECT_EQ(errors, std::vector<std::string>{kAborted});

  // Yes: the default compressor records the region, widened to the 4 pixels
  // it needs.
  cam->FWidth = 61;
  desk.questions->answers.push_back(true);
  stopAfterCopies(7 + 2);  // four sizes, the region again, two for the default
  stopWith = TStopMode::Keep;
  const std::string out = desk.dir + "y.avi";
  EXPECT_EQ(record(out), TRecordResult::Done);
  EXPECT_EQ(cam->FWidth, 64);
  EXPECT_EQ(probe(out)["width"], "64");
  EXPECT_EQ(cam->FCompressorHandler, HandlerMSVC);
  EXPECT_EQ(cam->FCompressorName, "Microsoft Video 1");
}

TEST_F(SessionFixture, ACompressorThatDoesNotOpenLeadsToTheQuestion) {
  auto c = std::make_shared<TestCompressor>(vfw::mmioFOURCC('S', 'H', 'U', 'T'));
  InstalledCompressor installed(c);
  installed.choose(*cam);
  c->opens = false;
  desk.questions->answers.push_back(false);
  EXPECT_EQ(record(desk.dir + "x.avi"), TRecordResult::GaveUp);
  ASSERT_EQ(desk.questions->asked.size(), 1u);
  EXPECT_EQ(desk.questions->asked[0],
            "Ошибка: нельзя записать AVI файл, использую данный кодек.\r\nИспользовать кодек по умолчанию? ");
}

TEST_F(SessionFixture, AFailingWriteAsksThenRepeatsWithTheDefaultAndKeepsWhatWasRecorded) {
  auto c = std::make_shared<TestCompressor>(vfw::mmioFOURCC('F', 'A', 'I', 'L'));
  c->failAfterFrames = 2;
  InstalledCompressor installed(c);
  installed.choose(*cam);
  desk.questions->answers.push_back(true);
  stopWith = TStopMode::Keep;
  cam->FState.begin();
  EXPECT_EQ(cam->RecordAVI(desk.dir + "f.avi"), TRecordResult::RepeatWithDefault);
  EXPECT_TRUE(cam->FState.recording());
  EXPECT_EQ(cam->FCompressorHandler, HandlerMSVC);
  EXPECT_EQ(errors, std::vector<std::string>{"Ошибка записи данных AVI в поток."});
  ASSERT_EQ(desk.questions->asked.size(), 1u);
  EXPECT_EQ(desk.questions->asked[0],
            "Ошибка: нельзя записать AVI файл, используя данный кодек.\r\nИспользовать кодек по умолчанию? ");
  // The two frames recorded before the failure are kept, and the user told.
  const std::string kept = cam->KeptRecording();
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(probe(kept)["nb_read_frames"], "2");
  ASSERT_EQ(desk.questions->informed.size(), 1u);
  EXPECT_NE(desk.questions->informed[0].find(kept), std::string::npos);

  // The repeat records with the default compressor, without a question.
  stopAfterCopies(3);
  const std::string out = desk.dir + "f.avi";
  EXPECT_EQ(cam->RecordAVI(out), TRecordResult::Done);
  EXPECT_EQ(desk.questions->asked.size(), 1u);
  EXPECT_EQ(probe(out)["codec_name"], "msvideo1");
}

TEST_F(SessionFixture, ACompressorThatThrowsEndsTheRecordingAsAFailedWriteAndKeepsIt) {
  auto c = std::make_shared<TestCompressor>(vfw::mmioFOURCC('T', 'H', 'R', 'O'));
  int compressed = 0;
  c->beforeCompress = [&] {
    if (++compressed == 3) throw std::runtime_error("the compressor broke");
  };
  InstalledCompressor installed(c);
  installed.choose(*cam);
  desk.questions->answers.push_back(false);  // no second try with the default
  stopWith = TStopMode::Keep;
  cam->FState.begin();
  EXPECT_EQ(cam->RecordAVI(desk.dir + "t.avi"), TRecordResult::GaveUp);
  EXPECT_FALSE(cam->FState.recording());
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "Ошибка записи данных AVI в поток.");
  const std::string kept = cam->KeptRecording();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(probe(kept)["nb_read_frames"], "2");
  ASSERT_EQ(desk.questions->informed.size(), 1u);
  EXPECT_NE(desk.questions->informed[0].find(kept), std::string::npos);
  EXPECT_FALSE(fs::exists(desk.dir + "t.avi"));
}

TEST_F(SessionFixture, TheSaveReportsSuccessRenamesAndResetsTheCaption) {
  std::string caption;
  cam->Settings.FSaveTarget.SessionFileName = "40140,5208333333.avi";
  cam->Settings.FSaveTarget.SaveFileName = desk.dir + "Chosen.avi";
  cam->Settings.FSaveTarget.SetStartCaption = [&](const std::string& c) { caption = c; };
  std::vector<int> progress;
  cam->FOnSaveProgress = [&](TScreenCamera*, std::int32_t p, bool& cont) {
    progress.push_back(p);
    EXPECT_TRUE(cont);
  };
  stopAfterCopies(5);
  chooseDefault();
  stopWith = TStopMode::Keep;
  EXPECT_EQ(record(desk.dir + "40140,5208333333.avi"), TRecordResult::Done);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(fs::exists(desk.dir + "Chosen.avi"));
  EXPECT_FALSE(fs::exists(desk.dir + "40140,5208333333.avi"));
  EXPECT_FALSE(fs::exists(cam->TempVideoFile()));
  EXPECT_EQ(caption, "Старт");
  ASSERT_EQ(desk.questions->informed.size(), 1u);
  EXPECT_EQ(desk.questions->informed[0], "Avi файл удачно создан!");
  EXPECT_EQ(desk.questions->captions.back(), "Information");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(probe(desk.dir + "Chosen.avi")["nb_read_frames"], "4");
}

TEST_F(SessionFixture, AnAbortAtTheFirstProgressCallStillGetsTheLastHundred) {
  std::vector<int> progress;
  cam->FOnSaveProgress = [&](TScreenCamera*, std::int32_t p, bool& cont) {
    progress.push_back(p);
    cont = false;
  };
  stopAfterCopies(4);
  chooseDefault();
  stopWith = TStopMode::Keep;
  EXPECT_EQ(record(desk.dir + "a.avi"), TRecordResult::Done);
  EXPECT_EQ(errors, std::vector<std::string>{"Ошибка: прервано пользователем!"});
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0], 0);
  EXPECT_EQ(progress[1], 100);
  // The user's own cancel stops the save, not the recording: it is kept.
  EXPECT_EQ(probe(cam->KeptRecording())["nb_read_frames"], "3");
  EXPECT_FALSE(fs::exists(desk.dir + "a.avi"));
  EXPECT_FALSE(fs::exists(cam->TempVideoFile()));
}

TEST_F(SessionFixture, AFailedSaveKeepsTheRecording) {
  stopAfterCopies(4);
  chooseDefault();
  stopWith = TStopMode::Keep;
  const std::string out = desk.dir + "no-such-folder/out.avi";
  EXPECT_EQ(record(out), TRecordResult::Done);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(fs::exists(out));
  const std::string kept = cam->KeptRecording();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(probe(kept)["nb_read_frames"], "3");
  ASSERT_EQ(desk.questions->informed.size(), 1u);
  EXPECT_NE(desk.questions->informed[0].find(kept), std::string::npos);
}

TEST_F(SessionFixture, FullScreenFollowAndRecordedColours) {
  // Mode 1: the frame loop centres the region on the cursor.
  desk.virtualScreen->fill(0x000000);
  desk.virtualScreen->fillRect(200, 100, 64, 48, 0xFF0000);
  desk.virtualScreen->setCursorPos(232, 124);
  cam->FFollowMouse = true;
  stopAfterCopies(3);
  chooseDefault();
  stopWith = TStopMode::Keep;
  const std::string out = desk.dir + "red.avi";
  EXPECT_EQ(record(out), TRecordResult::Done);
  EXPECT_EQ(cam->FLeft, 200);
  EXPECT_EQ(cam->FTop, 100);
  // Every decoded pixel is red (RGB555 keeps 0xF8 of 0xFF).
  const std::string rgb = lumora::testing::frameRgb(out, 0);
  ASSERT_EQ(rgb.size(), 64u * 48u * 3u);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    ASSERT_GE(static_cast<unsigned char>(rgb[i]), 0xF0u);
    ASSERT_LE(static_cast<unsigned char>(rgb[i + 1]), 0x08u);
    ASSERT_LE(static_cast<unsigned char>(rgb[i + 2]), 0x08u);
  }
}

TEST(InPlaceFrames, FramesTheScreenWritesIntoTheBlocksRecordAsCopiedFramesDo) {
  // A screen that writes the frames into the pipeline's blocks (rows top
  // first) and screens that cannot make the same pictures: top red, bottom
  // blue, the cursor drawn over them.
  using InPlace = lumora::testing::TimedScreen::InPlace;
  struct Case {
    const char* name;
    InPlace inPlace;
    bool everyFrameInPlace;
  } cases[] = {
      {"no such copies", InPlace::Never, false},
      {"no memory", InPlace::NoMemory, false},
      {"refused", InPlace::Refused, false},
      {"in place", InPlace::Accepted, true},
  };
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desk;
    desk.screen->inPlace = c.inPlace;
    desk.virtualScreen->fill(0x0000FF);
    desk.virtualScreen->fillRect(0, 0, 640, 44, 0xFF0000);
    desk.virtualScreen->setCursorImage(4, 4, 0, 0, std::vector<std::uint32_t>(16, 0xFFFFFFFF));
    desk.virtualScreen->setCursorVisible(true);
    desk.virtualScreen->setCursorPos(70, 60);
    TScreenCamera cam(nullptr, desk.services());
    cam.Settings.FRecordCursor = true;
    cam.Settings.FRegionMode = TRegionMode::Fixed;
    cam.FLeft = 10;
    cam.FTop = 20;
    cam.FWidth = 64;
    cam.FHeight = 48;
    int updates = 0;
    cam.FOnUpdate = [&](TScreenCamera* camera) {
      if (++updates == 2) camera->FState.requestStop(TStopMode::Keep);
    };
    desk.questions->answers.push_back(true);  // the default compressor
    cam.FState.begin();
    const std::string out = desk.dir + "frames.avi";
    ASSERT_EQ(cam.RecordAVI(out), TRecordResult::Done);
    const int grabbed = cam.Counts().grabbed;
    ASSERT_GE(grabbed, 3);
    EXPECT_EQ(desk.screen->inPlaceCopies.load(), c.everyFrameInPlace ? grabbed : 0);
    const std::string rgb = lumora::testing::frameRgb(out, 0);
    ASSERT_EQ(rgb.size(), 64u * 48u * 3u);
    auto pixel = [&](int x, int y) {
      const std::size_t i = (static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x)) * 3;
      return (static_cast<unsigned>(static_cast<unsigned char>(rgb[i])) << 16) |
             (static_cast<unsigned>(static_cast<unsigned char>(rgb[i + 1])) << 8) |
             static_cast<unsigned char>(rgb[i + 2]);
    };
    EXPECT_GE(pixel(5, 5) >> 16, 0xF0u) << std::hex << pixel(5, 5);
    EXPECT_GE(pixel(5, 40) & 0xFF, 0xF0u) << std::hex << pixel(5, 40);
    EXPECT_GE(pixel(61, 41) & 0xF0F0F0, 0xF0F0F0u) << std::hex << pixel(61, 41) << " (the cursor)";
    // The same pictures, whichever way the frames came.
    if (first.empty()) first = rgb;
    EXPECT_TRUE(rgb == first) << "the pictures differ from those of \"" << cases[0].name << "\"";
  }
}

TEST(PushedFrames, ASessionRecordsTheNewestPictureAStreamPushed) {
  // A screen that is pushed to (as a compositor's stream is) instead of
  // copied on request: each pass records the newest picture, cropped to the
  // region. The stream turns from blue to green at the first update (300 ms).
  FakeDesktop desk;
  auto services = desk.services();
  auto pushed = std::make_shared<lumora::platform::PushedScreen>(640, 480);
  services.screen = pushed;
  std::vector<std::uint32_t> picture(640 * 480, 0x0000FFu);
  pushed->push(picture.data(), 640);
  TScreenCamera cam(nullptr, services);
  cam.Settings.FRecordCursor = false;
  cam.Settings.FRegionMode = TRegionMode::Fixed;
  cam.FLeft = 600;  // the region reaches past the picture's right edge
  cam.FTop = 10;
  cam.FWidth = 64;
  cam.FHeight = 48;
  int updates = 0;
  cam.FOnUpdate = [&](TScreenCamera* c) {
    if (++updates == 1) {
      std::fill(picture.begin(), picture.end(), 0x00FF00u);
      pushed->push(picture.data(), 640);
    } else {
      c->FState.requestStop(TStopMode::Keep);
    }
  };
  desk.questions->answers.push_back(true);  // the default compressor
  cam.FState.begin();
  const std::string out = desk.dir + "pushed.avi";
  ASSERT_EQ(cam.RecordAVI(out), TRecordResult::Done);
  const auto video = lumora::testing::probeVideo(out);
  ASSERT_TRUE(video.ok);
  ASSERT_GE(video.frames, 5);
  auto pixel = [&](int frame, int x, int y) {
    const std::string rgb = lumora::testing::frameRgb(out, frame);
    const std::size_t i = (static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x)) * 3;
    return (static_cast<unsigned>(static_cast<unsigned char>(rgb[i])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(rgb[i + 1])) << 8) |
           static_cast<unsigned char>(rgb[i + 2]);
  };
  EXPECT_EQ(pixel(0, 10, 10), 0x0000FFu);
  EXPECT_EQ(pixel(0, 50, 10), 0x000000u) << "past the picture's edge";
  EXPECT_EQ(pixel(static_cast<int>(video.frames) - 1, 10, 10), 0x00FF00u);
}

TEST(PushedFrames, AStreamThatEndsEndsTheSessionAndKeepsWhatWasRecorded) {
  // The desktop ends its screen cast (the user stopped sharing, the
  // compositor went away) at the first update: the session ends as after
  // Shift+Esc, and the frames recorded until then are kept.
  FakeDesktop desk;
  auto services = desk.services();
  auto pushed = std::make_shared<lumora::platform::PushedScreen>(64, 48);
  services.screen = pushed;
  std::vector<std::uint32_t> picture(64 * 48, 0x0000FFu);
  pushed->push(picture.data(), 64);
  TScreenCamera cam(nullptr, services);
  cam.Settings.FRecordCursor = false;
  cam.Settings.FRegionMode = TRegionMode::Fixed;
  cam.FWidth = 64;
  cam.FHeight = 48;
  cam.FOnUpdate = [&](TScreenCamera*) { pushed->end(); };
  desk.questions->answers.push_back(true);  // the default compressor
  cam.FState.begin();
  const std::string out = desk.dir + "ended.avi";
  ASSERT_EQ(cam.RecordAVI(out), TRecordResult::Done);
  EXPECT_TRUE(cam.DisplayLost());
  const auto video = lumora::testing::probeVideo(out);
  ASSERT_TRUE(video.ok);
  EXPECT_GE(video.frames, 1);
}

TEST_F(SessionFixture, TheCountersTellGrabbedWrittenAndLatePositions) {
  // Passes at 0 and 350 ms: the second lands on index 4, positions 1 to 3
  // stay empty.
  desk.screen->workScript = {0, 350, 0};
  stopAfterCopies(3);
  chooseDefault();
  stopWith = TStopMode::Keep;
  EXPECT_EQ(record(desk.dir + "late.avi"), TRecordResult::Done);
  const FrameCounts n = cam->Counts();
  EXPECT_EQ(n.grabbed, 2);
  EXPECT_EQ(n.written, 2);
  EXPECT_EQ(n.droppedLate, 3);
  EXPECT_EQ(n.droppedFull, 0);
  EXPECT_EQ(n.dropped(), 3);
}

TEST_F(SessionFixture, AnEarlyPassIsGrabbedButNotCountedAsDropped) {
  // Passes at 0, 100 and 200 ms, where a pause begins. The pause takes
  // effect after the first slice, at 210 ms; the first pass after it comes
  // at 210 ms of the recording, index 2 again: it is grabbed and not
  // written. The next, at 300 ms, is.
  desk.screen->workMs = 0;
  copies = 0;
  desk.screen->afterCopy = [&] {
    ++copies;
    if (copies == 1 + 3) cam->FState.setPaused(true);
    if (copies == 1 + 5) endLoop(cam->FState, TStopMode::Keep);
  };
  int pausedSleeps = 0;
  desk.clock->onSleep = [&](std::uint32_t) {
    if (cam->FState.paused() && ++pausedSleeps == 5) cam->FState.setPaused(false);
  };
  chooseDefault();
  EXPECT_EQ(record(desk.dir + "early.avi"), TRecordResult::Done);
  desk.clock->onSleep = nullptr;
  const FrameCounts n = cam->Counts();
  EXPECT_EQ(n.grabbed, 5);
  EXPECT_EQ(n.written, 4);
  EXPECT_EQ(n.droppedLate, 0);
  EXPECT_EQ(n.droppedFull, 0);
  EXPECT_EQ(cam->Session->FCurrentFrame, 3);
}

// A compressor held at a gate while the grab stage goes on: the queue fills,
// further due frames are dropped and counted without being grabbed (the
// copy would be thrown away), and the stop that keeps the video writes every
// frame that was queued, in order.
TEST_F(SessionFixture, AFullQueueDropsWithoutGrabbingAndAKeepingStopWritesEveryQueuedFrame) {
  auto c = std::make_shared<TestCompressor>(vfw::mmioFOURCC('G', 'A', 'T', 'E'));
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  InstalledCompressor installed(c);
  installed.choose(*cam);
  c->beforeCompress = [&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  };
  const int dropsWanted = 40;
  copies = 0;
  desk.screen->afterCopy = [this] { ++copies; };
  // Called on the recording thread between passes: the stop comes once
  // enough frames were dropped, and with it the gate opens.
  desk.clock->onSleep = [&](std::uint32_t) {
    if (cam->FState.recording() && cam->Counts().droppedFull >= dropsWanted) endLoop(cam->FState, TStopMode::Keep);
    if (cam->FState.recording()) return;
    {
      std::lock_guard<std::mutex> g(m);
      open = true;
    }
    cv.notify_all();
  };
  const std::string out = desk.dir + "gate.avi";
  EXPECT_EQ(record(out), TRecordResult::Done);
  desk.clock->onSleep = nullptr;

  const FrameCounts n = cam->Counts();
  EXPECT_EQ(n.droppedLate, 0);
  EXPECT_EQ(n.droppedFull, dropsWanted);
  // Nothing was grabbed to be thrown away (the probe is the one copy more),
  // and every frame grabbed was written: nothing was lost at the stop.
  EXPECT_EQ(copies, 1 + n.grabbed);
  EXPECT_EQ(n.written, n.grabbed);
  // A full queue, and the frame the encoder holds once it took one.
  EXPECT_GE(n.written, static_cast<int>(kQueueMaxFrames));
  EXPECT_LE(n.written, static_cast<int>(kQueueMaxFrames) + 1);
  auto p = probe(out);
  EXPECT_EQ(p["nb_read_frames"], std::to_string(n.written));
  // The frames sit at increasing positions.
  std::vector<long> positions;
  for (const auto& p : lumora::testing::packets(out)) positions.push_back(std::stol(p.pts));
  ASSERT_FALSE(positions.empty());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
}

TEST_F(SessionFixture, ALongIntervalStillSeesTheStopWithinATenthOfASecond) {
  cam->Settings.FRecordInterval = 60000;
  std::uint32_t stoppedAt = 0;
  desk.clock->onSleep = [&](std::uint32_t now) {
    if (stoppedAt == 0 && now - cam->Session->FStartTime >= 1000) {
      stoppedAt = now;
      endLoop(cam->FState, stopWith);  // as the duration limit does at 0:0:1
    }
  };
  chooseDefault();
  stopWith = TStopMode::Keep;
  const std::string out = desk.dir + "long.avi";
  EXPECT_EQ(record(out), TRecordResult::Done);
  desk.clock->onSleep = nullptr;
  ASSERT_NE(stoppedAt, 0u);
  // No sleep of the loop was longer than 100 ms.
  for (std::uint32_t s : desk.clock->takeSleeps()) EXPECT_LE(s, 100u);
  EXPECT_EQ(probe(out)["nb_read_frames"], "1");
}

// The temporary disk fills up during the recording: the last word is the
// write error, no compressor is blamed, no repeat is offered, and what was
// written is kept.
TEST_F(SessionFixture, AFullTemporaryDiskEndsWithTheWriteError) {
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  auto liftLimit = [&] { setrlimit(RLIMIT_FSIZE, &old); };
  cam->FOnError = [&](TScreenCamera*, const std::string& m) {
    errors.push_back(m);
    liftLimit();  // the file can then still be finished and kept
  };
  copies = 0;
  desk.screen->afterCopy = [&] {
    if (++copies != 6) return;
    // The disk is full from here on: the file cannot grow any more.
    std::error_code ec;
    const auto size = fs::file_size(cam->TempVideoFile(), ec);
    struct rlimit full = old;
    full.rlim_cur = ec ? 1 : static_cast<rlim_t>(size);
    setrlimit(RLIMIT_FSIZE, &full);
  };
  chooseDefault();
  stopWith = TStopMode::Keep;
  const TRecordResult r = record(desk.dir + "full.avi");
  liftLimit();
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r, TRecordResult::GaveUp);
  EXPECT_FALSE(cam->FState.recording());
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Ошибка записи данных AVI в поток.");
  for (const auto& e : errors) EXPECT_NE(e, "Ошибка создания AVI файла с кодеком Microsoft Video.");
  EXPECT_EQ(desk.questions->asked.size(), 1u);  // only the compressor question at the start
  EXPECT_FALSE(fs::exists(desk.dir + "full.avi"));
  if (cam->Session->FFramesWritten > 0) {
    const std::string kept = cam->KeptRecording();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(probe(kept)["nb_read_frames"], std::to_string(cam->Session->FFramesWritten.load()));
  }
}

// The temporary folder on a disk that fills up while recording: the frames
// written are kept, and the user learns that the disk is full and which
// folder it is.
TEST_F(SessionFixture, ATemporaryDiskThatFillsUpIsSaidWithItsFolder) {
  const std::string full = desk.dir + "small";
  fs::create_directories(full);
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{full};
  Services services = desk.services();
  services.tempDir = full + "/";
  cam = std::make_unique<TScreenCamera>(nullptr, services);
  cam->FOnError = [this](TScreenCamera*, const std::string& m) { errors.push_back(m); };
  cam->Settings.FRecordCursor = false;
  cam->Settings.FRegionMode = TRegionMode::Fixed;
  cam->FWidth = 640;
  cam->FHeight = 480;
  stopAfterCopies(4000);  // far more than fits
  // Every frame whole (at least 2 bytes a 4 x 4 block, 38 KB), however few
  // of them a busy machine writes before the stop.
  cam->Settings.FKeyFrameEvery = 1;
  chooseDefault();
  stopWith = TStopMode::Keep;
  EXPECT_EQ(record(desk.dir + "out.avi"), TRecordResult::GaveUp);
  ASSERT_FALSE(errors.empty());
  ASSERT_EQ(desk.questions->informed.size(), 1u) << errors.back();
  const std::string& notice = desk.questions->informed[0];
  EXPECT_NE(notice.find("Диск заполнен: в папке " + full + " "), std::string::npos) << notice;
  const std::string kept = cam->KeptRecording();
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(notice.find(kept), std::string::npos) << notice;
  EXPECT_EQ(probe(kept)["nb_read_frames"], std::to_string(cam->Session->FFramesWritten.load()));
  EXPECT_GT(cam->Session->FFramesWritten, 0);
  cam.reset();
}
