// SPDX-License-Identifier: GPL-3.0-or-later
// Key frames as a Video for Windows style reader finds them: from the file's
// bytes, the main header must not tell it to trust chunk types (key and delta
// frames share "dc"), and the legacy index marks exactly the frames ffmpeg
// reads as key frames, for every compressor, in a recording and in a saved
// copy.
#include <gtest/gtest.h>

#include "avi_index.h"
#include "platform/vfw/drivers.h"
#include "vfw_test_util.h"

namespace lumora::vfwtest {
namespace {

bool intraOnly(const std::string& handler) { return handler == "MJPG"; }

std::vector<ICINFO> installed() {
  std::vector<ICINFO> list;
  ICINFO info{};
  for (std::uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) list.push_back(info);
  return list;
}

// What the file's bytes say against what ffmpeg reads.
void expectIndexedKeyFrames(const std::string& path, const std::string& expected) {
  const AviIndexView v = readAviIndex(path);
  ASSERT_TRUE(v.ok) << v.error;
  EXPECT_EQ(v.mainFlags & kAvifTrustCkType, 0u);
  EXPECT_NE(v.mainFlags & kAvifHasIndex, 0u);
  // One legacy index entry per chunk, in order, with the chunk's own id.
  ASSERT_EQ(v.idx1Flags.size(), v.dataChunks.size());
  for (std::size_t i = 0; i < v.dataChunks.size(); ++i) EXPECT_EQ(v.idx1Ids[i], v.dataChunks[i].id) << i;
  EXPECT_EQ(v.keyFrames(), expected);
  EXPECT_EQ(probe(path)["key_frames"], expected);
}

TEST(KeyFrames, EveryCompressorsKeyFramesAreInTheIndexAndNotLeftToChunkTypes) {
  TempDir dir;
  // Ten frames with a gap of two empty frames after the third.
  const int positions[] = {0, 1, 2, 5, 6, 7, 8, 9, 10, 11};
  for (const ICINFO& info : installed()) {
    const std::string handler = fourccText(info.fccHandler);
    SCOPED_TRACE(handler);
    const std::string path = dir.file(handler + ".avi");
    {
      Recording rec(path, makeDib(64, 48, 24, 0), info.fccHandler, 10, 4);
      ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
      for (int i = 0; i < 10; ++i) ASSERT_EQ(rec.write(positions[i], makeDib(64, 48, 24, i)), AVIERR_OK);
    }
    const std::string expected = intraOnly(handler) ? "KKKKKKKKKK" : "K___K___K_";
    {
      SCOPED_TRACE("recorded");
      expectIndexedKeyFrames(path, expected);
    }
    // A copy made by the save keeps the flags.
    PAVISTREAM editable = nullptr;
    ASSERT_EQ(openEditable(path, &editable), AVIERR_OK);
    const std::string copy = dir.file(handler + "-copy.avi");
    AVICOMPRESSOPTIONS* none[1] = {nullptr};
    ASSERT_EQ(AVISaveV(copy.c_str(), nullptr, nullptr, 1, &editable, none), AVIERR_OK);
    {
      SCOPED_TRACE("copied");
      expectIndexedKeyFrames(copy, expected);
    }
    // The recompressing save, with a key frame every third frame.
    const AVICOMPRESSOPTIONS o = compressOptions(info.fccHandler, 9000, 3);
    PAVISTREAM compressed = nullptr;
    ASSERT_EQ(AVIMakeCompressedStream(&compressed, editable, &o, nullptr), AVIERR_OK);
    const std::string re = dir.file(handler + "-re.avi");
    ASSERT_EQ(AVISaveV(re.c_str(), nullptr, nullptr, 1, &compressed, none), AVIERR_OK);
    AVIStreamRelease(compressed);
    AVIStreamRelease(editable);
    {
      SCOPED_TRACE("recompressed");
      expectIndexedKeyFrames(re, intraOnly(handler) ? "KKKKKKKKKK" : "K__K__K__K");
    }
    EXPECT_EQ(decodeRgb(re, 64, 48).size(), 10u);
  }
}

TEST(KeyFrames, AKeyFrameAskedForByTheWriterIsMarked) {
  TempDir dir;
  for (const ICINFO& info : installed()) {
    const std::string handler = fourccText(info.fccHandler);
    SCOPED_TRACE(handler);
    const std::string path = dir.file(handler + ".avi");
    const long opened = vfw::detail::libavEncodersOpened();
    {
      // Only the first frame would be a key frame, but the sixth is asked for.
      Recording rec(path, makeDib(48, 32, 32, 0), info.fccHandler, 10, 0);
      ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
      for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(rec.write(i, makeDib(48, 32, 32, i), i == 5 ? AVIIF_KEYFRAME : 0), AVIERR_OK);
      }
    }
    // The asked-for key frame costs no second opening of the encoder (for
    // FFV1 at full HD one opening and first frame take about a second), but
    // where the encoder keeps a schedule of its own that no setting moves
    // (ZMBV).
    const long openings = vfw::detail::libavEncodersOpened() - opened;
    if (handler != "MSVC") {
      EXPECT_EQ(openings, handler == "ZMBV" ? 2 : 1);
    }
    expectIndexedKeyFrames(path, intraOnly(handler) ? "KKKKKKKK" : "K____K__");
    EXPECT_EQ(decodeRgb(path, 48, 32).size(), 8u);
  }
}

TEST(KeyFrames, UncompressedFramesAreKeyFrames) {
  TempDir dir;
  const std::string path = dir.file("raw.avi");
  {
    Recording rec(path, makeDib(16, 8, 24, 0), 0, 10);
    ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rec.write(i, makeDib(16, 8, 24, i), AVIIF_KEYFRAME), AVIERR_OK);
  }
  expectIndexedKeyFrames(path, "KKKK");
}

}  // namespace
}  // namespace lumora::vfwtest
