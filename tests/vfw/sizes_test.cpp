// SPDX-License-Identifier: GPL-3.0-or-later
// Frame sizes at the edges: pixel conversions between DIB rows and FFmpeg
// frames never touch a byte beyond the DIB (its last byte is followed by an
// unmapped page), and every installed compressor, recording and in the
// recompressing save, either refuses a size in its compress query or makes a
// file whose every frame ffmpeg decodes.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "platform/vfw/dib.h"
#include "vfw_test_util.h"

namespace lumora::vfwtest {
namespace {

using vfw::detail::DibFormat;
using vfw::detail::DibToFrame;
using vfw::detail::FrameToDib;

// `size` bytes whose end touches an unmapped page: a read or write past the
// last byte ends the process.
class GuardedBuffer {
public:
  explicit GuardedBuffer(std::size_t size) : size_(size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t data = (size + page - 1) / page * page;
    mapped_ = data + page;
    void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(m);
    if (mprotect(base_ + data, page, PROT_NONE) != 0) return;
    bytes_ = base_ + data - size;
  }
  ~GuardedBuffer() {
    if (base_) munmap(base_, mapped_);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  std::uint8_t* data() const { return bytes_; }
  std::size_t size() const { return size_; }

private:
  std::size_t size_;
  std::size_t mapped_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* bytes_ = nullptr;
};

struct Size {
  int width, height;
};

// 1, 2, 3, odd, 4k+2 and the widths of a region that used to break the save.
const Size kSizes[] = {{1, 1}, {2, 2},    {3, 3},    {1, 6},    {6, 1},     {5, 3},     {17, 9},
                       {18, 10}, {66, 34}, {298, 200}, {300, 20}, {302, 202}, {306, 14}, {130, 66}};

// A decoded frame of one grey level, in an FFmpeg-allocated buffer.
vfw::detail::FramePtr greyFrame(AVPixelFormat fmt, int width, int height) {
  auto f = vfw::detail::makeFrame();
  f->format = fmt;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  const bool yuv = fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P;
  for (int plane = 0; plane < 3 && f->data[plane]; ++plane) {
    const int rows = plane == 0 || !yuv ? height : (height + 1) / 2;
    for (int y = 0; y < rows; ++y) std::memset(f->data[plane] + y * f->linesize[plane], 128, std::abs(f->linesize[plane]));
  }
  return f;
}

TEST(DibConversion, DecodedFramesIntoDibRowsStayInsideTheDib) {
  for (const Size s : kSizes) {
    for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_BGR0, AV_PIX_FMT_RGB24}) {
      for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " " + av_get_pix_fmt_name(fmt) +
                     " to " + std::to_string(bits));
        auto frame = greyFrame(fmt, s.width, s.height);
        ASSERT_TRUE(frame);
        const DibFormat out = vfw::detail::dibFormatFor(s.width, s.height, fmt, bits);
        GuardedBuffer dib(out.imageSize);
        ASSERT_NE(dib.data(), nullptr);
        FrameToDib conv(out);
        ASSERT_TRUE(conv.convert(frame.get(), dib.data()));
        // Every pixel is the grey it was (one step of rounding allowed).
        for (int y = 0; y < s.height; ++y) {
          const std::uint8_t* row = dib.data() + static_cast<std::size_t>(y) * out.stride;
          for (int x = 0; x < s.width; ++x) {
            if (bits == 16) {
              const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
              for (unsigned c : {v & 31u, (v >> 5) & 31u, (v >> 10) & 31u}) ASSERT_NEAR(static_cast<int>(c), 16, 1);
            } else {
              // Limited-range Y 128 is a little brighter than full-range 128.
              const int grey = fmt == AV_PIX_FMT_YUV420P ? 130 : 128;
              for (int c = 0; c < 3; ++c) ASSERT_NEAR(row[x * bits / 8 + c], grey, 2) << x << "," << y;
            }
          }
        }
      }
    }
  }
}

