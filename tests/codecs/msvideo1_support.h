// SPDX-License-Identifier: GPL-3.0-or-later
// Test support for the Microsoft Video 1 encoder: a tiny AVI writer, a
// walker of the bitstream, FFmpeg's decoder (the library; the command line
// through the shared test support) and synthetic frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace lumora::testing {

// ---------------------------------------------------------------- frames

// A packed DIB's pixel rows (bottom row first, rows padded to 4 bytes).
struct Dib {
  // The pixel size and depth must stay declared before bits: members are initialised in order of
  // declaration, and the constructor calls stride(), which reads width and bitCount, to size the
  // buffer.
  int width = 0, height = 0, bitCount = 32;
  std::vector<std::uint8_t> bits;
  std::vector<std::uint8_t> palette;  // 1024 bytes at 8 bits

  Dib() = default;
  Dib(int w, int h, int bc) : width(w), height(h), bitCount(bc), bits(stride() * h, 0) {
    if (bc == 8) palette.assign(1024, 0);
  }
  // Rounds the row's bits up to a multiple of 32, then gives bytes. A row of 5 pixels at 24 bits
  // is 120 bits: (120 + 31) / 32 = 4 words, so 16 bytes, one of them padding.
  std::size_t stride() const { return ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4; }
  // y counted from the bottom row (the first in memory).
  std::uint8_t* at(int x, int y) { return bits.data() + y * stride() + x * bitCount / 8; }
  // Writes one pixel in the layout of the depth: B, G, R bytes at 24 and 32 bits, a 5-5-5 word at
  // 16. At 8 bits it does nothing; setIndex serves there. x and y must lie inside the picture.
  void setRgb(int x, int y, int r, int g, int b) {
    std::uint8_t* p = at(x, y);
    if (bitCount == 32 || bitCount == 24) {
      p[0] = static_cast<std::uint8_t>(b);
      p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(r);
      if (bitCount == 32) p[3] = 0;
    } else if (bitCount == 16) {
      // Drops the low three bits of each colour. For (255, 128, 0) this gives 31 << 10 plus 16 <<
      // 5, which is 0x7E00, stored low byte first.
      const unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  void setIndex(int x, int y, int i) { *at(x, y) = static_cast<std::uint8_t>(i); }
  void fillRgb(int r, int g, int b) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) setRgb(x, y, r, g, b);
  }
};

// The 5-bit level nearest to an 8-bit value ((v << 3) | (v >> 2) stands for v).
inline int level5(int x) {
  // Tries every level and keeps the nearest. For 7 the answer is 1, which stands for 8, while a
  // plain shift would give 0. The strict comparison leaves a tie with the lower level: 4 lies
  // midway between 0 and 8 and gives 0.
  int best = 0;
  for (int v = 1; v < 32; ++v) {
    const int e = (v << 3) | (v >> 2), eb = (best << 3) | (best >> 2);
    if (std::abs(e - x) < std::abs(eb - x)) best = v;
  }
  return best;
}

// The source as RGB555 words (rows bottom-up, no padding), the best any
// decoder of this bitstream could show.
inline std::vector<std::uint16_t> to555(const Dib& d) {
  // Source rows are found by stride, output rows by width, so the padding is left out. The picture
  // must have 16, 24 or 32 bits; at 8 bits a pixel has no three colour bytes to read.
  std::vector<std::uint16_t> out(static_cast<std::size_t>(d.width) * d.height);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      const std::uint8_t* p = d.bits.data() + y * d.stride() + x * d.bitCount / 8;
      std::uint16_t v;
      // A 16-bit source already holds levels, so only its unused top bit is cleared. Other depths
      // are rounded to the nearest level.
      if (d.bitCount == 16)
        v = static_cast<std::uint16_t>((p[0] | (p[1] << 8)) & 0x7FFF);
      else
        v = static_cast<std::uint16_t>((level5(p[2]) << 10) | (level5(p[1]) << 5) | level5(p[0]));
      out[static_cast<std::size_t>(y) * d.width + x] = v;
    }
  return out;
}

// Joins byte pairs, low byte first, so that a picture from FfDecoder::decode at 16 bits can be
// compared with to555. An odd last byte is dropped.
inline std::vector<std::uint16_t> words(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint16_t> w(bytes.size() / 2);
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return w;
}

// The same seed gives the same bytes on every run. Row padding and the fourth byte of 32-bit
// pixels are filled too.
inline void noise(Dib& d, unsigned seed) {
  std::mt19937 rng(seed);
  for (auto& b : d.bits) b = static_cast<std::uint8_t>(rng());
}

// ------------------------------------------------------------ bitstream

// What one frame of the bitstream holds, as a decoder walks it.
struct StreamStats {
  bool ok = false;         // every block covered, nothing read past the end
  int skipped = 0, one = 0, two = 0, eight = 0;  // blocks of each kind
  int skipCodes = 0;
  std::size_t bytesUsed = 0;
};

