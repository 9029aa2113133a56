// SPDX-License-Identifier: GPL-3.0-or-later
// The sound layer without a server: source choices, levels, the WAV file
// and the fake server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/audio/audio.h"
#include "support/fake_audio.h"
#include "platform/audio/wav_writer.h"
#include "support/audio_probe.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace lumora::platform::audio;
namespace probe = lumora::testing::audio;

namespace {

using lumora::testing::TempDir;

// Checks the sound layer by comparing exact bytes, frame counts and states. Header fields are put
// together byte by byte with le32 and le16, so the checks don't depend on the host's byte order.
// The writer tests create a file in a temporary folder, finish or abandon it, and then read it
// back through the probe functions instead of through WavWriter itself. Counts given to the writer
// are frames, so a stereo buffer holds twice as many values.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }
// Two bytes fit in an int, so no cast is needed before the shift; le32 widens its top byte because
// 0x80 << 24 would overflow a signed int.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

TEST(SourceChoiceTest, ParsesAndPrintsTheCommandLineWords) {
  struct Case {
    std::string text;
    SourceKind kind;
    std::string name;
    std::string printed;
  };
  const Case cases[] = {
      {"", SourceKind::None, "", "none"},
      {"none", SourceKind::None, "", "none"},
      {"mic", SourceKind::Microphone, "", "mic"},
      {"desktop", SourceKind::Desktop, "", "desktop"},
      {"alsa_input.usb-Mic-00.analog-stereo", SourceKind::Named, "alsa_input.usb-Mic-00.analog-stereo",
       "alsa_input.usb-Mic-00.analog-stereo"},
      {"Mic", SourceKind::Named, "Mic", "Mic"},  // the words are exact
  };
  for (const Case& c : cases) {
    const SourceChoice s = SourceChoice::parse(c.text);
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.name, c.name) << c.text;
    EXPECT_EQ(s.text(), c.printed) << c.text;
    // Printing and parsing again must give an equal choice, so a stored setting keeps its meaning.
    // The empty text takes the longer way: it prints as "none", which parses to the same choice.
    EXPECT_EQ(SourceChoice::parse(s.text()), s) << c.text;
  }
}

TEST(PeakLevelTest, FractionOfFullScale) {
  const std::int16_t silent[] = {0, 0, 0};
  const std::int16_t loud[] = {0, -32768, 5};
  const std::int16_t half[] = {100, 16384, -200};
  EXPECT_EQ(peakLevel(silent, 3), 0.0f);
  EXPECT_EQ(peakLevel(loud, 3), 1.0f);  // -32768 is clamped to full scale
  // The tolerance accepts 16384 divided by either 32768 or 32767.
  EXPECT_NEAR(peakLevel(half, 3), 0.5f, 0.001f);
  // A null pointer is valid input when the count is 0.
  EXPECT_EQ(peakLevel(nullptr, 0), 0.0f);
}

TEST(WavHeaderTest, FieldsForEachFormat) {
  struct Case {
    PcmFormat f;
    std::uint32_t data;
    std::uint32_t byteRate;
    std::uint16_t align;
    std::uint32_t dataField;
  };
  // Byte rate is rate x channels x 2 bytes, and align is channels x 2: 48000 x 2 x 2 = 192000 and
  // 4. For the last case, 0xFFFFFFFF - 36 = 0xFFFFFFDB is the most that fits, and rounding down to
  // a multiple of 4 gives 0xFFFFFFD8.
  const Case cases[] = {
      {{48000, 2}, 0, 192000, 4, 0},
      {{44100, 1}, 88200, 88200, 2, 88200},
      {{8000, 2}, 12, 32000, 4, 12},
      // Beyond what RIFF can count: the largest whole-frame size that fits.
      {{48000, 2}, 0xFFFFFFFFu, 192000, 4, 0xFFFFFFD8u},
  };
  for (const Case& c : cases) {
    const auto h = wavHeader(c.f, c.data);
    EXPECT_EQ(std::memcmp(h.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(h.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le16(h.data() + 20), 1);
    EXPECT_EQ(le16(h.data() + 22), c.f.channels);
    EXPECT_EQ(le32(h.data() + 24), c.f.rate);
    EXPECT_EQ(le32(h.data() + 28), c.byteRate);
    EXPECT_EQ(le16(h.data() + 32), c.align);
    EXPECT_EQ(le16(h.data() + 34), 16);
    EXPECT_EQ(std::memcmp(h.data() + 36, "data", 4), 0);
    EXPECT_EQ(le32(h.data() + 40), c.dataField);
    // The RIFF size leaves out its own first 8 bytes, so a 44-byte header adds 36 to the data
    // size.
    EXPECT_EQ(le32(h.data() + 4), c.dataField + 36);
    EXPECT_EQ(c.dataField % c.align, 0u);
  }
}

TEST(WavWriterTest, WrittenFileReadsBackThroughFfmpeg) {
  TempDir dir;
  const std::string path = dir.file("a.wav");
  WavWriter w;
  std::string error;
  ASSERT_TRUE(w.open(path, {48000, 2}, error)) << error;
  // 4800 frames of two channels, 9600 values.
  std::vector<std::int16_t> tone(4800 * 2, 12000);
  ASSERT_TRUE(w.writeSilence(2400));
  ASSERT_TRUE(w.write(tone.data(), 4800));
  EXPECT_EQ(w.framesWritten(), 7200);
  ASSERT_TRUE(w.close());
  // Compared after close: the header plus 2400 silent and 4800 loud frames at 4 bytes each.
  EXPECT_EQ(fs::file_size(path), 44u + 7200u * 4u);

  const auto s = probe::streams(path);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].codec, "pcm_s16le");
  EXPECT_EQ(s[0].sampleRate, 48000);
  EXPECT_EQ(s[0].channels, 2);
  const auto mono = probe::monoSamples(path);
  ASSERT_EQ(mono.size(), 7200u);
  // The threshold is half the tone's amplitude, so the onset is the first frame after the silence.
  EXPECT_EQ(probe::onset(mono, 6000), 2400);
}