// The planes of a frame, row by row, without the padding. At an odd width
// libswscale makes the last chroma column of the pixel pair that straddles
// the row's end, whatever lies past it: that column is left out.
std::vector<std::uint8_t> planeBytes(const AVFrame* f) {
  std::vector<std::uint8_t> out;
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  const bool yuv = fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P;
  for (int plane = 0; plane < (yuv ? 3 : 1); ++plane) {
    const int w = plane == 0 ? (yuv ? f->width : f->width * 4) : f->width / 2;
    const int h = plane == 0 ? f->height : (f->height + 1) / 2;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = f->data[plane] + static_cast<std::ptrdiff_t>(y) * f->linesize[plane];
      out.insert(out.end(), row, row + w);
    }
  }
  return out;
}

// With nothing readable past the image the rows are copied before the
// conversion; with the read-ahead bytes they are read where they lie. Both
// stay inside the memory they were given, and give the same frame.
TEST(DibConversion, DibRowsIntoEncoderFramesReadNothingBeyondTheDib) {
  for (const Size s : kSizes) {
    for (int bits : {8, 16, 24, 32}) {
      for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_BGR0}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " at " + std::to_string(bits) + " to " +
                     av_get_pix_fmt_name(fmt));
        const Dib d = makeDib(s.width, s.height, bits, 1, true);
        DibFormat in;
        ASSERT_EQ(vfw::detail::parseDib(d.header(), d.format.size(), in), ICERR_OK);
        GuardedBuffer exact(in.imageSize);
        GuardedBuffer ahead(in.imageSize + vfw::detail::kDibReadSlack);
        ASSERT_NE(exact.data(), nullptr);
        ASSERT_NE(ahead.data(), nullptr);
        std::memcpy(exact.data(), d.bits.data(), in.imageSize);
        std::memcpy(ahead.data(), d.bits.data(), in.imageSize);
        for (bool bottomUp : {true, false}) {
          SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
          DibFormat f = in;
          f.bottomUp = bottomUp;
          DibToFrame copying(f, fmt);
          DibToFrame inPlace(f, fmt);
          ASSERT_TRUE(copying.ok());
          ASSERT_TRUE(inPlace.ok());
          auto copied = greyFrame(fmt, s.width, s.height);
          auto read = greyFrame(fmt, s.width, s.height);
          ASSERT_TRUE(copied && read);
          ASSERT_TRUE(copying.convert(exact.data(), exact.size(), copied.get()));
          ASSERT_TRUE(inPlace.convert(ahead.data(), ahead.size(), read.get()));
          EXPECT_EQ(planeBytes(copied.get()), planeBytes(read.get()));
        }
      }
    }
  }
}

// ---- every compressor at every size ----

struct Known {
  const char* handler;
  bool lossless;
};
const Known kKnown[] = {{"MSVC", false}, {"ZMBV", true}, {"FFV1", true},
                        {"MJPG", false}, {"H264", false}, {"FMP4", false}};

bool lossless(const std::string& handler) {
  for (const Known& k : kKnown) {
    if (handler == k.handler) return k.lossless;
  }
  return false;
}

std::vector<ICINFO> installed() {
  std::vector<ICINFO> list;
  ICINFO info{};
  for (std::uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) list.push_back(info);
  return list;
}

bool accepts(const ICINFO& info, const Dib& d) {
  HIC hic = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
  if (!hic) return false;
  const bool ok =
      ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<std::intptr_t>(d.format.data()), 0) == ICERR_OK;
  ICClose(hic);
  return ok;
}

// The brightness of each pixel of an RGB24 picture. Lossy codecs here keep
// chroma at a quarter of the pixels: at a size of a few pixels with a colour
// edge between every two of them chroma says little, brightness must hold.
std::vector<std::uint8_t> luma(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> out(rgb.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>((299 * rgb[3 * i] + 587 * rgb[3 * i + 1] + 114 * rgb[3 * i + 2] + 500) / 1000);
  }
  return out;
}

