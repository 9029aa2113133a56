// SPDX-License-Identifier: GPL-3.0-or-later
// Microsoft Video 1 encoder: bitstream, reference picture, quality, key
// frames and instruction-set paths, judged by FFmpeg's decoder (the library
// for bit-exact pictures, ffmpeg and ffprobe on small AVI files).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "codecs/msvideo1_support.h"
#include "platform/codecs/msvideo1.h"
#include "platform/codecs/msvideo1_internal.h"

extern "C" {
#include <libavutil/log.h>
}

using lumora::codecs::MsVideo1Encoder;
using namespace lumora::testing;

namespace {

std::atomic<int> gAvWarnings{0};

void countingLog(void*, int level, const char*, va_list) {
  if (level <= AV_LOG_WARNING) ++gAvWarnings;
}

class Msvideo1 : public ::testing::Test {
protected:
  void SetUp() override {
    av_log_set_callback(countingLog);
    gAvWarnings = 0;
  }
  void TearDown() override { av_log_set_callback(av_log_default_callback); }

public:
  static std::string tempPath(const std::string& name) {
    static const TempDir dir;
    return dir.file(name);
  }
};

struct Encoded {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<bool> keys;
  std::vector<std::vector<std::uint8_t>> refs;  // the encoder's reference after each frame
};

Encoded encodeAll(const std::vector<Dib>& src, int quality, int keyEvery,
                  MsVideo1Encoder::Path path = MsVideo1Encoder::Path::Auto, const std::vector<int>& forced = {}) {
  Encoded e;
  MsVideo1Encoder enc(src[0].width, src[0].height, src[0].bitCount, quality, keyEvery);
  enc.setPath(path);
  for (std::size_t i = 0; i < src.size(); ++i) {
    std::vector<std::uint8_t> out;
    const bool force = std::find(forced.begin(), forced.end(), static_cast<int>(i)) != forced.end();
    e.keys.push_back(enc.encode(src[i].bits.data(), src[i].palette.empty() ? nullptr : src[i].palette.data(), force, out));
    e.frames.push_back(std::move(out));
    e.refs.push_back(enc.referencePicture());
  }
  return e;
}

int depthOf(const Dib& d) { return d.bitCount == 8 ? 8 : 16; }

// Decodes with libavcodec and checks that every picture equals the
// encoder's reference byte for byte, that the bitstream walks cleanly (key
// frames without skips), and that the decoder said nothing.
void expectDecoderMatchesReference(const std::vector<Dib>& src, const Encoded& e) {
  const int w = src[0].width, h = src[0].height, depth = depthOf(src[0]);
  FfDecoder dec(w, h, depth, src[0].palette);
  for (std::size_t i = 0; i < e.frames.size(); ++i) {
    const StreamStats st = walk(e.frames[i], w, h, depth);
    ASSERT_TRUE(st.ok) << "frame " << i;
    EXPECT_EQ(st.bytesUsed + 2, e.frames[i].size()) << "frame " << i << ": only the end code follows the blocks";
    if (e.keys[i]) {
      EXPECT_EQ(st.skipped, 0) << "key frame " << i << " skips blocks";
    }
    std::vector<std::uint8_t> pic;
    ASSERT_TRUE(dec.decode(e.frames[i], pic)) << "frame " << i;
    ASSERT_EQ(pic, e.refs[i]) << "frame " << i;
  }
  EXPECT_EQ(gAvWarnings.load(), 0);
}

// Writes the frames into an AVI and decodes it with the ffmpeg command
// line. Returns the pictures, rows bottom-up like the DIBs: RGB555 words at
// 16 bits, B,G,R at 8 bits. Fails on any message of ffmpeg.
std::vector<std::vector<std::uint8_t>> ffmpegRoundTrip(const std::vector<Dib>& src, const Encoded& e,
                                                       const std::string& name) {
  const int w = src[0].width, h = src[0].height, depth = depthOf(src[0]);
  const std::string avi = Msvideo1::tempPath(name + ".avi");
  EXPECT_TRUE(TinyAvi::write(avi, w, h, depth, src[0].palette, e.frames, e.keys));
  const CommandResult r = run("ffmpeg -nostdin -v warning -i '" + avi + "' -f rawvideo -pix_fmt " +
                              (depth == 8 ? "bgr24" : "rgb555le") + " -");
  std::remove(avi.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "ffmpeg said something";
  const std::size_t row = static_cast<std::size_t>(w) * (depth == 8 ? 3 : 2), pic = row * h;
  std::vector<std::vector<std::uint8_t>> out;
  EXPECT_EQ(r.out.size(), pic * e.frames.size());
  for (std::size_t i = 0; i < e.frames.size() && (i + 1) * pic <= r.out.size(); ++i) {
    std::vector<std::uint8_t> p(pic);
    for (int y = 0; y < h; ++y)
      std::memcpy(p.data() + static_cast<std::size_t>(y) * row, r.out.data() + i * pic + (h - 1 - y) * row, row);
    out.push_back(std::move(p));
  }
  return out;
}

// The colours (B,G,R) an 8-bit picture of indices shows.
std::vector<std::uint8_t> throughPalette(const std::vector<std::uint8_t>& indices, const std::vector<std::uint8_t>& pal) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t i : indices) out.insert(out.end(), {pal[4 * i], pal[4 * i + 1], pal[4 * i + 2]});
  return out;
}

