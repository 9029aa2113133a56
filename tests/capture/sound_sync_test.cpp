// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping the sound on the video's clock: the computations, the recorder
// and the level meter on the fake sound server, and a session whose sound
// fails on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>

#include "capture/camera.h"
#include "capture/sound_recorder.h"
#include "capture/sound_sync.h"
#include "support/fake_audio.h"
#include "fakes.h"
#include "support/audio_probe.h"
#include "support/temp_dir.h"

using namespace lumora::capture;
namespace audio = lumora::platform::audio;
namespace ap = lumora::testing::audio;
namespace fs = std::filesystem;

TEST(SoundSyncTest, FramesAndTimes) {
  struct Case {
    double ms;
    std::uint32_t rate;
    std::int64_t frames;
  };
  const Case cases[] = {{0, 48000, 0}, {1000, 48000, 48000}, {33.3, 48000, 1598}, {-10, 44100, -441}, {0.01, 8000, 0}};
  for (const Case& c : cases) EXPECT_EQ(FramesForMs(c.ms, c.rate), c.frames) << c.ms;
  EXPECT_DOUBLE_EQ(ChunkEndMs(1500, 1000, 20000), 480.0);
  EXPECT_DOUBLE_EQ(ChunkEndMs(990, 1000, 0), -10.0);
  EXPECT_DOUBLE_EQ(ChunkEndMs(5, 0xFFFFFFFBu, 0), 10.0);  // across the clock's wrap
  EXPECT_EQ(SoundPaddingFor(0, 1000, 48000), 48000);
  EXPECT_EQ(SoundPaddingFor(48000, 1000, 48000), 0);
  EXPECT_EQ(SoundPaddingFor(50000, 1000, 48000), 0);
}

TEST(SoundSyncTest, TheFirstChunkIsPlacedAtFrameZero) {
  struct Case {
    const char* what;
    std::int64_t frames;
    double endMs;
    std::int64_t drop, silence, written;
    bool started;
  };
  const Case cases[] = {
      {"all before frame 0", 480, -1.0, 480, 0, 0, false},
      {"ends at frame 0", 480, 0.0, 480, 0, 0, false},
      {"straddles frame 0", 480, 5.0, 240, 0, 240, true},
      {"starts at frame 0", 480, 10.0, 0, 0, 480, true},
      {"starts late", 480, 30.0, 0, 960, 1440, true},
  };
  for (const Case& c : cases) {
    SoundSyncState s;
    const SoundChunkPlan p = PlanSoundChunk(s, c.frames, c.endMs, 48000);
    EXPECT_EQ(p.dropFront, c.drop) << c.what;
    EXPECT_EQ(p.silenceBefore, c.silence) << c.what;
    EXPECT_EQ(p.repeatFirst, 0) << c.what;
    EXPECT_EQ(s.written, c.written) << c.what;
    EXPECT_EQ(s.started, c.started) << c.what;
  }
}

TEST(SoundSyncTest, LaterChunksFollowTheClock) {
  struct Case {
    const char* what;
    double aheadMs;  // how far the file runs ahead of the clock
    std::int64_t dropped, repeated, silence;  // over the next five seconds of 10 ms chunks
  };
  // Decisions come every half second; a drift is mended to within half the
  // dead band (2.5 ms, 120 frames).
  const Case cases[] = {
      {"on time", 0, 0, 0, 0},
      {"a little ahead, within the dead band", 4, 0, 0, 0},
      {"ahead beyond the dead band: dropped a little at a time", 20, 800, 0, 0},
      {"behind beyond the dead band: repeated a little at a time", -20, 0, 800, 0},
      {"far behind (a stall): silence at once", -100, 0, 0, 4800},
      {"far ahead: dropped at once", 100, 4800, 0, 0},
  };
  for (const Case& c : cases) {
    SoundSyncState s;
    s.started = true;
    s.written = 48000 + FramesForMs(c.aheadMs, 48000);
    std::int64_t dropped = 0, repeated = 0, silence = 0, maxStep = 0;
    for (int i = 1; i <= 500; ++i) {
      const SoundChunkPlan p = PlanSoundChunk(s, 480, 1000 + 10.0 * i, 48000);
      dropped += p.dropFront;
      repeated += p.repeatFirst;
      silence += p.silenceBefore;
      if (std::abs(c.aheadMs) < 40) maxStep = std::max({maxStep, p.dropFront, p.repeatFirst});
    }
    EXPECT_EQ(dropped, c.dropped) << c.what;
    EXPECT_EQ(repeated, c.repeated) << c.what;
    EXPECT_EQ(silence, c.silence) << c.what;
    EXPECT_LE(maxStep, 4) << c.what;  // drift is mended inaudibly: 1 % of a chunk
    EXPECT_EQ(s.written, 48000 + FramesForMs(c.aheadMs, 48000) + 240000 - dropped + repeated + silence) << c.what;
  }
}

