// SPDX-License-Identifier: GPL-3.0-or-later
// The PulseAudio client against a private server with one null sink.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/audio/audio.h"
#include "support/pulse_server.h"
#include "support/tone_player.h"

using namespace lumora::platform::audio;
using lumora::testing::PrivatePulse;
using lumora::testing::TonePlayer;

namespace {

// Reads until `enough` says so or the deadline passes; the last status.
template <class Enough>
ReadStatus readUntil(ICapture& cap, std::vector<std::int16_t>& out, Enough enough, int seconds = 10) {
  // Measured on the steady clock, so a change of the wall clock neither cuts the wait short nor
  // stretches it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  ReadStatus st = ReadStatus::Idle;
  while (std::chrono::steady_clock::now() < deadline) {
    std::int64_t latency = 0;
    // The callers' size checks count on each read adding to what `out` already holds.
    st = cap.read(out, 20, latency);
    // An ended capture stops the loop before `enough` is asked. Running out of time is not
    // reported: the last status comes back as it is, so callers check `out` too.
    if (st == ReadStatus::Ended || enough(out)) break;
  }
  return st;
}

}  // namespace

TEST(PulseAudioTest, ListsTheNullSinksMonitor) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  auto sys = pulseAudioSystem();
  std::vector<SourceInfo> list;
  std::string error;
  ASSERT_TRUE(sys->listSources(list, error)) << error;
  bool found = false;
  for (const SourceInfo& s : list) {
    if (s.name == PrivatePulse::monitor()) {
      found = true;
      EXPECT_TRUE(s.monitor);
      EXPECT_NE(s.description.find("Lumora_test_sink"), std::string::npos) << s.description;
    }
  }
  EXPECT_TRUE(found);
}

TEST(PulseAudioTest, DesktopSoundCarriesWhatIsPlayed) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  auto sys = pulseAudioSystem();
  // On a server with a single null sink, all three words have to lead to the sound played into it.
  for (const char* word : {"desktop", "mic", "lumora_test_sink.monitor"}) {
    std::string error;
    auto cap = sys->open(SourceChoice::parse(word), error);
    ASSERT_NE(cap, nullptr) << word << ": " << error;
    EXPECT_EQ(cap->format(), (PcmFormat{48000, 2})) << word;
    TonePlayer player;
    ASSERT_TRUE(player.ok());
    player.tone(true);
    std::vector<std::int16_t> out;
    // The whole of what was read so far is measured, so silence before the tone does no harm.
    const ReadStatus st = readUntil(*cap, out, [](const std::vector<std::int16_t>& s) {
      return peakLevel(s.data(), s.size()) > 0.3f;
    });
    EXPECT_NE(st, ReadStatus::Ended) << word;
    EXPECT_GT(peakLevel(out.data(), out.size()), 0.3f) << word;
    // Two channels: an odd count would mean a read had split a frame.
    EXPECT_EQ(out.size() % 2, 0u);
  }
}

