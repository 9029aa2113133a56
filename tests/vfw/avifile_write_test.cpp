// SPDX-License-Identifier: GPL-3.0-or-later
// Writing AVI files through the AVIFile calls: what ffprobe and ffmpeg read
// back (codec, size, frame count, rate, timing of skipped positions, key
// frames, pictures), the stream format bytes, and the calls' own answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "vfw_test_util.h"

namespace lumora::vfwtest {
namespace {

// The high word is compared as a whole; 0x010A has the bytes 1 and 10, the 110 in the test's name.
TEST(AviWrite, VersionIsAtLeast110) { EXPECT_GE(VideoForWindowsVersion() >> 16, 0x010Au); }

TEST(AviWrite, UncompressedFramesReadBackExactly) {
  TempDir dir;
  const std::string path = dir.file("raw.avi");
  struct Case {
    int bits;
  };
  // Each depth writes raw.avi afresh, so the checks below always read the file of the current
  // case.
  for (const Case c : {Case{8}, Case{16}, Case{24}, Case{32}}) {
    SCOPED_TRACE(c.bits);
    std::vector<Dib> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(makeDib(36, 20, c.bits, i));
    {
      Recording rec(path, frames[0], 0, 15);
      ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
      for (int i = 0; i < 4; ++i) ASSERT_EQ(rec.write(i, frames[static_cast<std::size_t>(i)], AVIIF_KEYFRAME), AVIERR_OK);
    }
    auto p = probe(path);
    EXPECT_EQ(p["codec_name"], "rawvideo");
    EXPECT_EQ(p["width"], "36");
    EXPECT_EQ(p["height"], "20");
    EXPECT_EQ(p["nb_frames"], "4");
    EXPECT_EQ(p["r_frame_rate"], "15/1");
    const auto pictures = decodeRgb(path, 36, 20);
    ASSERT_EQ(pictures.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      // Nothing is compressed, so a difference of even one level in one channel is a failure.
      EXPECT_EQ(maxAbsDiff(pictures[static_cast<std::size_t>(i)], frames[static_cast<std::size_t>(i)].rgb()),
                0)
          << "frame " << i;
    }
  }
}

TEST(AviWrite, SkippedPositionsBecomeEmptyFramesThatHoldThePicture) {
  TempDir dir;
  const std::string path = dir.file("gaps.avi");
  // Positions 2, 3, 4, 7 and 8 are skipped: five frames are written across ten positions.
  const std::vector<int> positions = {0, 1, 5, 6, 9};
  std::vector<Dib> frames;
  for (std::size_t i = 0; i < positions.size(); ++i) frames.push_back(makeDib(32, 24, 24, static_cast<int>(i) * 3));
  {
    Recording rec(path, frames[0], mmioFOURCC('Z', 'M', 'B', 'V'), 10, 2);
    ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
    for (std::size_t i = 0; i < positions.size(); ++i) ASSERT_EQ(rec.write(positions[i], frames[i]), AVIERR_OK);
    // A position that is not after the last one is refused.
    EXPECT_EQ(rec.write(9, frames[0]), AVIERR_BADPARAM);
    // Position 3 was skipped earlier and cannot be filled in afterwards. The counts below also
    // show that neither refused write left anything in the file.
    EXPECT_EQ(rec.write(3, frames[0]), AVIERR_BADPARAM);
  }
  auto p = probe(path);
  EXPECT_EQ(p["nb_frames"], "10");  // the header counts every position
  // Ten positions at 10 per second.
  EXPECT_EQ(p["duration"], "1.000000");
  EXPECT_EQ(p["nb_read_packets"], "5");  // empty frames hold no data
  const auto pkts = packets(path);
  ASSERT_EQ(pkts.size(), 5u);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // The timestamps count in frame steps, so a packet's time equals the position it was written
    // at: the third packet has 5, not 2.
    EXPECT_EQ(pkts[i].pts, std::to_string(positions[i]));
  }
  // The index holds one entry per position; the skipped ones are empty and
  // not key frames, so a player holds the picture before them.
  const auto index = legacyIndex(readFile(path));
  ASSERT_EQ(index.size(), 10u);
  for (std::uint32_t i = 0; i < 10; ++i) {
    const bool written = std::find(positions.begin(), positions.end(), static_cast<int>(i)) != positions.end();
    // Checks both directions at once: a written position must have data and a skipped one must
    // have none.
    EXPECT_EQ(index[i].size == 0, !written) << i;
    if (!written) {
      EXPECT_EQ(index[i].flags & AVIIF_KEYFRAME, 0u) << i;
    }
  }
  // Decoded, each picture comes at its position.
  const auto times = run("ffprobe -v error -select_streams v:0 -show_entries frame=pts -of csv=p=0 " + quote(path));
  EXPECT_EQ(times.out, "0\n1\n5\n6\n9\n");
  const auto pictures = decodeRgb(path, 32, 24);
  ASSERT_EQ(pictures.size(), 5u);
  // ZMBV is lossless, so pictures are compared for equality, including those that follow a gap.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(pictures[i], frames[i].rgb()) << i;
}

TEST(AviWrite, TopDownFramesAreStoredUpright) {
  TempDir dir;
  // The same picture as a top-down DIB: rows in the other order, negative height.
  Dib up = makeDib(64, 48, 24, 3);
  Dib down = up;
  // Row y of the copy is row 47 - y of the original: row 0 comes from row 47 and row 47 from row
  // 0. Together with the negative height this describes the same picture, so up.rgb() remains the
  // reference for both.
  for (int y = 0; y < 48; ++y) {
    std::memcpy(down.bits.data() + static_cast<std::size_t>(y) * up.stride(),
                up.bits.data() + static_cast<std::size_t>(47 - y) * up.stride(), up.stride());
  }
  reinterpret_cast<BITMAPINFOHEADER*>(down.format.data())->biHeight = -48;
  for (const char* handler : {"ZMBV", "MSVC"}) {
    SCOPED_TRACE(handler);
    const std::string path = dir.file(std::string(handler) + ".avi");
    {
      Recording rec(path, down, mmioFOURCC(handler[0], handler[1], handler[2], handler[3]));
      ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
      ASSERT_EQ(rec.write(0, down), AVIERR_OK);
    }
    const auto pictures = decodeRgb(path, 64, 48);
    ASSERT_EQ(pictures.size(), 1u);
    // ZMBV must reproduce the picture, so its limit is close to zero; Microsoft Video 1 is lossy
    // and gets 10 levels on average.
    EXPECT_LT(meanAbsDiff(pictures[0], up.rgb()), std::string(handler) == "ZMBV" ? 0.001 : 10.0);
  }
}

TEST(AviWrite, StreamHeaderRateAndName) {
  TempDir dir;
  const std::string path = dir.file("rate.avi");
  const Dib d = makeDib(16, 16, 24, 0);
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  // The rate is dwRate divided by dwScale: 30000 / 1001 is about 29.97 frames per second. ffprobe
  // must give back the exact fraction, not a rounded rate.
  AVISTREAMINFOA si = videoHeader(16, 16, 30000, 0);
  si.dwScale = 1001;
  std::strcpy(si.szName, "screen");
  PAVISTREAM s = nullptr;
  ASSERT_EQ(AVIFileCreateStreamA(file, &s, &si), AVIERR_OK);
  ASSERT_EQ(AVIStreamSetFormat(s, 0, d.format.data(), static_cast<std::int32_t>(d.format.size())), AVIERR_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AVIStreamWrite(s, i, 1, d.bits.data(), static_cast<std::int32_t>(d.bits.size()), AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_OK);
  AVISTREAMINFOA back{};
  ASSERT_EQ(AVIStreamInfoA(s, &back, sizeof back), AVIERR_OK);
  // The length is already up to date while the stream is still being written.
  EXPECT_EQ(back.dwLength, 3u);
  EXPECT_EQ(AVIStreamLength(s), 3);
  // The file outlives its handle while a stream holds it.
  EXPECT_EQ(AVIFileRelease(file), 0u);
  // This write happens after the file handle was released, and the frame count of 4 below proves
  // that it reached the file.
  ASSERT_EQ(AVIStreamWrite(s, 3, 1, d.bits.data(), static_cast<std::int32_t>(d.bits.size()), AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_OK);
  // This is the last reference, so the file is complete from here on and can be probed.
  EXPECT_EQ(AVIStreamRelease(s), 0u);
  auto p = probe(path);
  EXPECT_EQ(p["r_frame_rate"], "30000/1001");
  EXPECT_EQ(p["nb_frames"], "4");
  const auto title = run("ffprobe -v error -show_entries stream_tags=title -of default=nw=1:nk=1 " + quote(path));
  // The name from the stream header comes back as the stream's title tag.
  EXPECT_EQ(title.out, "screen\n");
}

TEST(AviWrite, AFileWithoutFramesIsStillAnAvi) {
  TempDir dir;
  const std::string path = dir.file("empty.avi");
  const Dib d = makeDib(16, 16, 24, 0);
  {
    // Nothing is written through rec, so the codec and size found below come from the headers
    // alone.
    Recording rec(path, d, mmioFOURCC('Z', 'M', 'B', 'V'));
    ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
  }
  auto p = probe(path);
  EXPECT_EQ(p.count("error"), 0u);
  EXPECT_EQ(p["codec_name"], "zmbv");
  EXPECT_EQ(p["width"], "16");
  EXPECT_TRUE(packets(path).empty());
}

// Goes through the calls in their usual order and provokes a refusal at each stage before doing
// the step correctly. This also shows that a refused call leaves the file and stream usable.
TEST(AviWrite, CallsAnswerWithTheFittingCode) {
  TempDir dir;
  const Dib d = makeDib(16, 16, 24, 0);
  PAVIFILE file = nullptr;
  EXPECT_EQ(AVIFileOpenA(&file, dir.file("missing/x.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_FILEOPEN);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(AVIFileOpenA(&file, dir.path().c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_FILEOPEN);

  ASSERT_EQ(AVIFileOpenA(&file, dir.file("a.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  PAVISTREAM s = nullptr;
  // The header is corrected one field at a time: first no rate, then a rate with an audio type,
  // then a valid video header.
  AVISTREAMINFOA si = videoHeader(16, 16, 0, 0);
  EXPECT_EQ(AVIFileCreateStreamA(file, &s, &si), AVIERR_BADPARAM);  // no rate
  si.dwRate = 10;
  si.fccType = streamtypeAUDIO;
  EXPECT_EQ(AVIFileCreateStreamA(file, &s, &si), AVIERR_UNSUPPORTED);
  si.fccType = streamtypeVIDEO;
  ASSERT_EQ(AVIFileCreateStreamA(file, &s, &si), AVIERR_OK);

  // Writing before a format is set.
  EXPECT_EQ(AVIStreamWrite(s, 0, 1, d.bits.data(), 16, 0, nullptr, nullptr), AVIERR_BADFORMAT);
  {
    // An uncompressed stream takes whole images only.
    PAVIFILE raw = nullptr;
    PAVISTREAM rs = nullptr;
    ASSERT_EQ(AVIFileOpenA(&raw, dir.file("raw.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIFileCreateStreamA(raw, &rs, &si), AVIERR_OK);
    ASSERT_EQ(AVIStreamSetFormat(rs, 0, d.format.data(), static_cast<std::int32_t>(d.format.size())), AVIERR_OK);
    // A 16x16 image at 24 bits needs 16 x 3 x 16 = 768 bytes, so 100 bytes are not a whole image.
    EXPECT_EQ(AVIStreamWrite(rs, 0, 1, d.bits.data(), 100, 0, nullptr, nullptr), AVIERR_BADSIZE);
    AVIStreamRelease(rs);
    AVIFileRelease(raw);
  }

  PAVISTREAM c = nullptr;
  AVICOMPRESSOPTIONS o = compressOptions(mmioFOURCC('N', 'O', 'N', 'E'));
  EXPECT_EQ(AVIMakeCompressedStream(&c, s, &o, nullptr), AVIERR_NOCOMPRESSOR);
  EXPECT_EQ(c, nullptr);
  o = compressOptions(mmioFOURCC('m', 's', 'v', 'c'));  // handler codes ignore case
  // The source stream has no format yet, so nothing about the frame size can be judged here; that
  // happens in the AVIStreamSetFormat calls that follow.
  ASSERT_EQ(AVIMakeCompressedStream(&c, s, &o, nullptr), AVIERR_OK);
  // Microsoft Video 1 codes 4x4 blocks: a 18x16 frame is refused.
  const Dib odd = makeDib(18, 16, 24, 0);
  // 18 is not a multiple of 4, while 16 is.
  EXPECT_EQ(AVIStreamSetFormat(c, 0, odd.format.data(), static_cast<std::int32_t>(odd.format.size())),
            AVIERR_BADFORMAT);
  // Not a DIB at all.
  std::vector<std::uint8_t> junk(40, 0xAB);
  // 40 bytes are enough for a header, so the refusal is about the content. The next call has a
  // valid header cut to 20 bytes and is refused for its size.
  EXPECT_EQ(AVIStreamSetFormat(c, 0, junk.data(), 40), AVIERR_BADFORMAT);
  EXPECT_EQ(AVIStreamSetFormat(c, 0, d.format.data(), 20), AVIERR_BADSIZE);
  ASSERT_EQ(AVIStreamSetFormat(c, 0, d.format.data(), static_cast<std::int32_t>(d.format.size())), AVIERR_OK);
  // A frame shorter than the format's image.
  EXPECT_EQ(AVIStreamWrite(c, 0, 1, d.bits.data(), 100, 0, nullptr, nullptr), AVIERR_BADSIZE);
  // Both start at -1 so that a call that leaves them unset cannot pass the checks.
  std::int32_t samples = -1, bytes = -1;
  EXPECT_EQ(AVIStreamWrite(c, 0, 1, d.bits.data(), static_cast<std::int32_t>(d.bits.size()), 0, &samples, &bytes),
            AVIERR_OK);
  EXPECT_EQ(samples, 1);
  // The byte count is the size of the image handed in, 768, and not the size of the compressed
  // frame.
  EXPECT_EQ(bytes, static_cast<std::int32_t>(d.bits.size()));
  EXPECT_EQ(AVIStreamWrite(c, -1, 1, d.bits.data(), static_cast<std::int32_t>(d.bits.size()), 0, nullptr, nullptr),
            AVIERR_BADPARAM);
  // The source stream is released before the compressed stream built on it, so the compressed one
  // must not depend on the caller's reference.
  AVIStreamRelease(s);
  AVIStreamRelease(c);
  AVIFileRelease(file);
  // One write was accepted, and the refused ones before and after it must not count.
  EXPECT_EQ(probe(dir.file("a.avi"))["nb_frames"], "1");
}

TEST(AviWrite, MicrosoftVideo1StreamFormatIsStandard) {
  TempDir dir;
  // bits describes the frames handed in; the other fields describe the format chunk expected in
  // the file.
  struct Case {
    int bits;
    int streamBits;
    std::uint32_t biSize;
    std::uint32_t clrUsed;
    std::size_t strfSize;
  };
  // 8-bit frames stay 8-bit and bring a palette of 256 entries of 4 bytes, so the chunk is 40 +
  // 1024 bytes. The 24 and 32-bit frames are stored as 16-bit without a palette.
  for (const Case c : {Case{8, 8, 40, 256, 40 + 1024}, Case{16, 16, 40, 0, 40}, Case{24, 16, 40, 0, 40},
                       Case{32, 16, 40, 0, 40}}) {
    SCOPED_TRACE(c.bits);
    const std::string path = dir.file("msvc" + std::to_string(c.bits) + ".avi");
    std::vector<Dib> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(makeDib(64, 48, c.bits, i));
    {
      Recording rec(path, frames[0], mmioFOURCC('M', 'S', 'V', 'C'));
      ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
      for (int i = 0; i < 3; ++i) ASSERT_EQ(rec.write(i, frames[static_cast<std::size_t>(i)]), AVIERR_OK);
    }
    // strf as stored: find it and read its header.
    const auto bytes = readFile(path);
    const std::string text(bytes.begin(), bytes.end());
    const auto at = text.find("strf");
    ASSERT_NE(at, std::string::npos);
    std::uint32_t size = 0;
    // The chunk is a 4-byte name, a 4-byte size and then the data, so the header starts 8 bytes
    // in. memcpy is used because the offset in the file need not suit the alignment of these
    // types.
    std::memcpy(&size, bytes.data() + at + 4, 4);
    EXPECT_EQ(size, c.strfSize);
    BITMAPINFOHEADER h{};
    std::memcpy(&h, bytes.data() + at + 8, sizeof h);
    EXPECT_EQ(h.biSize, c.biSize);
    EXPECT_EQ(h.biWidth, 64);
    EXPECT_EQ(h.biHeight, 48);
    EXPECT_EQ(h.biBitCount, c.streamBits);
    // The file carries the code CRAM even though the compressor was chosen as MSVC.
    EXPECT_EQ(h.biCompression, mmioFOURCC('C', 'R', 'A', 'M'));
    EXPECT_EQ(h.biClrUsed, c.clrUsed);
    if (c.bits == 8) {
      // The palette follows the header as the frames' colour table.
      EXPECT_EQ(0, std::memcmp(bytes.data() + at + 8 + 40, frames[0].format.data() + 40, 1024));
    }
    auto p = probe(path);
    EXPECT_EQ(p["codec_name"], "msvideo1");
    EXPECT_EQ(p["nb_frames"], "3");
    const auto pictures = decodeRgb(path, 64, 48);
    ASSERT_EQ(pictures.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      // The codec is lossy and the deeper formats also lose colour bits, so an average difference
      // below 12 levels is accepted.
      EXPECT_LT(meanAbsDiff(pictures[static_cast<std::size_t>(i)], frames[static_cast<std::size_t>(i)].rgb()), 12.0)
          << "frame " << i;
    }
  }
}

TEST(AviWrite, KeyFramesComeFromTheCompressor) {
  TempDir dir;
  const std::string path = dir.file("keys.avi");
  {
    Recording rec(path, makeDib(64, 48, 16, 0), mmioFOURCC('M', 'S', 'V', 'C'), 10, 4);
    ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
    // The writes pass no key frame flag, so the pattern checked below comes from the interval of 4
    // given to the recording.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(rec.write(i, makeDib(64, 48, 16, i)), AVIERR_OK);
  }
  const auto pkts = packets(path);
  ASSERT_EQ(pkts.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    // Frames 0, 4 and 8 must be key frames and the other seven must not.
    EXPECT_EQ(pkts[static_cast<std::size_t>(i)].key(), i % 4 == 0) << i;
  }
}

}  // namespace
}  // namespace lumora::vfwtest