TEST(SoundSyncTest, TimelineTrustsTheEarliestRead) {
  // 10 ms chunks at 48 kHz captured from time 0; some reads come late.
  CaptureTimeline t(48000, 5000);
  struct Read {
    double readMs;
    double expectEnd;
  };
  const Read reads[] = {
      {10, 10},    // on time
      {20, 20},    // on time
      {75, 30},    // 45 ms late: still placed at 30 ms
      {76, 40},    // a burst of what was held back
      {77, 50},
      {60, 60},    // on time again
  };
  for (const Read& r : reads) EXPECT_NEAR(t.chunkEnd(r.readMs, 0, 480), r.expectEnd, 1e-9) << r.readMs;
  // The latency the server reports counts too.
  CaptureTimeline withLatency(48000);
  EXPECT_NEAR(withLatency.chunkEnd(30, 20000, 480), 10, 1e-9);
  // After the window, an old early start no longer holds: the card's drift
  // is followed.
  CaptureTimeline drift(48000, 1000);
  EXPECT_NEAR(drift.chunkEnd(10, 0, 480), 10, 1e-9);
  double end = 0;
  for (int i = 2; i <= 300; ++i) end = drift.chunkEnd(10.0 * i + 5, 0, 480);  // every read now 5 ms later
  EXPECT_NEAR(end, 3005, 1e-9);
}

// A chunk read late looks behind; the window's best measurement ignores it.
TEST(SoundSyncTest, LateReadsAloneChangeNothing) {
  SoundSyncState s;
  s.started = true;
  s.written = 48000;
  std::int64_t changed = 0;
  for (int i = 1; i <= 300; ++i) {
    const double lateMs = (i % 7 == 0) ? 35.0 : 0.0;  // every seventh read 35 ms late
    const SoundChunkPlan p = PlanSoundChunk(s, 480, 1000 + 10.0 * i + lateMs, 48000);
    changed += p.dropFront + p.repeatFirst + p.silenceBefore;
  }
  EXPECT_EQ(changed, 0);
}

// Ten minutes of a sound card whose clock runs off the system clock, read
// in 10 ms chunks up to 30 ms late: after the first seconds the file's
// position stays within a few milliseconds of the clock.
TEST(SoundSyncTest, DriftIsTakenOutOverTenMinutes) {
  const std::uint32_t rate = 48000;
  for (double ppm : {-500.0, -100.0, 0.0, 100.0, 500.0}) {
    SoundSyncState s;
    std::mt19937 random(42);
    std::uniform_real_distribution<double> jitter(0.0, 30.0);  // reads up to 30 ms late
    double captured = 0;  // frames the card has captured, on its own clock
    double worstMs = 0;
    std::int64_t corrected = 0;
    for (int i = 1; i <= 60000; ++i) {
      const double nowMs = i * 10.0;
      const double due = nowMs * rate / 1000.0 * (1 + ppm / 1e6);
      const auto frames = static_cast<std::int64_t>(due - captured);
      captured += static_cast<double>(frames);
      // The card's newest sample belongs to the clock's time nowMs; its
      // position in the file should be nowMs * rate.
      const SoundChunkPlan p = PlanSoundChunk(s, frames, nowMs + jitter(random), rate);
      corrected += p.dropFront + p.repeatFirst;
      if (i > 500) worstMs = std::max(worstMs, std::abs(static_cast<double>(s.written) * 1000.0 / rate - nowMs));
    }
    EXPECT_LT(worstMs, 10.0) << ppm << " ppm";
    // Corrections match the drift, not the noise: about ppm * 600 s * rate.
    EXPECT_NEAR(static_cast<double>(corrected), std::abs(ppm) * 1e-6 * 600 * rate, 0.05 * rate) << ppm << " ppm";
  }
}