// The latency a read reports says when its sound is heard: a tone's onset,
// dated from the read that brought it, is where the player says it is
// heard. Checked on a server just started, whose sink is still settling
// its buffering when the capture connects.
TEST(PulseAudioTest, LatencyDatesTheSoundWhenItIsHeard) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  TonePlayer player;
  ASSERT_TRUE(player.ok());
  std::string error;
  auto cap = pulseAudioSystem()->open(SourceChoice::parse("desktop"), error);
  ASSERT_NE(cap, nullptr) << error;
  std::vector<std::int16_t> out;
  // Sound flowing for a while (a fresh null sink holds it back at first).
  ASSERT_NE(readUntil(*cap, out, [](const std::vector<std::int16_t>& s) { return s.size() >= 48000 * 2 / 5; }),
            ReadStatus::Ended);
  // 48000 * 2 / 5 = 19200 samples, which is 9600 stereo frames or 0.2 s. Checked again because a
  // timeout also gets past the status check above.
  ASSERT_GE(out.size(), 48000u * 2 / 5);
  player.tone(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  double heardMs = -1;
  while (heardMs < 0 && std::chrono::steady_clock::now() < deadline) {
    // A new buffer for each read, so that an index in it can be dated from the end of that same
    // read.
    std::vector<std::int16_t> chunk;
    std::int64_t latencyUs = 0;
    ASSERT_NE(cap->read(chunk, 20, latencyUs), ReadStatus::Ended);
    // Taken right after the read: the latency counts back from this moment.
    const double readMs = lumora::sys::monotonicMs();
    // Steps by frames and looks at the first channel.
    for (std::size_t i = 0; i < chunk.size(); i += 2) {
      if (std::abs(chunk[i]) >= 4000) {
        // With 1920 samples and the onset at i = 960, 480 frames follow it: 480 / 48 = 10 ms.
        const double after = static_cast<double>(chunk.size() - i) / 2 / 48.0;  // ms of sound after the onset
        // Read at 5000 ms with a latency of 30000 us and 10 ms of sound after the onset: heard at
        // 5000 - 30 - 10 = 4960 ms.
        heardMs = readMs - static_cast<double>(latencyUs) / 1000.0 - after;
        break;
      }
    }
  }
  ASSERT_GE(heardMs, 0) << "no tone";
  ASSERT_NE(player.audibleAtMs(), 0u);
  EXPECT_NEAR(heardMs, player.audibleAtMs(), 15.0);
}

TEST(PulseAudioTest, MissingSourceAndMissingServerAreErrors) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  auto sys = pulseAudioSystem();
  std::string error;
  EXPECT_EQ(sys->open(SourceChoice::parse("no_such_source"), error), nullptr);
  EXPECT_NE(error.find("no_such_source"), std::string::npos) << error;
  EXPECT_EQ(sys->open(SourceChoice::parse("none"), error), nullptr);

  pulse.stop();
  // Emptied because the failed opens above left text in it; what is found below then comes from
  // the open without a server.
  error.clear();
  EXPECT_EQ(sys->open(SourceChoice::parse("desktop"), error), nullptr);
  EXPECT_FALSE(error.empty());
  std::vector<SourceInfo> list;
  EXPECT_FALSE(sys->listSources(list, error));
}

TEST(PulseAudioTest, SourceThatGoesAwayEndsTheCapture) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  auto sys = pulseAudioSystem();
  std::string error;
  auto cap = sys->open(SourceChoice::parse("desktop"), error);
  ASSERT_NE(cap, nullptr) << error;
  std::vector<std::int16_t> out;
  readUntil(*cap, out, [](const std::vector<std::int16_t>& s) { return s.size() >= 4800; });
  // 4800 samples are 50 ms of stereo sound: the capture was really running before its sink goes.
  ASSERT_GE(out.size(), 4800u);
  ASSERT_TRUE(pulse.unloadSink());
  // `enough` never agrees here, so the loop leaves on Ended or at the deadline, and the deadline
  // fails the test.
  EXPECT_EQ(readUntil(*cap, out, [](const std::vector<std::int16_t>&) { return false; }), ReadStatus::Ended);
  EXPECT_FALSE(cap->endReason().empty());
}

TEST(PulseAudioTest, ServerThatDiesEndsTheCapture) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  auto sys = pulseAudioSystem();
  std::string error;
  auto cap = sys->open(SourceChoice::parse("desktop"), error);
  ASSERT_NE(cap, nullptr) << error;
  // Stopped before the first read, so it is the reads that have to notice the loss.
  pulse.stop();
  std::vector<std::int16_t> out;
  EXPECT_EQ(readUntil(*cap, out, [](const std::vector<std::int16_t>&) { return false; }), ReadStatus::Ended);
  EXPECT_NE(cap->endReason().find("server"), std::string::npos) << cap->endReason();
}