// An 8-bit DIB's indices without row padding.
std::vector<std::uint8_t> indicesOf(const Dib& d) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < d.height; ++y) out.insert(out.end(), d.bits.begin() + y * d.stride(), d.bits.begin() + y * d.stride() + d.width);
  return out;
}

// Squared error of the decoded pictures against the best RGB555 picture of
// the source (16 bits, 5-bit units) or against the source colours (8 bits).
double error(const std::vector<Dib>& src, const Encoded& e) {
  double sum = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (src[i].bitCount == 8) {
      const auto want = throughPalette(indicesOf(src[i]), src[i].palette);
      const auto got = throughPalette(e.refs[i], src[i].palette);
      for (std::size_t p = 0; p < want.size(); ++p) sum += (want[p] - got[p]) * (want[p] - got[p]);
      continue;
    }
    const auto want = to555(src[i]);
    const auto got = words(e.refs[i]);
    for (std::size_t p = 0; p < want.size(); ++p)
      for (int s = 0; s < 15; s += 5) {
        const int d = ((want[p] >> s) & 31) - ((got[p] >> s) & 31);
        sum += d * d;
      }
  }
  return sum;
}

std::size_t totalBytes(const Encoded& e) {
  std::size_t n = 0;
  for (const auto& f : e.frames) n += f.size();
  return n;
}

// --- fixtures: small frames that call for one kind of block each --------
// Colours are given as (r, g, b) at 16 and more bits, as palette indices at 8.

void put(Dib& d, int x, int y, int r, int g, int b, int index) {
  if (d.bitCount == 8)
    d.setIndex(x, y, index);
  else
    d.setRgb(x, y, r, g, b);
}

// A palette with duplicates, no black at 0, and colours in no order.
std::vector<std::uint8_t> oddPalette() {
  std::vector<std::uint8_t> pal(1024);
  std::mt19937 rng(4242);
  for (int i = 0; i < 256; ++i) {
    pal[4 * i] = static_cast<std::uint8_t>(rng());
    pal[4 * i + 1] = static_cast<std::uint8_t>(rng());
    pal[4 * i + 2] = static_cast<std::uint8_t>(rng());
    pal[4 * i + 3] = 0;
  }
  for (int c = 0; c < 3; ++c) {
    pal[4 * 200 + c] = pal[4 * 7 + c];  // the same colour at 7 and 200
    pal[4 * 31 + c] = 0;                // black at 31
  }
  return pal;
}

Dib blank(int w, int h, int bc) {
  Dib d(w, h, bc);
  if (bc == 8) d.palette = oddPalette();
  return d;
}

Dib flat(int w, int h, int bc, int r, int g, int b, int index) {
  Dib d = blank(w, h, bc);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(d, x, y, r, g, b, index);
  return d;
}