TEST(SoundSyncTest, SoundFitsOnlyRealTime) {
  EXPECT_TRUE(SoundFitsTiming(100, 10));
  EXPECT_TRUE(SoundFitsTiming(40, 25));
  EXPECT_TRUE(SoundFitsTiming(1000, 1));
  EXPECT_FALSE(SoundFitsTiming(33, 30));  // 990 ms: slowly drifting apart
  EXPECT_FALSE(SoundFitsTiming(1000, 10));
  EXPECT_FALSE(SoundFitsTiming(100, 25));
}

// ---- the recorder on the fake server --------------------------------------

namespace {

using lumora::testing::TempDir;
using lumora::testing::ThrowingAudioSystem;

const std::function<void()> kLibraryFails = [] { throw std::runtime_error("the sound library failed"); };

struct Notices {
  std::mutex m;
  std::vector<std::string> texts;
  SoundRecorder::Notice sink() {
    return [this](const std::string& t) {
      std::lock_guard<std::mutex> lock(m);
      texts.push_back(t);
    };
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(m);
    return texts.size();
  }
};

// Runs a recorder for `ms` of the system clock after frame 0.
SoundRecorder::Result record(const std::shared_ptr<audio::IAudioSystem>& system,
                             const std::shared_ptr<lumora::sys::SystemClock>& clock, const std::string& wav,
                             std::uint32_t ms, Notices& notices, const std::string& source = "mic") {
  SoundRecorder r;
  r.start(system, clock, audio::SourceChoice::parse(source), wav, notices.sink());
  const std::uint32_t origin = clock->nowMs();
  r.setOrigin(origin);
  clock->sleepUntilMs(origin + ms);
  return r.stop(origin + ms);
}

SoundRecorder::Result record(const audio::FakeAudioSettings& settings, const std::string& wav, std::uint32_t ms,
                             Notices& notices, const std::string& source = "mic") {
  auto clock = std::make_shared<lumora::sys::SystemClock>();
  return record(std::make_shared<audio::FakeAudioSystem>(settings, clock), clock, wav, ms, notices, source);
}

}  // namespace

TEST(SoundRecorderTest, RecordsAsLongAsTheVideo) {
  TempDir dir;
  Notices notices;
  const std::string wav = dir.file("~astream.wav");
  audio::FakeAudioSettings s;
  s.format = {44100, 1};
  const auto r = record(s, wav, 700, notices);
  EXPECT_TRUE(r.recorded);
  EXPECT_TRUE(r.notice.empty());
  EXPECT_EQ(notices.count(), 0u);
  EXPECT_EQ(r.frames, FramesForMs(700, 44100));
  const auto st = ap::streams(wav);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].sampleRate, 44100);
  EXPECT_EQ(st[0].channels, 1);
  const auto mono = ap::monoSamples(wav, 44100);
  EXPECT_EQ(static_cast<std::int64_t>(mono.size()), r.frames);
  // The fake's sound (1000) starts within a few milliseconds of frame 0.
  EXPECT_LE(ap::onset(mono, 900), 44100 * 30 / 1000);
}

