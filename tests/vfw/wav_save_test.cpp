// SPDX-License-Identifier: GPL-3.0-or-later
// A WAV file opened as an audio stream and saved beside the video by
// AVISaveV, read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>

#include "avi_index.h"
#include "support/audio_probe.h"
#include "vfw_test_util.h"

using namespace lumora::vfwtest;
namespace ap = lumora::testing::audio;

namespace {

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
// Lowest byte first, as RIFF wants it: 0x01020304 is stored as 04 03 02 01.
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// The defaults describe a well-formed 16-bit stereo PCM file. The tests fill the fields by
// position, so their order must not change without the case tables.
struct WavSpec {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  std::uint16_t bits = 16;
  std::uint16_t tag = 1;
  std::int64_t dataField = -1;  // the data chunk's size field; -1: the true size
  bool extraChunk = false;      // a LIST chunk between fmt and data
};

// The samples: frame i, channel c holds (i * 7 + c * 1000) % 30000.
std::vector<std::uint8_t> samples(std::uint32_t frames, std::uint16_t channels) {
  std::vector<std::uint8_t> d;
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) put16(d, static_cast<std::uint16_t>((i * 7 + c * 1000) % 30000));
  }
  return d;
}

// Builds a 44-byte header, or 58 bytes with the extra chunk, and appends all of data whatever the
// size field claims. That is how headers that disagree with the file are made.
std::vector<std::uint8_t> wavFile(const WavSpec& s, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> f;
  const std::uint16_t align = static_cast<std::uint16_t>(s.channels * s.bits / 8);
  f.insert(f.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size stays 0 in every file built here, so a reader that trusted it would find
  // nothing.
  put32(f, 0);
  f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(f, 16);
  put16(f, s.tag);
  put16(f, s.channels);
  put32(f, s.rate);
  put32(f, s.rate * align);
  put16(f, align);
  put16(f, s.bits);
  if (s.extraChunk) {
    f.insert(f.end(), {'L', 'I', 'S', 'T'});
    // Five bytes are declared and six written. A reader that skips only the declared five looks
    // for the data chunk one byte too early.
    put32(f, 5);
    f.insert(f.end(), {'I', 'N', 'F', 'O', 'x', 0});  // odd size, padded
  }
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  // dataField is 64 bits wide so that 0xFFFFFFFF stays distinct from the -1 that asks for the true
  // size.
  put32(f, static_cast<std::uint32_t>(s.dataField >= 0 ? s.dataField : static_cast<std::int64_t>(data.size())));
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// A video of `frames` frames at `rate` fps, uncompressed.
void makeVideo(const std::string& path, int frames, std::uint32_t rate) {
  const Dib first = makeDib(32, 24, 24, 0);
  Recording rec(path, first, 0, rate);
  // ASSERT_EQ returns from the enclosing function, which must be void for it; a failure here is
  // recorded against the running test.
  ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
  for (int i = 0; i < frames; ++i) ASSERT_EQ(rec.write(i, makeDib(32, 24, 24, i)), AVIERR_OK);
}

// The video goes first, so it becomes stream 0 of the saved file and the sound stream 1, which the
// tests rely on. Each step runs only if the one before succeeded, and the first error is returned.
HRESULT saveBoth(const std::string& video, const std::string& wav, const std::string& out) {
  PAVISTREAM streams[2] = {nullptr, nullptr};
  HRESULT r = openEditable(video, &streams[0]);
  if (r == AVIERR_OK) r = openEditable(wav, &streams[1]);
  AVICOMPRESSOPTIONS* none[2] = {nullptr, nullptr};
  if (r == AVIERR_OK) r = AVISaveV(out.c_str(), nullptr, nullptr, 2, streams, none);
  for (PAVISTREAM s : streams) AVIStreamRelease(s);
  return r;
}

// Decodes to headerless 16-bit little-endian samples, the layout samples() produces, so the bytes
// can be compared directly.
std::vector<std::uint8_t> rawAudio(const std::string& path) {
  const std::string out = run("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:a:0 -c:a pcm_s16le -f s16le -").out;
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace

TEST(WavSaveTest, VideoAndSoundInOneFileSamplesUnchanged) {
  struct Case {
    WavSpec spec;
    std::uint32_t frames;  // sample frames in the WAV
    std::uint32_t kept;    // sample frames the saved file must hold
  };
  // kept differs from frames only where the header declares less than the file holds: 40000 bytes
  // at 4 bytes a sample frame are 10000 of the 24000 written.
  const Case cases[] = {
      {{}, 96000, 96000},                                  // 2 s stereo at 48 kHz
      {{44100, 1, 16, 1, -1, true}, 44100, 44100},         // mono, a chunk before the data
      {{48000, 2, 16, 1, 0}, 24000, 24000},                // header never fixed up: the file's length
      {{48000, 2, 16, 1, 0xFFFFFFFF}, 24000, 24000},       // a size beyond the end: the same
      {{48000, 2, 16, 1, 40000}, 24000, 10000},            // a shorter data chunk is believed
      {{22050, 2, 16, 0xFFFE}, 2205, 2205},                // WAVE_FORMAT_EXTENSIBLE with 16-bit samples
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.spec.rate) + "Hz x" + std::to_string(c.spec.channels));
    TempDir dir;
    const std::string video = dir.file("v.avi"), wav = dir.file("a.wav"), out = dir.file("out.avi");
    makeVideo(video, 20, 10);
    const auto data = samples(c.frames, c.spec.channels);
    ASSERT_TRUE(writeFile(wav, wavFile(c.spec, data)));
    ASSERT_EQ(saveBoth(video, wav, out), AVIERR_OK);

    const auto s = ap::streams(out);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, "video");
    EXPECT_EQ(s[1].type, "audio");
    EXPECT_EQ(s[1].codec, "pcm_s16le");
    EXPECT_EQ(s[1].sampleRate, static_cast<int>(c.spec.rate));
    EXPECT_EQ(s[1].channels, c.spec.channels);
    const auto back = rawAudio(out);
    // Two bytes a sample: 44100 mono sample frames make 88200 bytes.
    const std::size_t keptBytes = std::size_t{c.kept} * c.spec.channels * 2;
    ASSERT_EQ(back.size(), keptBytes);
    // Compares over the length of back only, as data is longer when the header cut it short. The
    // size check before it ensures that nothing missing passes unseen.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    // The video is whole.
    EXPECT_EQ(lumora::vfwtest::probe(out)["nb_read_packets"], "20");
  }
}