// Two colours in every block, in a pattern that differs from block to block.
Dib twoColourBlocks(int w, int h, int bc) {
  Dib d = blank(w, h, bc);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int blk = (x / 4) * 7 + (y / 4) * 3;
      if (((x * 5 + y * 3 + blk) % 4) < 2)
        put(d, x, y, 255, 255, 255, 9);
      else
        put(d, x, y, (blk * 40) % 256, 64, 200, 20 + blk);
    }
  return d;
}

// Two colours in each 2x2 quadrant, more than two in each block.
Dib eightColourBlocks(int w, int h, int bc) {
  Dib d = blank(w, h, bc);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int q = ((y & 2) ? 2 : 0) + ((x & 2) ? 1 : 0);
      const bool second = ((x ^ y) & 1) != 0 || ((x & 1) && (y & 1));
      const int base = q * 60 + (x / 4) * 8;
      if (second)
        put(d, x, y, 255 - base % 256, base % 256, 16 * q, 100 + q);
      else
        put(d, x, y, base % 256, 32 * q, 255 - (base / 2) % 256, 10 * q + x / 4);
    }
  return d;
}

// Screen-like content with few colours, gradients and noisy patches, so
// that every block kind and both lossy searches are exercised.
Dib mixed(int w, int h, int bc, unsigned seed) {
  Dib d = blank(w, h, bc);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int zone = ((x / 12) + (y / 8) * 3 + static_cast<int>(seed)) % 5;
      int r, g, b;
      if (zone == 0) {  // flat
        r = g = b = 240;
      } else if (zone == 1) {  // gradient
        r = x * 7 % 256, g = y * 11 % 256, b = 128;
      } else if (zone == 2) {  // noise
        r = static_cast<int>(rng() % 256), g = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
      } else if (zone == 3) {  // text-like
        const bool on = rng() % 3 == 0;
        r = on ? 0 : 255, g = on ? 0 : 255, b = on ? 40 : 255;
      } else {  // near-flat noise
        const int v = 100 + static_cast<int>(rng() % 24);
        r = v, g = v + 10, b = v - 20;
      }
      put(d, x, y, r, g, b, (r + 3 * g + 7 * b) % 256);
    }
  return d;
}

// A sequence with moving and changing parts, as a recording would see.
std::vector<Dib> mixedSequence(int w, int h, int bc, int frames) {
  std::vector<Dib> seq;
  Dib base = mixed(w, h, bc, 1);
  std::mt19937 rng(77);
  for (int i = 0; i < frames; ++i) {
    Dib f = base;
    // A small sprite moving around, and a patch of fresh noise.
    const int sx = (i * 5) % (w - 8), sy = (i * 3) % (h - 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) put(f, sx + x, sy + y, (x + y) % 2 ? 0 : 255, 30 * i % 256, 200, (x + y) % 2 ? 31 : 9);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x) {
        const int r = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
        put(f, (w / 2 + x) % w, (h / 3 + y) % h, r, 90, b, r);
      }
    if (i % 4 == 3) base = mixed(w, h, bc, static_cast<unsigned>(i));  // a scene change now and then
    seq.push_back(std::move(f));
  }
  return seq;
}

// -------------------------------------------------------------------------

