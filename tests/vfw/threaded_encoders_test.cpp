// SPDX-License-Identifier: GPL-3.0-or-later
// The libavcodec compressors at frame sizes where they work on every core
// (slices) or search motion near only (ZMBV): every frame lands at the
// position it was written to, key frames are where they were asked for or
// due, the lossless ones stay exact, and ffmpeg decodes every frame.
#include <gtest/gtest.h>

#include "vfw_test_util.h"

namespace lumora::vfwtest {
namespace {

// Each stored frame's position (its decoding time stamp in frames; AVI
// gives H.264 no presentation stamps) and key flag, as ffprobe reads them.
std::vector<std::pair<std::string, bool>> stamps(const std::string& path) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& p : packets(path)) out.emplace_back(p.dts, p.key());
  return out;
}

struct Case {
  const char* handler;
  const char* codec;
  bool lossless;
  bool intraOnly;
};

TEST(ThreadedEncoders, FramesInOrderAtTheirPositionsWithTheirKeyFrames) {
  TempDir dir;
  const int width = 640, height = 480;  // at ZMBV's large-frame setting and above FFV1's slice minimum
  const int positions[] = {0, 1, 2, 5, 6, 7, 9, 10, 11, 12};
  const int forcedAt = 7;  // the sixth frame is asked to be a key frame
  std::vector<Dib> frames;
  for (int i = 0; i < 10; ++i) frames.push_back(makeDib(width, height, 32, i));
  for (const Case c : {Case{"ZMBV", "zmbv", true, false}, Case{"FFV1", "ffv1", true, false},
                       Case{"MJPG", "mjpeg", false, true}, Case{"H264", "h264", false, false},
                       Case{"FMP4", "mpeg4", false, false}}) {
    SCOPED_TRACE(c.handler);
    const FOURCC handler = mmioFOURCC(c.handler[0], c.handler[1], c.handler[2], c.handler[3]);
    if (!ICFindDriver(ICTYPE_VIDEO, handler)) continue;  // not in this FFmpeg
    const std::string path = dir.file(std::string(c.handler) + ".avi");
    {
      Recording rec(path, frames[0], handler, 10, 4);
      ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
      for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(rec.write(positions[i], frames[static_cast<std::size_t>(i)],
                            positions[i] == forcedAt ? AVIIF_KEYFRAME : 0),
                  AVIERR_OK);
      }
    }
    // Every 4th frame from the last key frame, and the one asked for.
    const std::string expected = c.intraOnly ? "KKKKKKKKKK" : "K___KK___K";
    const auto list = stamps(path);
    ASSERT_EQ(list.size(), 10u);
    std::string keys;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].first, std::to_string(positions[i])) << i;
      keys += list[i].second ? 'K' : '_';
    }
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(probe(path)["codec_name"], c.codec);
    std::string errors;
    const auto pictures = decodeRgb(path, width, height, false, &errors);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(pictures.size(), 10u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      if (c.lossless) {
        EXPECT_EQ(pictures[i], frames[i].rgb()) << i;
      } else {
        EXPECT_LT(meanAbsDiff(pictures[i], frames[i].rgb()), 6.0) << i;
      }
    }
  }
}

}  // namespace
}  // namespace lumora::vfwtest