// Counts blocks of 4 by 4 pixels until the picture is covered. On any error it returns early with
// ok still false and the counts reached so far. bytesUsed is set only on success and may be less
// than the frame's size, as bytes after the last block are not an error here.
inline StreamStats walk(const std::vector<std::uint8_t>& f, int width, int height, int depth) {
  StreamStats s;
  const int total = (width / 4) * (height / 4);
  std::size_t p = 0;
  int done = 0;
  while (done < total) {
    if (p + 2 > f.size()) return s;
    const unsigned a = f[p], b = f[p + 1];
    p += 2;
    // High bytes 0x84 to 0x87 are a skip code at both depths, so this test must come before those
    // for colours. The count has ten bits: b = 0x85 and a = 0x10 give 256 + 16 = 272 blocks. Zero,
    // or a run beyond the last block, is refused.
    if ((b & 0xFC) == 0x84) {
      const int n = static_cast<int>(((b - 0x84) << 8) + a);
      if (n == 0 || done + n > total) return s;
      s.skipped += n;
      ++s.skipCodes;
      done += n;
      continue;
    }
    // At 8 bits the high byte alone tells the kind: below 0x80 two colour bytes follow, from 0x90
    // eight follow, and in between the block is one colour with nothing more to read.
    if (depth == 8) {
      if (b < 0x80) {
        p += 2;
        ++s.two;
      } else if (b >= 0x90) {
        p += 8;
        ++s.eight;
      } else {
        ++s.one;
      }
    } else if (b < 0x80) {
      // At 16 bits the top bit of the first colour word separates eight colours (16 bytes) from
      // two (4 bytes). That word has to be inside the data before it is looked at.
      if (p + 2 > f.size()) return s;
      const bool eight = f[p + 1] & 0x80;
      p += eight ? 16 : 4;
      ++(eight ? s.eight : s.two);
    } else {
      ++s.one;
    }
    // The colour bytes are stepped over, not read, so one check after the step is enough to catch
    // a block that is cut short.
    if (p > f.size()) return s;
    ++done;
  }
  s.bytesUsed = p;
  s.ok = true;
  return s;
}

// ------------------------------------------------------------ AVI writer

class TinyAvi {
public:
  // depth 16 or 8; palette (1024 bytes) for 8.
  static bool write(const std::string& path, int width, int height, int depth, const std::vector<std::uint8_t>& palette,
                    const std::vector<std::vector<std::uint8_t>>& frames, const std::vector<bool>& keys) {
    // The file is built in memory because sizes stand before the data they measure: a zero is
    // written first and patched later. At depth 8 the palette must have its 1024 bytes, which
    // strfSize counts, and keys needs an entry for every frame.
    std::vector<std::uint8_t> f;
    auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
      f.push_back(static_cast<std::uint8_t>(v));
      f.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto cc = [&](const char* s) { f.insert(f.end(), s, s + 4); };
    auto patch = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::size_t maxChunk = 0;
    for (const auto& fr : frames) maxChunk = std::max(maxChunk, fr.size());
    const int n = static_cast<int>(frames.size());
    const std::uint32_t strfSize = 40 + (depth == 8 ? 1024 : 0);

    cc("RIFF");
    const std::size_t riffSize = f.size();
    u32(0);
    cc("AVI ");
    cc("LIST");
    const std::size_t hdrlSize = f.size();
    u32(0);
    cc("hdrl");
    cc("avih");
    u32(56);
    u32(100000);  // 10 frames per second
    u32(0);
    u32(0);
    u32(0x10);  // AVIF_HASINDEX
    u32(static_cast<std::uint32_t>(n));
    u32(0);
    u32(1);
    u32(static_cast<std::uint32_t>(maxChunk));
    u32(static_cast<std::uint32_t>(width));
    u32(static_cast<std::uint32_t>(height));
    for (int i = 0; i < 4; ++i) u32(0);
    cc("LIST");
    const std::size_t strlSize = f.size();
    u32(0);
    cc("strl");
    cc("strh");
    u32(56);
    cc("vids");
    cc("MSVC");
    u32(0);
    u16(0);
    u16(0);
    u32(0);
    // Rate over scale is 10 frames per second, in agreement with the 100000 microseconds per frame
    // in the main header.
    u32(1);   // scale
    u32(10);  // rate
    u32(0);
    u32(static_cast<std::uint32_t>(n));
    u32(static_cast<std::uint32_t>(maxChunk));
    u32(0xFFFFFFFFu);
    u32(0);
    u16(0);
    u16(0);
    u16(static_cast<std::uint16_t>(width));
    u16(static_cast<std::uint16_t>(height));
    cc("strf");
    u32(strfSize);
    u32(40);
    u32(static_cast<std::uint32_t>(width));
    u32(static_cast<std::uint32_t>(height));
    u16(1);
    u16(static_cast<std::uint16_t>(depth));
    cc("CRAM");
    u32(static_cast<std::uint32_t>(width * height * depth / 8));
    u32(0);
    u32(0);
    u32(depth == 8 ? 256 : 0);
    u32(0);
    if (depth == 8) f.insert(f.end(), palette.begin(), palette.end());
    // A list's size leaves out its tag and the size field itself, hence the 4 taken off. The inner
    // list is closed first, and both end here.
    patch(strlSize, static_cast<std::uint32_t>(f.size() - strlSize - 4));
    patch(hdrlSize, static_cast<std::uint32_t>(f.size() - hdrlSize - 4));
    cc("LIST");
    const std::size_t moviSize = f.size();
    u32(0);
    const std::size_t moviStart = f.size();
    cc("movi");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
    for (const auto& fr : frames) {
      // Offsets count from the "movi" tag, so the first frame is at 4. After a frame of 11 bytes
      // the next is at 4 + 8 + 11 + 1 = 24.
      index.emplace_back(static_cast<std::uint32_t>(f.size() - moviStart), static_cast<std::uint32_t>(fr.size()));
      cc("00dc");
      u32(static_cast<std::uint32_t>(fr.size()));
      f.insert(f.end(), fr.begin(), fr.end());
      // Chunks start at even positions. The padding byte is not counted in the chunk's size or in
      // the index.
      if (fr.size() & 1) f.push_back(0);
    }
    patch(moviSize, static_cast<std::uint32_t>(f.size() - moviSize - 4));
    cc("idx1");
    u32(static_cast<std::uint32_t>(16 * n));
    for (int i = 0; i < n; ++i) {
      cc("00dc");
      u32(keys[i] ? 0x10 : 0);  // AVIIF_KEYFRAME
      u32(index[i].first);
      u32(index[i].second);
    }
    patch(riffSize, static_cast<std::uint32_t>(f.size() - 8));
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    // fclose comes first in the condition so that the file is closed even after a failed write.
    // Its own result counts because buffered data may be written only then.
    return std::fclose(out) == 0 && ok;
  }
};