TEST(SoundRecorderTest, LatencyPutsTheSoundEarlier) {
  // Sound captured 200 ms before it is read belongs 200 ms earlier: the
  // recorder drops what came before frame 0, and what it reads right after
  // frame 0 lands near the start of the file.
  TempDir dir;
  Notices notices;
  audio::FakeAudioSettings s;
  s.latencyMs = 200;
  const auto r = record(s, dir.file("a.wav"), 600, notices);
  EXPECT_TRUE(r.recorded);
  EXPECT_EQ(r.frames, FramesForMs(600, 48000));
  const auto mono = ap::monoSamples(dir.file("a.wav"));
  const long onset = ap::onset(mono, 900);
  ASSERT_GE(onset, 0);
  // The fake produces nothing for its first 200 ms: its first sound is
  // captured at frame 0 and must be placed there, not 200 ms later.
  EXPECT_LE(onset, 48000 * 30 / 1000);
  // At the stop, the video's last 200 ms of sound have not arrived yet:
  // they are waited for and written, not replaced with silence.
  const std::size_t oneMs = 48000 / 1000;
  std::size_t silentAtTheEnd = 0;
  for (std::size_t i = mono.size(); i > 0 && mono[i - 1] < 900; --i) ++silentAtTheEnd;
  EXPECT_LE(silentAtTheEnd, 5 * oneMs) << "the sound's last " << silentAtTheEnd / oneMs << " ms are silence";
}

TEST(SoundRecorderTest, NoServerNoSourceTellsOnceAndWritesNothing) {
  struct Case {
    bool serverUp;
    std::string source;
    bool openThrows;
  };
  for (const Case& c : {Case{false, "mic", false}, Case{true, "no_such_source", false}, Case{true, "mic", true}}) {
    TempDir dir;
    Notices notices;
    audio::FakeAudioSettings s;
    s.serverUp = c.serverUp;
    auto clock = std::make_shared<lumora::sys::SystemClock>();
    std::shared_ptr<audio::IAudioSystem> system = std::make_shared<audio::FakeAudioSystem>(s, clock);
    if (c.openThrows) {
      system = std::make_shared<ThrowingAudioSystem>(system, clock, ThrowingAudioSystem::At::Open, 0, kLibraryFails);
    }
    const std::string wav = dir.file("a.wav");
    const auto r = record(system, clock, wav, 100, notices, c.source);
    EXPECT_FALSE(r.recorded) << c.source;
    EXPECT_FALSE(fs::exists(wav)) << c.source;
    ASSERT_EQ(notices.count(), 1u) << c.source;
    EXPECT_NE(notices.texts[0].find("без звука"), std::string::npos) << notices.texts[0];
    if (c.openThrows) {
      EXPECT_NE(notices.texts[0].find("the sound library failed"), std::string::npos) << notices.texts[0];
    }
  }
}