TEST(WavSaveTest, SoundIsInterleavedWithThePictures) {
  TempDir dir;
  const std::string video = dir.file("v.avi"), wav = dir.file("a.wav"), out = dir.file("out.avi");
  makeVideo(video, 50, 10);  // 5 s
  ASSERT_TRUE(writeFile(wav, wavFile({}, samples(48000 * 5, 2))));
  ASSERT_EQ(saveBoth(video, wav, out), AVIERR_OK);
  // In file order, the sound stored before the k-th picture is about k
  // frame intervals long: the two streams go side by side.
  struct Packet {
    long pos;
    int stream;
    long size;
  };
  std::vector<Packet> packets;
  for (const auto& p : lumora::testing::packets(out, "")) packets.push_back({p.pos, p.stream, std::stol(p.size)});
  // The test is about where chunks lie in the file, so packets are put in order of file offset,
  // not of time or stream.
  std::sort(packets.begin(), packets.end(), [](const Packet& x, const Packet& y) { return x.pos < y.pos; });
  long audioBytes = 0;
  int pictures = 0;
  for (const Packet& p : packets) {
    if (p.stream == 1) {
      audioBytes += p.size;
      continue;
    }
    // 48000 sample frames of 4 bytes are 192000 bytes a second.
    const double soundSeconds = audioBytes / 192000.0;
    // Before picture 20 there should be 2.0 s of sound, give or take one frame interval: between
    // 364800 and 403200 bytes. All the sound at the front or the back would fail.
    EXPECT_NEAR(soundSeconds, pictures * 0.1, 0.1) << "picture " << pictures;
    ++pictures;
  }
  EXPECT_EQ(pictures, 50);
  EXPECT_EQ(audioBytes, 48000L * 5 * 4);
  EXPECT_EQ(rawAudio(out).size(), 48000u * 5 * 4);
}

TEST(WavSaveTest, UnusableSoundFilesAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    HRESULT expected;
  };
  const auto data = samples(100, 2);
  WavSpec eight;
  eight.bits = 8;
  WavSpec compressed;
  compressed.tag = 2;  // ADPCM
  std::vector<std::uint8_t> noData = wavFile({}, {});
  // 12 bytes of RIFF header and 24 of fmt chunk remain; the data chunk's id and size are cut away.
  noData.resize(36);  // the fmt chunk only
  const Case cases[] = {
      {"8-bit", wavFile(eight, data), AVIERR_BADFORMAT},
      {"ADPCM", wavFile(compressed, data), AVIERR_BADFORMAT},
      {"no data chunk", noData, AVIERR_BADFORMAT},
      {"RIFF only", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, AVIERR_BADFORMAT},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.wav"), c.bytes));
    PAVIFILE file = nullptr;
    // The refusal must come from the open call itself, and the handle must stay null, so there is
    // nothing to release.
    EXPECT_EQ(AVIFileOpenA(&file, dir.file("a.wav").c_str(), OF_READ, nullptr), c.expected) << c.what;
    EXPECT_EQ(file, nullptr);
  }
}