// Mean absolute difference of brightness a lossy codec may make. A picture
// of under nine pixels is one or two chroma samples for colours as far
// apart as the test picture has (black, red, green, yellow side by side):
// clipping on the way back to RGB moves brightness by a third of the range.
double lumaTolerance(const Size& s) { return s.width * s.height < 9 ? 40.0 : 8.0; }

constexpr int kFrames = 4;

// A recording whose frames all come through one buffer with the read-ahead
// bytes after the image, overwritten by the next frame after each write (as
// the recorder's pool reuses its blocks): the compressors read the rows in
// place or over the caller's memory, and the file is the one that frames in
// buffers of their own, exactly the image, make. The uncompressed stream
// stores the image without the read-ahead.
TEST(CompressorSizes, FramesReadInPlaceFromReusedMemoryMakeTheSameFile) {
  TempDir dir;
  std::vector<FOURCC> handlers = {0};
  for (const ICINFO& info : installed()) handlers.push_back(info.fccHandler);
  for (const FOURCC handler : handlers) {
    for (int bits : {8, 16, 24, 32}) {
      const std::string name = (handler ? fourccText(handler) : std::string("DIB")) + "-" + std::to_string(bits);
      SCOPED_TRACE(name);
      std::vector<Dib> frames;
      for (int i = 0; i < 6; ++i) frames.push_back(makeDib(64, 48, bits, i, i % 2 == 1));
      const std::size_t image = frames[0].bits.size();
      const std::string own = dir.file(name + "-own.avi");
      const std::string reused = dir.file(name + "-reused.avi");
      {
        Recording rec(own, frames[0], handler, 10, 3);
        if (rec.result != AVIERR_OK) continue;  // a depth this compressor does not take
        for (int i = 0; i < 6; ++i) ASSERT_EQ(rec.write(i, frames[static_cast<std::size_t>(i)]), AVIERR_OK);
      }
      {
        Recording rec(reused, frames[0], handler, 10, 3);
        ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
        GuardedBuffer block(image + vfw::kFrameReadAheadBytes);
        ASSERT_NE(block.data(), nullptr);
        std::memset(block.data() + image, 0x5A, vfw::kFrameReadAheadBytes);
        for (int i = 0; i < 6; ++i) {
          std::memcpy(block.data(), frames[static_cast<std::size_t>(i)].bits.data(), image);
          ASSERT_EQ(AVIStreamWrite(rec.target(), i, 1, block.data(), static_cast<std::int32_t>(block.size()), 0, nullptr,
                                   nullptr),
                    AVIERR_OK);
          std::memset(block.data(), 0xEE, image);  // the next grab writes over it
        }
      }
      const std::string sums = packetChecksums(own);
      EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 6);
      EXPECT_EQ(packetChecksums(reused), sums);
    }
  }
}