TEST(WavWriterTest, KilledWriterLeavesWhatWasFlushed) {
  TempDir dir;
  const std::string path = dir.file("killed.wav");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit status, because a failed assertion here would be recorded
  // only in its own copy of the test state. _exit also keeps it from running on into the remaining
  // tests.
  if (pid == 0) {
    WavWriter w;
    std::string error;
    if (!w.open(path, {44100, 1}, error)) _exit(1);
    std::vector<std::int16_t> block(4410, 3000);
    // 10 blocks of 4410 frames make 44100, one second at this rate. The eleventh block below must
    // not show up in the count.
    for (int i = 0; i < 10; ++i) w.write(block.data(), block.size());
    w.flush();
    w.write(block.data(), block.size());  // after the last flush
    _exit(0);                             // no close, no destructor
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  const auto s = probe::streams(path);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].sampleRate, 44100);
  EXPECT_EQ(probe::monoSamples(path, 44100).size(), 44100u);  // one second: up to the flush
}

TEST(WavWriterTest, UnwritableFolderIsAClearError) {
  WavWriter w;
  std::string error;
  EXPECT_FALSE(w.open("/nonexistent-folder/a.wav", {48000, 2}, error));
  EXPECT_NE(error.find("/nonexistent-folder/a.wav"), std::string::npos);
  EXPECT_FALSE(w.isOpen());
  // A format with no channels is refused, and the write below must fail because no file is open.
  EXPECT_FALSE(w.open("/tmp/x.wav", {48000, 0}, error));
  std::vector<std::int16_t> s(4, 0);
  EXPECT_FALSE(w.write(s.data(), 2));
}

TEST(FakeAudioTest, ServerDownSourceMissingAndEnd) {
  auto clock = std::make_shared<lumora::sys::SystemClock>();
  FakeAudioSettings down;
  down.serverUp = false;
  FakeAudioSystem none(down, clock);
  std::string error;
  std::vector<SourceInfo> list;
  EXPECT_FALSE(none.listSources(list, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(none.open(SourceChoice::parse("mic"), error), nullptr);

  FakeAudioSettings s;
  s.endAtMs = 60;
  FakeAudioSystem fake(s, clock);
  EXPECT_EQ(fake.open(SourceChoice::parse("no_such_source"), error), nullptr);
  EXPECT_NE(error.find("no_such_source"), std::string::npos);
  auto cap = fake.open(SourceChoice::parse("fake_mic"), error);
  ASSERT_NE(cap, nullptr);
  std::vector<std::int16_t> out;
  std::int64_t latency = 0;
  ReadStatus st = ReadStatus::Idle;
  // Bounds the loop, so a source that never ends fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (st != ReadStatus::Ended && std::chrono::steady_clock::now() < deadline) st = cap->read(out, 20, latency);
  EXPECT_EQ(st, ReadStatus::Ended);
  // About 60 ms of stereo samples at 48 kHz were produced before the end.
  EXPECT_GE(out.size(), 2u * 48u * 30u);
  // An odd count would mean a stereo frame was split.
  EXPECT_EQ(out.size() % 2, 0u);
  EXPECT_FALSE(cap->endReason().empty());
}

TEST(WavWriterTest, TruncateCutsToWholeFrames) {
  TempDir dir;
  const std::string path = dir.file("t.wav");
  WavWriter w;
  std::string error;
  ASSERT_TRUE(w.open(path, {48000, 2}, error)) << error;
  std::vector<std::int16_t> tone(4800 * 2, 12000);
  ASSERT_TRUE(w.write(tone.data(), 4800));
  ASSERT_TRUE(w.truncate(10000));  // longer than the file: nothing happens
  EXPECT_EQ(w.framesWritten(), 4800);
  ASSERT_TRUE(w.truncate(1000));
  ASSERT_TRUE(w.writeSilence(500));  // writing goes on at the new end
  ASSERT_TRUE(w.close());
  const auto mono = probe::monoSamples(path);
  ASSERT_EQ(mono.size(), 1500u);
  // Nothing loud may remain from frame 1000 on: the 500 new frames are silence, and the old tone
  // must not show through behind the cut.
  EXPECT_EQ(probe::onset(mono, 6000, 1000), -1);
  EXPECT_EQ(probe::onset(mono, 6000), 0);
}