TEST(WavSaveTest, TheSoundFileHasOneAudioStream) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a.wav"), wavFile({}, samples(4800, 2))));
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, dir.file("a.wav").c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM s = nullptr;
  EXPECT_EQ(AVIFileGetStream(file, &s, streamtypeVIDEO, 0), AVIERR_NODATA);
  // Type 0 accepts any kind, so index 1 shows that no second stream of whatever type exists.
  EXPECT_EQ(AVIFileGetStream(file, &s, 0, 1), AVIERR_NODATA);
  ASSERT_EQ(AVIFileGetStream(file, &s, streamtypeAUDIO, 0), AVIERR_OK);
  AVISTREAMINFOA info{};
  ASSERT_EQ(AVIStreamInfoA(s, &info, sizeof info), AVIERR_OK);
  EXPECT_EQ(info.fccType, streamtypeAUDIO);
  // A sample here is one sample frame of 4 bytes, and rate over scale, 192000 / 4, gives 48000 of
  // them a second. Lengths therefore count sample frames, not bytes.
  EXPECT_EQ(info.dwScale, 4u);
  EXPECT_EQ(info.dwRate, 192000u);
  EXPECT_EQ(info.dwLength, 4800u);
  EXPECT_EQ(AVIStreamLength(s), 4800);
  std::int32_t size = 0;
  // Without a buffer the call only reports the size the format needs.
  ASSERT_EQ(AVIStreamReadFormat(s, 0, nullptr, &size), AVIERR_OK);
  EXPECT_EQ(size, 16);  // PCMWAVEFORMAT
  AVIStreamRelease(s);
  AVIFileRelease(file);
}

// What a reader sizes its buffers by: the main header's largest chunk and
// highest data rate, against the chunks the file holds (video at 10 frames
// a second, sound at 192000 bytes a second).
TEST(WavSaveTest, TheMainHeaderSaysTheLargestChunkAndTheHighestRate) {
  auto u32 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
  };
  TempDir dir;
  const std::string video = dir.file("v.avi"), wav = dir.file("a.wav"), both = dir.file("both.avi");
  makeVideo(video, 30, 10);  // 3 s
  // 148000 sample frames are 592000 bytes, about 3.08 s, so the sound outlasts the 3 s of video
  // and reaches into a fourth second.
  ASSERT_TRUE(writeFile(wav, wavFile({}, samples(48000 * 3 + 4000, 2))));
  ASSERT_EQ(saveBoth(video, wav, both), AVIERR_OK);
  for (const std::string& path : {video, both}) {
    SCOPED_TRACE(path);
    const AviIndexView view = readAviIndex(path);
    ASSERT_TRUE(view.ok) << view.error;
    std::uint32_t largest = 0;
    // One total for each second; at() throws if a chunk falls beyond the fourth.
    std::vector<std::uint64_t> perSecond(4, 0);
    std::uint64_t pictures = 0, soundBytes = 0;
    for (const AviChunk& c : view.dataChunks) {
      largest = std::max(largest, c.size);
      const bool sound = c.id.compare(2, 2, "wb") == 0;
      // Worked out before the chunk is counted, so a chunk belongs wholly to the second in which
      // it starts: the tenth picture falls in second 0, the eleventh in second 1.
      const std::uint64_t second = sound ? soundBytes / 192000 : pictures / 10;
      (sound ? soundBytes += c.size : ++pictures);
      // Counts the bytes a reader must get through: the 8-byte chunk header and the padding byte
      // of odd sizes as well as the data.
      perSecond.at(second) += c.size + 8 + (c.size & 1);
    }
    EXPECT_EQ(pictures, 30u);
    const auto head = readFile(path);
    // The main header's fields begin at byte 32: 12 bytes of RIFF header, 12 of the hdrl list and
    // 8 of the avih chunk header. The second summand is the field's offset within that structure.
    EXPECT_EQ(u32(head, 32 + 28), largest) << "dwSuggestedBufferSize";
    EXPECT_EQ(u32(head, 32 + 4), *std::max_element(perSecond.begin(), perSecond.end())) << "dwMaxBytesPerSec";
    EXPECT_EQ(probe(path)["nb_read_packets"], "30");
  }
}