// ------------------------------------------------- libavcodec decoder

// FFmpeg's msvideo1 decoder, fed packet by packet. frame() gives the
// decoded picture rows bottom-up (like the DIB and the encoder's reference):
// 2 bytes per pixel at 16 bits, indices at 8.
class FfDecoder {
public:
  // Size and depth must be set before the codec is opened, since the decoder chooses between its
  // 8-bit and 16-bit modes at that point. A failed open is kept in ok_ and makes every decode
  // return false.
  FfDecoder(int width, int height, int depth, const std::vector<std::uint8_t>& palette)
      : width_(width), height_(height), depth_(depth), palette_(palette) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MSVIDEO1);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->width = width;
    ctx_->height = height;
    ctx_->bits_per_coded_sample = depth;
    ok_ = avcodec_open2(ctx_, codec, nullptr) == 0;
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
  }
  ~FfDecoder() {
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  // The object owns three raw pointers that its destructor frees; a copy would free them a second
  // time.
  FfDecoder(const FfDecoder&) = delete;
  FfDecoder& operator=(const FfDecoder&) = delete;

  // Expects one picture for each packet. Frames must be fed in stream order, because skipped
  // blocks keep what the decoder's previous picture showed. On failure the caller's picture is
  // left untouched.
  bool decode(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& picture) {
    if (!ok_) return false;
    av_packet_unref(pkt_);
    if (av_new_packet(pkt_, static_cast<int>(data.size())) < 0) return false;
    std::memcpy(pkt_->data, data.data(), data.size());
    // The palette goes with the first packet only; the decoder keeps it for the later ones.
    if (depth_ == 8 && first_) {
      std::uint8_t* side = av_packet_new_side_data(pkt_, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
      if (!side) return false;
      // The side data palette is native-endian ARGB words: B, G, R, A bytes.
      for (int i = 0; i < 256; ++i) {
        side[4 * i + 0] = palette_[4 * i + 0];
        side[4 * i + 1] = palette_[4 * i + 1];
        side[4 * i + 2] = palette_[4 * i + 2];
        side[4 * i + 3] = 0xFF;
      }
    }
    first_ = false;
    if (avcodec_send_packet(ctx_, pkt_) < 0) return false;
    if (avcodec_receive_frame(ctx_, frame_) < 0) return false;
    const int bpp = depth_ == 8 ? 1 : 2;
    picture.resize(static_cast<std::size_t>(width_) * height_ * bpp);
    // FFmpeg's rows run from the top, so they are copied in reverse: at height 120, output row 0
    // comes from row 119. Its rows may be longer than the picture is wide, so each is copied by
    // itself.
    for (int y = 0; y < height_; ++y)
      std::memcpy(picture.data() + static_cast<std::size_t>(y) * width_ * bpp,
                  frame_->data[0] + static_cast<std::ptrdiff_t>(height_ - 1 - y) * frame_->linesize[0],
                  static_cast<std::size_t>(width_) * bpp);
    av_frame_unref(frame_);
    return true;
  }

private:
  int width_, height_, depth_;
  std::vector<std::uint8_t> palette_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  bool ok_ = false;
  bool first_ = true;
};

}  // namespace lumora::testing