// Sound that stops before the video does (the source goes away, or the
// sound thread fails) keeps what came before, silence after it up to the
// video's end, and a notice for the end.
TEST(SoundRecorderTest, SourceThatGoesAwayIsFilledWithSilence) {
  struct Case {
    const char* what;
    std::function<void()> fail;  // what the capture throws after 300 ms; none: the source ends then
    std::string reason;
  };
  const Case cases[] = {
      {"the source goes away", nullptr, "the sound source went away"},
      {"the capture throws", kLibraryFails, "the sound library failed"},
      {"the capture throws what is no exception", [] { throw 42; }, "an unexpected error"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Notices notices;
    audio::FakeAudioSettings s;
    if (!c.fail) s.endAtMs = 300;
    auto clock = std::make_shared<lumora::sys::SystemClock>();
    std::shared_ptr<audio::IAudioSystem> system = std::make_shared<audio::FakeAudioSystem>(s, clock);
    std::shared_ptr<ThrowingAudioSystem> throwing;
    if (c.fail) {
      system = throwing =
          std::make_shared<ThrowingAudioSystem>(system, clock, ThrowingAudioSystem::At::Read, 300, c.fail);
    }
    const std::string wav = dir.file("a.wav");
    const auto r = record(system, clock, wav, 900, notices);
    EXPECT_TRUE(r.recorded) << c.what;
    EXPECT_EQ(notices.count(), 0u) << c.what;  // told at the end, not at once
    EXPECT_NE(r.notice.find("тишина"), std::string::npos) << r.notice;
    EXPECT_NE(r.notice.find(c.reason), std::string::npos) << r.notice;
    if (throwing) {
      EXPECT_EQ(throwing->thrown(), 1) << c.what;
    }
    EXPECT_EQ(r.frames, FramesForMs(900, 48000)) << c.what;
    EXPECT_GE(r.silenceFrames, FramesForMs(500, 48000)) << c.what;
    const auto mono = ap::monoSamples(wav);
    ASSERT_EQ(static_cast<std::int64_t>(mono.size()), r.frames) << c.what;
    // Sound up to about 300 ms, silence after.
    EXPECT_EQ(ap::onset(mono, 900, FramesForMs(400, 48000)), -1) << c.what;
    EXPECT_GE(ap::onset(mono, 900), 0) << c.what;
  }
}

TEST(SoundRecorderTest, DriftingSourceStaysOnTheClock) {
  TempDir dir;
  Notices notices;
  audio::FakeAudioSettings s;
  s.drift = 1.01;  // a card 1 % fast: 20 ms too much in two seconds
  const auto r = record(s, dir.file("a.wav"), 2000, notices);
  EXPECT_TRUE(r.recorded);
  // The file is exactly as long as the video was, and no stretch of it was
  // replaced by silence: the surplus was dropped a little at a time.
  EXPECT_EQ(r.frames, FramesForMs(2000, 48000));
  EXPECT_LE(r.silenceFrames, FramesForMs(30, 48000));
}

TEST(SoundRecorderTest, UnwritableFileIsAStartFailure) {
  Notices notices;
  audio::FakeAudioSettings s;
  const auto r = record(s, "/nonexistent-folder/a.wav", 50, notices);
  EXPECT_FALSE(r.recorded);
  EXPECT_EQ(notices.count(), 1u);
}

// A meter whose source fails just falls to 0; the program goes on.
TEST(SoundLevelMonitorTest, AFailingSourceLeavesTheMeterAtZero) {
  using namespace std::chrono_literals;
  using lumora::testing::waitUntil;
  struct Case {
    const char* what;
    ThrowingAudioSystem::At at;
    bool movesFirst;
  };
  for (const Case& c : {Case{"open throws", ThrowingAudioSystem::At::Open, false},
                        Case{"read throws", ThrowingAudioSystem::At::Read, true}}) {
    audio::FakeAudioSettings s;
    s.sampleValue = 16384;  // half of full scale
    auto clock = std::make_shared<lumora::sys::SystemClock>();
    auto system = std::make_shared<ThrowingAudioSystem>(std::make_shared<audio::FakeAudioSystem>(s, clock), clock, c.at,
                                                        300, kLibraryFails);
    SoundLevelMonitor meter(system, audio::SourceChoice::parse("mic"));
    if (c.movesFirst) {
      EXPECT_TRUE(waitUntil([&] { return meter.level() > 0.4f; }, 5000ms)) << c.what;
    }
    EXPECT_TRUE(waitUntil([&] { return system->thrown() == 1 && meter.level() == 0.0f; }, 5000ms)) << c.what;
  }
}

// ---- a session whose sound fails on the way --------------------------------

// The capture throws 300 ms into a recording of about a second: the video
// goes on, the saved file has every frame and a sound stream as long as the
// video (the sound up to the failure, silence after it), and the user is
// told.
TEST(SoundSessionTest, AFailingSoundThreadIsReportedAndTheRecordingKept) {
  lumora::testing::FakeDesktop desk;
  auto clock = std::make_shared<lumora::sys::SystemClock>();
  auto server = std::make_shared<ThrowingAudioSystem>(
      std::make_shared<audio::FakeAudioSystem>(audio::FakeAudioSettings{}, clock), clock,
      ThrowingAudioSystem::At::Read, 300, kLibraryFails);
  Services services = desk.services();
  services.clock = clock;  // the sound runs on real time, and so does the frame loop with it
  services.audio = server;
  TScreenCamera cam(nullptr, services);
  std::vector<std::string> notices, errors;
  cam.FOnNotice = [&](TScreenCamera*, const std::string& m) { notices.push_back(m); };
  cam.FOnError = [&](TScreenCamera*, const std::string& m) { errors.push_back(m); };
  cam.Settings.FRecordCursor = false;
  cam.Settings.FRegionMode = TRegionMode::Fixed;
  cam.FLeft = 10;
  cam.FTop = 20;
  cam.FWidth = 64;
  cam.FHeight = 48;
  cam.Settings.FSoundSource = audio::SourceChoice::parse("mic");
  desk.virtualScreen->fill(0x336699);
  int copies = 0;  // the probe frame, then ten passes of 100 ms
  desk.screen->afterCopy = [&] {
    if (++copies == 11) cam.FState.requestStop(TStopMode::Keep);
  };
  desk.questions->answers.push_back(true);  // the default compressor
  cam.FState.begin();
  const std::string out = desk.dir + "sound.avi";
  ASSERT_EQ(cam.RecordAVI(out), TRecordResult::Done);

  EXPECT_EQ(server->thrown(), 1);
  EXPECT_EQ(errors, std::vector<std::string>{});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("Звук пропал"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("the sound library failed"), std::string::npos) << notices[0];

  const auto video = lumora::testing::probeVideo(out);
  ASSERT_TRUE(video.ok);
  EXPECT_EQ(video.frames, cam.Session->FFramesWritten);
  EXPECT_GE(video.frames, 5);
  const auto st = ap::streams(out);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[1].type, "audio");
  EXPECT_EQ(st[1].codec, "pcm_s16le");
  EXPECT_EQ(st[1].sampleRate, 48000);
  const auto mono = ap::monoSamples(out);
  EXPECT_NEAR(static_cast<double>(mono.size()) / 48000.0, video.duration, 0.1);
  EXPECT_GE(ap::onset(mono, 900), 0) << "the sound before the failure is kept";
  EXPECT_EQ(ap::onset(mono, 900, FramesForMs(450, 48000)), -1) << "silence after it";
  EXPECT_FALSE(fs::exists(cam.TempVideoFile()));
  EXPECT_FALSE(fs::exists(cam.TempAudioFile()));
}

