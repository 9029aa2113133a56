// Files beyond 4 GB (OpenDML): written, read back by ffprobe and ffmpeg, and
// saved again. Several gigabytes of disk and a minute or two: run only with
// LUMORA_BIG_TESTS=1.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumora::vfwtest