TEST(CompressorSizes, EachSizeIsRefusedByTheQueryOrRecordedWhole) {
  TempDir dir;
  for (const ICINFO& info : installed()) {
    const std::string handler = fourccText(info.fccHandler);
    for (std::size_t n = 0; n < std::size(kSizes); ++n) {
      const Size s = kSizes[n];
      {
        const int bits = n % 2 == 0 ? 24 : 32;  // both depths the screen gives, over the table
        const std::string name = handler + "-" + std::to_string(s.width) + "x" + std::to_string(s.height) + "-" +
                                 std::to_string(bits);
        SCOPED_TRACE(name);
        std::vector<Dib> frames;
        for (int i = 0; i < kFrames; ++i) frames.push_back(makeDib(s.width, s.height, bits, i));
        const std::string path = dir.file(name + ".avi");
        const bool accepted = accepts(info, frames[0]);
        {
          Recording rec(path, frames[0], info.fccHandler, 10, 2);
          if (!accepted) {
            // A refused size is refused again when the stream gets its
            // format, not accepted and failed later.
            EXPECT_EQ(rec.result, AVIERR_BADFORMAT) << rec.step;
            continue;
          }
          ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
          for (int i = 0; i < kFrames; ++i) ASSERT_EQ(rec.write(i, frames[static_cast<std::size_t>(i)]), AVIERR_OK);
        }
        // Every frame decodes, at the size recorded (a picture of another size
        // would not split the output into kFrames pictures of this one).
        std::string errors;
        const auto pictures = decodeRgb(path, s.width, s.height, false, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
        for (std::size_t i = 0; i < pictures.size(); ++i) {
          if (lossless(handler)) {
            EXPECT_EQ(pictures[i], frames[i].rgb()) << i;
          } else {
            EXPECT_LT(meanAbsDiff(luma(pictures[i]), luma(frames[i].rgb())), lumaTolerance(s)) << i;
          }
        }
      }
    }
  }
}

TEST(CompressorSizes, TheRecompressingSaveRefusesOrDecodesEveryFrame) {
  TempDir dir;
  const auto list = installed();
  for (const Size s : kSizes) {
    // Sources that decode to packed rows (copied) and to YUV (converted by
    // libswscale): H.264 where it takes the size, else Motion JPEG.
    bool yuvSource = false;
    for (const char* from : {"", "H264", "MJPG"}) {
      if (*from && yuvSource) continue;
      const FOURCC fromCode = *from ? mmioFOURCC(from[0], from[1], from[2], from[3]) : 0;
      const std::string srcName = std::string("src-") + (*from ? from : "raw") + "-" + std::to_string(s.width) + "x" +
                                  std::to_string(s.height) + ".avi";
      const std::string src = dir.file(srcName);
      std::vector<Dib> frames;
      for (int i = 0; i < kFrames; ++i) frames.push_back(makeDib(s.width, s.height, 24, i));
      if (fromCode != 0) {
        ICINFO fromInfo{};
        bool present = false;
        for (const ICINFO& i : list) {
          if (i.fccHandler == fromCode) fromInfo = i, present = true;
        }
        if (!present || !accepts(fromInfo, frames[0])) continue;
        yuvSource = true;
      }
      {
        Recording rec(src, frames[0], fromCode, 10, 2);
        ASSERT_EQ(rec.result, AVIERR_OK) << srcName << ": " << rec.step;
        for (int i = 0; i < kFrames; ++i) ASSERT_EQ(rec.write(i, frames[static_cast<std::size_t>(i)]), AVIERR_OK);
      }
      const auto source = decodeRgb(src, s.width, s.height);
      ASSERT_EQ(source.size(), static_cast<std::size_t>(kFrames)) << srcName;
      for (const ICINFO& info : list) {
        const std::string handler = fourccText(info.fccHandler);
        SCOPED_TRACE(srcName + " to " + handler);
        // The recompressing stream offers the compressor the source's frames
        // at the depths a DIB can have; it takes the stream when the query
        // accepts one of them.
        bool anyDepth = false;
        for (int bits : {16, 24, 32}) anyDepth = anyDepth || accepts(info, makeDib(s.width, s.height, bits, 0));
        PAVISTREAM editable = nullptr;
        ASSERT_EQ(openEditable(src, &editable), AVIERR_OK);
        const AVICOMPRESSOPTIONS o = compressOptions(info.fccHandler, 9000, 2);
        PAVISTREAM compressed = nullptr;
        const HRESULT made = AVIMakeCompressedStream(&compressed, editable, &o, nullptr);
        if (!anyDepth) {
          EXPECT_EQ(made, AVIERR_BADFORMAT);
          EXPECT_EQ(compressed, nullptr);
          AVIStreamRelease(editable);
          continue;
        }
        ASSERT_EQ(made, AVIERR_OK);
        const std::string out = dir.file("re-" + handler + "-" + srcName);
        AVICOMPRESSOPTIONS* none[1] = {nullptr};
        PAVISTREAM streams[1] = {compressed};
        EXPECT_EQ(AVISaveV(out.c_str(), nullptr, nullptr, 1, streams, none), AVIERR_OK);
        AVIStreamRelease(compressed);
        AVIStreamRelease(editable);
        std::string errors;
        const auto pictures = decodeRgb(out, s.width, s.height, false, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
        for (std::size_t i = 0; i < pictures.size(); ++i) {
          EXPECT_LT(meanAbsDiff(luma(pictures[i]), luma(source[i])), lumaTolerance(s))
              << i << ": first pixel " << int(pictures[i][0]) << "," << int(pictures[i][1]) << "," << int(pictures[i][2])
              << " for " << int(source[i][0]) << "," << int(source[i][1]) << "," << int(source[i][2]);
        }
      }
    }
  }
}

// The colours of a picture come back from the compressors that keep colour
// at a quarter of the pixels (YUV 4:2:0), at an even width and an odd one:
// blocks of eight saturated and mixed colours, each block's inside (away
// from the edges, where 4:2:0 must blur) within a few steps of the source in
// every channel. Brightness alone would not see the colour planes swapped,
// shifted or taken from the wrong pixels.
TEST(CompressorSizes, FourTwoZeroCompressorsKeepTheColours) {
  TempDir dir;
  constexpr int kBlock = 8;
  const std::uint8_t colours[][3] = {{230, 20, 20},  {20, 200, 20},  {20, 20, 230}, {240, 230, 20},
                                     {20, 220, 230}, {220, 20, 220}, {128, 64, 32}, {40, 90, 160}};
  for (const char* handler : {"MJPG", "H264", "FMP4"}) {
    for (const int width : {64, 63}) {
      const int height = 32;
      SCOPED_TRACE(std::string(handler) + " at " + std::to_string(width) + "x" + std::to_string(height));
      Dib d = makeDib(width, height, 32, 0);
      auto colourAt = [&](int x, int y) { return colours[(x / kBlock + 3 * (y / kBlock)) % std::size(colours)]; };
      for (int y = 0; y < height; ++y) {
        std::uint8_t* row = d.bits.data() + static_cast<std::size_t>(height - 1 - y) * d.stride();
        for (int x = 0; x < width; ++x) {
          const std::uint8_t* c = colourAt(x, y);
          row[4 * x] = c[2], row[4 * x + 1] = c[1], row[4 * x + 2] = c[0], row[4 * x + 3] = 0;
        }
      }
      const std::string path = dir.file(std::string(handler) + std::to_string(width) + ".avi");
      {
        Recording rec(path, d, mmioFOURCC(handler[0], handler[1], handler[2], handler[3]), 10, 8, 10000);
        if (width % 2 != 0 && rec.result == AVIERR_BADFORMAT) continue;  // a compressor of even sizes only
        ASSERT_EQ(rec.result, AVIERR_OK) << rec.step;
        for (int i = 0; i < 2; ++i) ASSERT_EQ(rec.write(i, d), AVIERR_OK);
      }
      const auto pictures = decodeRgb(path, width, height);
      ASSERT_EQ(pictures.size(), 2u);
      int worst = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          if (x % kBlock < 2 || x % kBlock >= kBlock - 2 || y % kBlock < 2 || y % kBlock >= kBlock - 2) continue;
          if (x >= width - 2) continue;  // the odd width's last block is cut
          const std::uint8_t* want = colourAt(x, y);
          const std::uint8_t* got = pictures[1].data() + (static_cast<std::size_t>(y) * width + x) * 3;
          for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int{got[c]} - int{want[c]}));
        }
      }
      EXPECT_LE(worst, 12) << "a block's colour is off by " << worst << " steps";
    }
  }
}

}  // namespace
}  // namespace lumora::vfwtest