TEST(SoundSyncTest, PausesCutTheirOwnSamplesOutOfAChunk) {
  // 48 frames a millisecond; a chunk of 480 frames (10 ms) whose newest
  // frame was captured at 100 ms, so frame i was captured at 90.02 + i / 48.
  constexpr double kEnd = 100.0;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<ClockSpan> pauses;
    std::vector<FrameRun> runs;
  };
  const Case cases[] = {
      {"no pause", {}, {{0, 480}}},
      {"a pause long before", {{10, 50}}, {{0, 480}}},
      {"a pause after it", {{100.5, 200}}, {{0, 480}}},
      {"paused from 95 ms on", {{95, inf}}, {{0, 239}}},
      {"went on at 95 ms", {{20, 95}}, {{239, 241}}},
      {"all of it paused", {{80, 120}}, {}},
      {"a short pause inside it", {{92, 94}}, {{0, 95}, {191, 289}}},
      {"two pauses", {{91, 93}, {97, inf}}, {{0, 47}, {143, 192}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordedRuns(480, kEnd, 48000, c.pauses), c.runs) << c.what;
  }
  EXPECT_TRUE(RecordedRuns(0, kEnd, 48000, {}).empty());
  // Media time: the clock less what the pauses before it took.
  const std::vector<ClockSpan> pauses{{100, 300}, {500, inf}};
  EXPECT_DOUBLE_EQ(MediaTimeAt(50, pauses), 50);
  EXPECT_DOUBLE_EQ(MediaTimeAt(200, pauses), 100);  // inside a pause: where it began
  EXPECT_DOUBLE_EQ(MediaTimeAt(400, pauses), 200);
  EXPECT_DOUBLE_EQ(MediaTimeAt(900, pauses), 300);  // still paused
}
