// SPDX-License-Identifier: GPL-3.0-or-later
// Files beyond 4 GB (OpenDML): written, read back by ffprobe and ffmpeg, and
// saved again. Several gigabytes of disk and a minute or two: run only with
// LUMORA_BIG_TESTS=1.
#include <gtest/gtest.h>

#include <map>

#include "avi_index.h"
#include "platform/codecs/msvideo1.h"
#include "vfw_test_util.h"

namespace lumora::vfwtest {
namespace {

// The RIFF lists at the top level of the file: "AVI " then "AVIX" ones.
std::vector<std::string> riffLists(const std::string& path) {
  std::vector<std::string> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  long long at = 0;
  for (;;) {
    unsigned char h[12];
    if (fseeko(f, at, SEEK_SET) != 0 || std::fread(h, 1, 12, f) != 12 || std::memcmp(h, "RIFF", 4) != 0) break;
    std::uint32_t size = 0;
    std::memcpy(&size, h + 4, 4);
    out.emplace_back(reinterpret_cast<char*>(h + 8), 4);
    at += 8 + static_cast<long long>(size) + (size & 1);
  }
  std::fclose(f);
  return out;
}

TEST(BigFiles, BeyondFourGigabytes) {
  const char* on = std::getenv("LUMORA_BIG_TESTS");
  if (!on || std::string(on) != "1") GTEST_SKIP() << "set LUMORA_BIG_TESTS=1 to write files beyond 4 GB";
  TempDir dir("/var/tmp");
  const std::string path = dir.file("big.avi");
  const int width = 1920, height = 1080;
  std::vector<Dib> pictures;
  for (int i = 0; i < 3; ++i) pictures.push_back(makeDib(width, height, 24, i, true));
  const std::size_t frameBytes = pictures[0].bits.size();
  const int frames = static_cast<int>((4600LL << 20) / static_cast<long long>(frameBytes)) + 1;
  {
    Recording rec(path, pictures[0], 0, 25);
    ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
    for (int i = 0; i < frames; ++i) {
      // A gap now and then: the empty frames count in every segment.
      const int pos = i + i / 100;
      ASSERT_EQ(rec.write(pos, pictures[static_cast<std::size_t>(i) % 3], AVIIF_KEYFRAME), AVIERR_OK) << i;
    }
  }
  const int positions = frames - 1 + (frames - 1) / 100 + 1;
  const auto lists = riffLists(path);
  ASSERT_GE(lists.size(), 5u);  // 1 GB each
  EXPECT_EQ(lists[0], "AVI ");
  for (std::size_t i = 1; i < lists.size(); ++i) EXPECT_EQ(lists[i], "AVIX");

  auto check = [&](const std::string& file) {
    SCOPED_TRACE(file);
    auto p = probe(file);
    EXPECT_EQ(p["nb_frames"], std::to_string(positions));
    EXPECT_EQ(p["nb_read_packets"], std::to_string(frames));
    // The last frame decodes to its picture.
    const auto last = run("ffmpeg -v error -ss " + std::to_string((positions - 1) / 25.0) + " -i " + quote(file) +
                          " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    EXPECT_EQ(last.out.size(), static_cast<std::size_t>(width) * height * 3);
    EXPECT_TRUE(last.out == std::string(reinterpret_cast<const char*>(pictures[static_cast<std::size_t>(frames - 1) % 3].rgb().data()),
                                        static_cast<std::size_t>(width) * height * 3));
  };
  check(path);

  PAVISTREAM editable = nullptr;
  ASSERT_EQ(openEditable(path, &editable), AVIERR_OK);
  EXPECT_EQ(AVIStreamLength(editable), positions);
  const std::string copy = dir.file("copy.avi");
  AVICOMPRESSOPTIONS* none[1] = {nullptr};
  ASSERT_EQ(AVISaveV(copy.c_str(), nullptr, nullptr, 1, &editable, none), AVIERR_OK);
  AVIStreamRelease(editable);
  std::remove(path.c_str());
  check(copy);
}

// Key and delta frames beyond 4 GB: the OpenDML super index, the standard
// index of every RIFF list and the legacy index of the first one mark the
// same key frames that ffmpeg reads, and the main header leaves the chunk
// types alone. The frames are Microsoft Video 1: a key frame of picture A,
// then four delta frames of picture B (each codes B's blocks over what is
// shown), over and over; both pictures noise, so every frame is large.
TEST(BigFiles, KeyAndDeltaFramesInEveryIndexBeyondFourGigabytes) {
  const char* on = std::getenv("LUMORA_BIG_TESTS");
  if (!on || std::string(on) != "1") GTEST_SKIP() << "set LUMORA_BIG_TESTS=1 to write files beyond 4 GB";
  TempDir dir("/var/tmp");
  const std::string path = dir.file("big-keys.avi");
  const int width = 1920, height = 1080, keyEvery = 5;
  const Dib a = makeDib(width, height, 16, 1, true), b = makeDib(width, height, 16, 2, true);
  std::vector<std::uint8_t> key, delta;
  std::vector<std::uint8_t> shown(static_cast<std::size_t>(width) * height * 3);  // after a delta frame, top-down RGB
  {
    lumora::codecs::MsVideo1Encoder enc(width, height, 16, 10000, 0);
    ASSERT_TRUE(enc.encode(a.bits.data(), nullptr, true, key));
    ASSERT_FALSE(enc.encode(b.bits.data(), nullptr, false, delta));
    const std::vector<std::uint8_t> ref = enc.referencePicture();  // bottom-up RGB555 words
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::size_t i = static_cast<std::size_t>(height - 1 - y) * width + x;
        const unsigned v = ref[2 * i] | (ref[2 * i + 1] << 8);
        std::uint8_t* o = shown.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        for (int c = 0; c < 3; ++c) {
          const unsigned l = (v >> (10 - 5 * c)) & 31;
          o[c] = static_cast<std::uint8_t>((l << 3) | (l >> 2));
        }
      }
    }
  }
  const long long perCycle = static_cast<long long>(key.size() + 4 * delta.size());
  // Ends on a delta frame.
  const int frames = static_cast<int>((4400LL << 20) / perCycle * keyEvery) + 3;
  int positions = 0;
  std::string expected;
  {
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
    PAVISTREAM stream = nullptr;
    const AVISTREAMINFOA si = videoHeader(width, height, 25, static_cast<std::uint32_t>(key.size()));
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &si), AVIERR_OK);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 16;
    h.biCompression = mmioFOURCC('C', 'R', 'A', 'M');
    h.biSizeImage = static_cast<std::uint32_t>(width * height * 2);
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, &h, sizeof h), AVIERR_OK);
    for (int i = 0; i < frames; ++i) {
      const int pos = i + i / 100;  // an empty frame now and then
      const bool isKey = i % keyEvery == 0;
      const auto& data = isKey ? key : delta;
      ASSERT_EQ(AVIStreamWrite(stream, pos, 1, data.data(), static_cast<std::int32_t>(data.size()),
                               isKey ? AVIIF_KEYFRAME : 0, nullptr, nullptr),
                AVIERR_OK)
          << i;
      expected += isKey ? 'K' : '_';
      positions = pos + 1;
    }
    AVIStreamRelease(stream);
    AVIFileRelease(file);
  }

  auto check = [&](const std::string& file) {
    SCOPED_TRACE(file);
    const AviIndexView v = readAviIndex(file);
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_GE(v.riffs.size(), 5u);
    EXPECT_EQ(v.mainFlags & kAvifTrustCkType, 0u);
    EXPECT_NE(v.mainFlags & kAvifHasIndex, 0u);
    // The super index: one standard index per RIFF list, covering every
    // position.
    ASSERT_TRUE(v.hasSuperIndex);
    EXPECT_EQ(v.superType, kIndexOfIndexes);
    EXPECT_EQ(v.superLongsPerEntry, 4);
    EXPECT_EQ(v.superChunkId, "00dc");
    ASSERT_EQ(v.superEntries.size(), v.riffs.size());
    std::map<std::uint64_t, std::uint32_t> chunkAt;  // data offset -> size
    for (const AviChunk& c : v.dataChunks) chunkAt[c.offset + 8] = c.size;
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < v.standards.size(); ++i) {
      const auto& st = v.standards[i];
      EXPECT_EQ(st.type, kIndexOfChunks) << i;
      EXPECT_EQ(st.longsPerEntry, 2) << i;
      EXPECT_EQ(st.chunkId, "00dc") << i;
      EXPECT_EQ(st.entries.size(), v.superEntries[i].duration) << i;
      covered += st.entries.size();
      for (const StandardIndexEntry& e : st.entries) {
        const auto it = chunkAt.find(e.offset);
        ASSERT_NE(it, chunkAt.end()) << "an index entry points at no chunk";
        EXPECT_EQ(it->second, e.size);
      }
    }
    EXPECT_EQ(covered, static_cast<std::uint64_t>(positions));
    // Key frames as the standard indexes give them, as the legacy index of
    // the first RIFF list gives them, and as ffmpeg reads them.
    EXPECT_EQ(v.keyFrames(), expected);
    std::string legacy;
    for (std::size_t i = 0; i < v.idx1Flags.size(); ++i) {
      if (v.dataChunks[i].size == 0) continue;
      legacy += (v.idx1Flags[i] & kAviifKeyframe) ? 'K' : '_';
    }
    EXPECT_GT(legacy.size(), 100u);
    EXPECT_EQ(legacy, expected.substr(0, legacy.size()));
    EXPECT_EQ(probe(file)["key_frames"], expected);
    // The last frame, a delta frame, decodes after a seek (from the key
    // frame before it) to what the encoder showed after a delta frame.
    const auto last = run("ffmpeg -v error -ss " + std::to_string((positions - 1) / 25.0) + " -i " + quote(file) +
                          " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    EXPECT_TRUE(last.out == std::string(shown.begin(), shown.end()));
  };
  check(path);

  PAVISTREAM editable = nullptr;
  ASSERT_EQ(openEditable(path, &editable), AVIERR_OK);
  const std::string copy = dir.file("copy-keys.avi");
  AVICOMPRESSOPTIONS* none[1] = {nullptr};
  ASSERT_EQ(AVISaveV(copy.c_str(), nullptr, nullptr, 1, &editable, none), AVIERR_OK);
  AVIStreamRelease(editable);
  std::remove(path.c_str());
  check(copy);
}

}  // namespace
}  // namespace lumora::vfwtest