TEST_F(Msvideo1, AcceptsOnlyWholeBlocksAndKnownDepths) {
  struct Case {
    int w, h, bits;
    bool ok;
  } cases[] = {
      {4, 4, 16, true},      {1920, 1080, 32, true}, {88, 72, 24, true}, {16, 8, 8, true},
      {301, 200, 32, false}, {300, 202, 32, false},  {2, 4, 16, false},  {4, 0, 16, false},
      {-4, 4, 16, false},    {64, 64, 4, false},     {64, 64, 1, false}, {64, 64, 15, false},
      {16388, 4, 32, false}, {16384, 4, 32, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MsVideo1Encoder::accepts(c.w, c.h, c.bits), c.ok) << c.w << "x" << c.h << "x" << c.bits;
}

TEST_F(Msvideo1, RefusedFormatCodesNothing) {
  MsVideo1Encoder enc(6, 6, 32, 7500, 8);
  std::vector<std::uint8_t> src(6 * 6 * 4, 0x55), out(3, 1);
  EXPECT_FALSE(enc.encode(src.data(), nullptr, false, out));
  EXPECT_TRUE(out.empty());
}

TEST_F(Msvideo1, StreamDepthFollowsInput) {
  EXPECT_EQ(MsVideo1Encoder(8, 8, 8, 7500, 8).streamBitCount(), 8);
  for (int bc : {16, 24, 32}) EXPECT_EQ(MsVideo1Encoder(8, 8, bc, 7500, 8).streamBitCount(), 16);
}

// Each block kind on a frame of its own, at every input depth: one colour,
// two colours, eight colours, then a frame that changes one block (the
// others are skipped). At quality 10000 ffmpeg must show the source exactly
// (as RGB555 at 16 bits, as the palette's colours at 8), and the encoder's
// reference must be what ffmpeg shows, byte for byte.
TEST_F(Msvideo1, BlockKindsRoundTripThroughFfmpeg) {
  const int w = 32, h = 24, blocks = (w / 4) * (h / 4);
  for (int bc : {32, 24, 16, 8}) {
    SCOPED_TRACE("input bits " + std::to_string(bc));
    std::vector<Dib> src = {flat(w, h, bc, 200, 100, 40, 77), twoColourBlocks(w, h, bc), eightColourBlocks(w, h, bc),
                            eightColourBlocks(w, h, bc)};
    for (int y = 4; y < 8; ++y)
      for (int x = 8; x < 12; ++x) put(src[3], x, y, 8, 16, 24, 31);
    const Encoded e = encodeAll(src, 10000, 0);
    const int depth = depthOf(src[0]);
    EXPECT_EQ(walk(e.frames[0], w, h, depth).one, blocks);
    EXPECT_EQ(walk(e.frames[1], w, h, depth).two, blocks);
    EXPECT_EQ(walk(e.frames[2], w, h, depth).eight, blocks);
    const StreamStats s3 = walk(e.frames[3], w, h, depth);
    EXPECT_EQ(s3.skipped, blocks - 1);
    EXPECT_EQ(s3.skipCodes, 2);
    EXPECT_EQ(e.keys, (std::vector<bool>{true, false, false, false}));

    const auto shown = ffmpegRoundTrip(src, e, "kinds" + std::to_string(bc));
    ASSERT_EQ(shown.size(), src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
      if (bc == 8) {
        EXPECT_EQ(shown[i], throughPalette(indicesOf(src[i]), src[i].palette)) << "frame " << i;
        EXPECT_EQ(shown[i], throughPalette(e.refs[i], src[i].palette)) << "frame " << i;
      } else {
        EXPECT_EQ(shown[i], e.refs[i]) << "frame " << i;
        std::vector<std::uint16_t> rgb = words(shown[i]);
        for (auto& v : rgb) v &= 0x7FFF;
        EXPECT_EQ(rgb, to555(src[i])) << "frame " << i;
      }
    }
    expectDecoderMatchesReference(src, e);
  }
}

// Flat frames of colours at the edges of the bitstream: black, white, and a
// red of level 1, whose one-colour code would read as a skip code.
TEST_F(Msvideo1, EdgeColoursDecodeExactly) {
  struct Case {
    int r, g, b;
  } cases[] = {{0, 0, 0}, {255, 255, 255}, {8, 200, 30}, {8, 0, 0}};
  for (int q : {10000, 0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("colour " + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + " quality " +
                   std::to_string(q));
      // The colour between frames of another one, so that it is coded in
      // key frames and in delta frames.
      std::vector<Dib> src = {flat(16, 8, 32, c.r, c.g, c.b, 0), flat(16, 8, 32, 90, 90, 90, 0),
                              flat(16, 8, 32, c.r, c.g, c.b, 0)};
      const Encoded e = encodeAll(src, q, 0);
      expectDecoderMatchesReference(src, e);
      const auto want = to555(src[0]);
      for (int i : {0, 2}) {
        std::vector<std::uint16_t> got = words(e.refs[i]);
        for (auto& v : got) v &= 0x7FFF;
        if (q == 10000) {
          EXPECT_EQ(got, want) << "frame " << i;
        } else {
          // Red may be rounded down by one level for a cheaper code.
          for (std::size_t p = 0; p < got.size(); ++p) {
            EXPECT_EQ(got[p] & 0x3FF, want[p] & 0x3FF);
            EXPECT_LE(std::abs((got[p] >> 10) - (want[p] >> 10)), 1);
          }
        }
      }
    }
  }
  // All black at 8 bits: every block one colour, the index of black.
  const std::vector<Dib> black = {flat(16, 8, 8, 0, 0, 0, 31)};
  const Encoded e8 = encodeAll(black, 9000, 8);
  expectDecoderMatchesReference(black, e8);
  EXPECT_EQ(walk(e8.frames[0], 16, 8, 8).one, 8);
  EXPECT_EQ(e8.refs[0], indicesOf(black[0]));
}

// Noise at both depths and several qualities: every stream decodes without
// a message, through the library and the command line, and the pictures
// are the encoder's references.
TEST_F(Msvideo1, NoiseDecodesToTheReference) {
  for (int bc : {32, 16, 8}) {
    std::vector<Dib> src;
    for (unsigned s = 0; s < 4; ++s) {
      Dib d = blank(24, 16, bc);
      noise(d, s + 1);
      src.push_back(d);
    }
    src.push_back(src.back());  // a repeated frame: skips over lossy blocks
    for (int q : {10000, 8000, 3000, 0}) {
      SCOPED_TRACE("bits " + std::to_string(bc) + " quality " + std::to_string(q));
      const Encoded e = encodeAll(src, q, 3);
      expectDecoderMatchesReference(src, e);
      EXPECT_EQ(walk(e.frames[4], 24, 16, depthOf(src[0])).skipped, 24) << "the repeated frame is skipped whole";
      if (q == 8000) {
        const auto shown = ffmpegRoundTrip(src, e, "noise" + std::to_string(bc));
        ASSERT_EQ(shown.size(), src.size());
        for (std::size_t i = 0; i < src.size(); ++i)
          EXPECT_EQ(shown[i], bc == 8 ? throughPalette(e.refs[i], src[i].palette) : e.refs[i]) << "frame " << i;
      }
    }
  }
}

// A frame of 1280 blocks that does not change: one run of 1023 skipped
// blocks and one of the rest.
TEST_F(Msvideo1, LongRunsOfSkippedBlocksAreSplit) {
  const std::vector<Dib> src = {mixed(320, 64, 32, 3), mixed(320, 64, 32, 3)};
  const Encoded e = encodeAll(src, 9000, 0);
  const StreamStats s = walk(e.frames[1], 320, 64, 16);
  EXPECT_EQ(s.skipped, 1280);
  EXPECT_EQ(s.skipCodes, 2);
  EXPECT_EQ(e.frames[1].size(), 6u);
  expectDecoderMatchesReference(src, e);
}

// Key frames as ffprobe sees them in the file: the first, every
// keyFrameEvery frames after the last one, and forced ones.
TEST_F(Msvideo1, KeyFramesAsFfprobeReportsThem) {
  const std::vector<Dib> src = mixedSequence(32, 16, 32, 18);
  struct Case {
    int every;
    std::vector<int> forced, keys;
  } cases[] = {
      {8, {}, {0, 8, 16}},
      {8, {5}, {0, 5, 13}},
      {0, {}, {0}},
      {1, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("every " + std::to_string(c.every));
    const Encoded e = encodeAll(src, 9000, c.every, MsVideo1Encoder::Path::Auto, c.forced);
    expectDecoderMatchesReference(src, e);
    const std::string avi = tempPath("keys.avi");
    ASSERT_TRUE(TinyAvi::write(avi, 32, 16, 16, {}, e.frames, e.keys));
    const CommandResult r = run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + avi + "'");
    std::remove(avi.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<int> keys;
    int n = 0;
    std::size_t at = 0;
    while (at < r.out.size()) {
      const std::size_t nl = r.out.find('\n', at);
      const std::string line = r.out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (!line.empty()) {
        if (line[0] == 'K') keys.push_back(n);
        ++n;
      }
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    EXPECT_EQ(n, 18);
    EXPECT_EQ(keys, c.keys);
  }
}

// On a fixed set of frames, a higher quality never gives fewer bytes nor a
// larger error; 10000 codes every exactly codable block exactly.
TEST_F(Msvideo1, QualityIsMonotonicInSizeAndError) {
  for (int bc : {32, 8}) {
    SCOPED_TRACE("bits " + std::to_string(bc));
    const std::vector<Dib> src = mixedSequence(64, 48, bc, 8);
    std::size_t lastBytes = 0;
    double lastError = -1;
    for (int q : {10000, 9500, 9000, 7500, 5000, 2500, 0}) {
      const Encoded e = encodeAll(src, q, 4);
      const std::size_t bytes = totalBytes(e);
      const double err = error(src, e);
      if (lastError >= 0) {
        EXPECT_LE(bytes, lastBytes) << "quality " << q;
        EXPECT_GE(err, lastError) << "quality " << q;
      }
      lastBytes = bytes;
      lastError = err;
    }
    // The ends differ: the scale is not flat.
    EXPECT_LT(lastBytes * 3, totalBytes(encodeAll(src, 10000, 4)) * 2);
  }
}

TEST_F(Msvideo1, InstructionSetPathsGiveTheSameBytes) {
  using P = MsVideo1Encoder::Path;
  EXPECT_TRUE(MsVideo1Encoder::pathSupported(P::Plain));
  // 52 wide: not a multiple of 16, so the SIMD row converters end in the
  // plain tail.
  for (int bc : {32, 24, 16}) {
    const std::vector<Dib> seq = mixedSequence(52, 40, bc, 10);
    for (int q : {10000, 9000, 6000, 0}) {
      const Encoded plain = encodeAll(seq, q, 4, P::Plain);
      for (P p : {P::Sse2, P::Avx2}) {
        if (!MsVideo1Encoder::pathSupported(p)) continue;
        const Encoded fast = encodeAll(seq, q, 4, p);
        EXPECT_EQ(fast.frames, plain.frames) << "bits " << bc << " quality " << q << " path " << static_cast<int>(p);
        EXPECT_EQ(fast.refs, plain.refs);
      }
    }
  }
}

// Rows in top-down memory, read from the last row up with a negative
// stride, code to the same bytes as the bottom-up DIB, on every path.
TEST_F(Msvideo1, TopDownRowsGiveTheSameBytes) {
  using P = MsVideo1Encoder::Path;
  for (int bc : {32, 24, 16, 8}) {
    const std::vector<Dib> seq = mixedSequence(52, 40, bc, 6);
    for (P p : {P::Plain, P::Sse2, P::Avx2}) {
      if (!MsVideo1Encoder::pathSupported(p)) continue;
      const Encoded bottomUp = encodeAll(seq, 9000, 4, p);
      MsVideo1Encoder enc(52, 40, bc, 9000, 4);
      enc.setPath(p);
      for (std::size_t i = 0; i < seq.size(); ++i) {
        const Dib& d = seq[i];
        const std::size_t stride = d.stride();
        std::vector<std::uint8_t> topDown(d.bits.size());
        for (int y = 0; y < d.height; ++y) {
          std::memcpy(topDown.data() + (d.height - 1 - y) * stride, d.bits.data() + y * stride, stride);
        }
        std::vector<std::uint8_t> out;
        const std::uint8_t* lastRow = topDown.data() + (d.height - 1) * stride;
        const bool key = enc.encodeRows(lastRow, -static_cast<std::ptrdiff_t>(stride),
                                        d.palette.empty() ? nullptr : d.palette.data(), false, out);
        EXPECT_EQ(key, bottomUp.keys[i]);
        EXPECT_EQ(out, bottomUp.frames[i]) << "bits " << bc << " frame " << i << " path " << static_cast<int>(p);
      }
    }
  }
}

TEST_F(Msvideo1, UnsupportedPathFallsBack) {
  using P = MsVideo1Encoder::Path;
  MsVideo1Encoder enc(8, 8, 32, 9000, 8);
  EXPECT_EQ(enc.setPath(P::Plain), P::Plain);
  EXPECT_EQ(enc.path(), P::Plain);
  const P got = enc.setPath(P::Avx2);
  EXPECT_EQ(got, MsVideo1Encoder::pathSupported(P::Avx2) ? P::Avx2
                 : MsVideo1Encoder::pathSupported(P::Sse2) ? P::Sse2
                                                           : P::Plain);
  EXPECT_NE(enc.setPath(P::Auto), P::Auto);
}

}  // namespace

// The 8-bit coder weighs each kind of block at the bytes it writes: fill 2,
// two colours 4 (flag word and two indices), eight colours 10 (flag word and
// eight indices). One 4 x 4 key frame, palette of grey levels equal to the
// index; the frame's size says which block was chosen (plus the 2-byte end
// code). At weights between the written prices and the 16-bit sizes (6 and
// 18) the two decide differently.
TEST(Msvideo1Coder8, BlocksArePricedAtTheBytesWritten) {
  using lumora::codecs::detail::Coder8;
  std::uint8_t grey[1024];
  for (int i = 0; i < 256; ++i) {
    grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = static_cast<std::uint8_t>(i);
    grey[4 * i + 3] = 0;
  }
  auto squared = [](int a, int b) { return static_cast<std::int64_t>(3 * (a - b) * (a - b)); };
  // Two indices, 0 and 1, eight pixels each: filling costs 8 pixels off by
  // one level (error 8 * 3, in 1/16 units 384); two colours are exact.
  std::uint8_t two[16];
  for (int i = 0; i < 16; ++i) two[i] = static_cast<std::uint8_t>(i % 2);
  // Quadrant pairs far apart: eight colours are exact; the best two of them
  // leave an error that every pair choice reaches at least.
  std::uint8_t eight[16];
  const int pairs[4][2] = {{0, 40}, {80, 120}, {160, 200}, {230, 250}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const int q = (y / 2) * 2 + x / 2;
      eight[y * 4 + x] = static_cast<std::uint8_t>(pairs[q][(x + y) % 2]);
    }
  std::int64_t bestTwo = INT64_MAX;
  for (int a = 0; a < 16; ++a)
    for (int b = 0; b < 16; ++b) {
      std::int64_t e = 0;
      for (int i = 0; i < 16; ++i) e += std::min(squared(eight[i], eight[a]), squared(eight[i], eight[b]));
      bestTwo = std::min(bestTwo, e);
    }
  const std::int64_t twoError16 = 16 * bestTwo;

  struct Case {
    const char* what;
    const std::uint8_t* block;
    std::int64_t lambda16;
    std::size_t bytes;       // block and end code
    std::size_t bytesAt6x18;  // the same, with the 16-bit coder's prices
  };
  const Case cases[] = {
      // Two colours beat filling while 4 L < 384 + 2 L, i.e. L < 192 (at 6
      // bytes only below 96).
      {"two colours at L 150", two, 150, 4 + 2, 2 + 2},
      {"two colours at L 100", two, 100, 4 + 2, 2 + 2},
      {"two colours at L 90", two, 90, 4 + 2, 4 + 2},
      {"fill at L 200", two, 200, 2 + 2, 2 + 2},
      // Eight colours beat two while 10 L < error + 4 L, i.e. 6 L < error
      // (at 18 and 6 bytes: 12 L < error).
      {"eight colours at 0.9 of the boundary", eight, twoError16 / 6 * 9 / 10, 10 + 2, 4 + 2},
      {"eight colours at 0.6 of the boundary", eight, twoError16 / 6 * 6 / 10, 10 + 2, 4 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t out[64];
    Coder8 coder(4, 4);
    coder.setLambda16(c.lambda16);
    EXPECT_EQ(coder.encode(c.block, 4, grey, true, out), c.bytes);
    Coder8 old(4, 4);
    old.setLambda16(c.lambda16);
    Coder8::BlockBytes prices16;
    prices16.two = 6;
    prices16.eight = 18;
    old.setBlockBytes(prices16);
    EXPECT_EQ(old.encode(c.block, 4, grey, true, out), c.bytesAt6x18);
  }
}
