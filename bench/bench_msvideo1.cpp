// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of our Microsoft Video 1 encoder against FFmpeg's msvideo1
// encoder on 1920 x 1080 screen-like frames made here: a page of text, a
// desktop of window chrome, a photo-like picture with noise, and a 50-frame
// sequence of typing with a moving mouse pointer. Both streams are decoded
// with FFmpeg's msvideo1 decoder and compared with the source (PSNR over all
// frames and channels). Times are wall-clock medians; the processor time of
// the encoding thread is shown beside them, since the machine may be shared.
//
// Besides the plain RGB555 round trip, it prints the bitstream's ceiling:
// the best PSNR any picture of this format can have on these frames (at
// most two RGB555 colours per 2 x 2 square), which no encoder can pass.
//
// Last line: msvideo1 speedup <FFmpeg ms / ours ms at quality 9000>
//   ms_per_frame <ours at 9000> rd_wins <n>/<m> ceiling_gap_db <d>
// where d is the RGB555 round trip's PSNR less ours at quality 10000.
// Options: --quick (FFmpeg at its default only), --ours (no FFmpeg),
// --8bit (only the 8-bit curves).
//
// The 8-bit coder is measured on the same clips reduced to a 3-3-2 palette:
// its rate-distortion curve (bytes per frame against PSNR through the
// palette, over a range of rate weights) with blocks priced at the sizes it
// writes, beside the curve with blocks priced at the 16-bit coder's sizes.
// Line before the last: msvideo1_8bit rd_not_worse <n>/<m>, the points of
// the second curve that the first matches or beats at the same size.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "platform/codecs/msvideo1.h"
#include "platform/codecs/msvideo1_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace {

using lumora::codecs::MsVideo1Encoder;

constexpr int W = 1920, H = 1080;

// ------------------------------------------------------------------ canvas

// Top-down RGB canvas; turned into a bottom-up BGRX DIB at the end.
struct Canvas {
  std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H * 3, 0);
  void set(int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * W + x) * 3];
    p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
    p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
    p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
  }
  void blend(int x, int y, int r, int g, int b, double a) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * W + x) * 3];
    set(x, y, static_cast<int>(std::lround(p[0] + (r - p[0]) * a)), static_cast<int>(std::lround(p[1] + (g - p[1]) * a)),
        static_cast<int>(std::lround(p[2] + (b - p[2]) * a)));
  }
  void rect(int x0, int y0, int w, int h, int r, int g, int b) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) set(x, y, r, g, b);
  }
  void frame(int x0, int y0, int w, int h, int r, int g, int b) {
    rect(x0, y0, w, 1, r, g, b);
    rect(x0, y0 + h - 1, w, 1, r, g, b);
    rect(x0, y0, 1, h, r, g, b);
    rect(x0 + w - 1, y0, 1, h, r, g, b);
  }
  void vgradient(int x0, int y0, int w, int h, const int top[3], const int bottom[3]) {
    for (int y = 0; y < h; ++y) {
      const double t = h > 1 ? static_cast<double>(y) / (h - 1) : 0;
      rect(x0, y0 + y, w, 1, static_cast<int>(top[0] + (bottom[0] - top[0]) * t),
           static_cast<int>(top[1] + (bottom[1] - top[1]) * t), static_cast<int>(top[2] + (bottom[2] - top[2]) * t));
    }
  }
  std::vector<std::uint8_t> dib() const {
    std::vector<std::uint8_t> d(static_cast<std::size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * W + x) * 3];
        std::uint8_t* q = &d[(static_cast<std::size_t>(H - 1 - y) * W + x) * 4];
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = 0;
      }
    return d;
  }
};

// ------------------------------------------------------------------- text

// A made-up monospace font: each character a 5 x 7 pattern. Drawn the way
// hinted screen text looks: stems on the pixel grid (glyph pixels 1 wide,
// 2 tall), grey anti-aliasing in the corners of diagonal strokes. `smooth`
// draws it unhinted instead: scaled by fractions and anti-aliased with
// 4 x 4 supersampling, so most of its edges are grey.
struct Font {
  std::uint8_t glyph[128][7] = {};
  bool smooth = false;
  Font() {
    std::mt19937 rng(1234);
    for (int c = 33; c < 127; ++c)
      for (int row = 0; row < 7; ++row) {
        // Strokes rather than noise: runs of set bits.
        unsigned bits = 0;
        const int kind = static_cast<int>(rng() % 5);
        if (kind == 0) bits = 0x1F;
        else if (kind == 1) bits = 0x11;
        else if (kind == 2) bits = 0x01 << (rng() % 5);
        else if (kind == 3) bits = 0x0E;
        else bits = rng() & 0x1F;
        glyph[c][row] = static_cast<std::uint8_t>(bits);
      }
  }
  bool on(int code, int gx, int gy) const {
    return gx >= 0 && gx < 5 && gy >= 0 && gy < 7 && ((glyph[code][gy] >> (4 - gx)) & 1);
  }
  // Coverage (0..16) of pixel (px, py) of a cw x ch cell.
  int coverage(int code, int px, int py, int cw, int ch) const {
    if (smooth) {
      const double sx = (cw - 2) / 5.0, sy = (ch - 4) / 7.0;
      int cover = 0;
      for (int sy4 = 0; sy4 < 4; ++sy4)
        for (int sx4 = 0; sx4 < 4; ++sx4) {
          const double gx = (px + (sx4 + 0.5) / 4 - 1) / sx, gy = (py + (sy4 + 0.5) / 4 - 2) / sy;
          if (on(code, static_cast<int>(std::floor(gx)), static_cast<int>(std::floor(gy)))) ++cover;
        }
      return cover;
    }
    const int gx = px - 1, gy = (py - 1) / 2;
    if (py >= 1 && on(code, gx, gy)) return 16;
    if (py < 1) return 0;
    // Grey in the inner corner of a diagonal step.
    int n = 0;
    const int gyUp = (py - 2) / 2, gyDown = py / 2;
    if (on(code, gx - 1, gy)) ++n;
    if (on(code, gx + 1, gy)) ++n;
    if (py >= 2 && gyUp != gy && on(code, gx, gyUp)) ++n;
    if (gyDown != gy && on(code, gx, gyDown)) ++n;
    return n >= 2 ? 6 : 0;
  }
  // Draws text at (x, y) (top-left), cell cw x ch pixels; returns the new x.
  int draw(Canvas& cv, int x, int y, const std::string& s, int cw, int ch, const int fg[3]) const {
    for (char c : s) {
      const int code = static_cast<unsigned char>(c);
      if (code > 32 && code < 127) {
        for (int py = 0; py < ch; ++py)
          for (int px = 0; px < cw; ++px) {
            const int cover = coverage(code, px, py, cw, ch);
            if (cover) cv.blend(x + px, y + py, fg[0], fg[1], fg[2], cover / 16.0);
          }
      }
      x += cw;
    }
    return x;
  }
};

std::string words(std::mt19937& rng, int n) {
  static const char* dict[] = {"the",    "frame",   "region", "capture", "codec",  "window", "record", "video",
                               "screen", "quality", "block",  "colour",  "stream", "key",    "mouse",  "file",
                               "encode", "pixel",   "time",   "bytes",   "a",      "of",     "to",     "and"};
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += dict[rng() % (sizeof dict / sizeof *dict)];
  }
  return s;
}

const int kBlack[3] = {0, 0, 0}, kWhite[3] = {255, 255, 255}, kBlue[3] = {20, 60, 200}, kGrey[3] = {90, 90, 90};

void drawWindow(Canvas& cv, const Font& font, int x, int y, int w, int h, const std::string& title, std::mt19937& rng,
                bool textBody) {
  const int titleTop[3] = {70, 110, 200}, titleBottom[3] = {30, 60, 150};
  cv.rect(x + 4, y + 4, w, h, 60, 60, 70);  // shadow
  cv.rect(x, y, w, h, 236, 236, 236);
  cv.frame(x, y, w, h, 120, 120, 130);
  cv.vgradient(x + 1, y + 1, w - 2, 28, titleTop, titleBottom);
  font.draw(cv, x + 10, y + 7, title, 9, 16, kWhite);
  for (int i = 0; i < 3; ++i) {  // title buttons
    const int bx = x + w - 30 - 26 * i;
    cv.rect(bx, y + 5, 22, 20, 200, 200, 210);
    cv.frame(bx, y + 5, 22, 20, 250, 250, 255);
    cv.rect(bx + 6, y + 14, 10, 2, 40, 40, 40);
  }
  // Menu bar.
  int mx = x + 8;
  for (const char* m : {"File", "Edit", "View", "Tools", "Help"}) mx = font.draw(cv, mx, y + 34, m, 8, 14, kBlack) + 14;
  cv.rect(x + 1, y + 52, w - 2, 1, 200, 200, 200);
  // Toolbar with icons.
  for (int i = 0; i < 12; ++i) {
    const int ix = x + 8 + i * 30;
    if (ix + 24 > x + w) break;
    cv.rect(ix, y + 58, 24, 24, 60 + (i * 47) % 190, 80 + (i * 91) % 170, 120 + (i * 33) % 130);
    cv.frame(ix, y + 58, 24, 24, 40, 40, 40);
    cv.rect(ix + 6, y + 64, 12, 12, 250, 250, 250);
  }
  const int bodyY = y + 90, bodyH = h - 100;
  cv.rect(x + 6, bodyY, w - 12 - 16, bodyH, 255, 255, 255);
  cv.frame(x + 6, bodyY, w - 12 - 16, bodyH, 160, 160, 160);
  // Scroll bar.
  cv.rect(x + w - 22, bodyY, 16, bodyH, 225, 225, 225);
  cv.rect(x + w - 20, bodyY + 20, 12, bodyH / 4, 170, 170, 175);
  if (textBody) {
    for (int ly = bodyY + 6; ly + 16 < bodyY + bodyH; ly += 18) {
      const std::string line = words(rng, 4 + static_cast<int>(rng() % 9));
      const int* col = (rng() % 9 == 0) ? kBlue : kBlack;
      font.draw(cv, x + 12, ly, line.substr(0, static_cast<std::size_t>((w - 50) / 8)), 8, 16, col);
    }
  } else {
    // List view with alternating rows and a selection.
    int row = 0;
    for (int ly = bodyY + 2; ly + 20 < bodyY + bodyH; ly += 20, ++row) {
      if (row % 2) cv.rect(x + 7, ly, w - 14 - 16, 20, 245, 245, 250);
      if (row == 3) cv.rect(x + 7, ly, w - 14 - 16, 20, 50, 100, 210);
      cv.rect(x + 12, ly + 3, 14, 14, 230, 180, 60);
      font.draw(cv, x + 32, ly + 2, words(rng, 3), 8, 16, row == 3 ? kWhite : kBlack);
      font.draw(cv, x + w / 2, ly + 2, std::to_string(rng() % 100000) + " KB", 8, 16, row == 3 ? kWhite : kGrey);
    }
  }
}

Canvas textPage(bool smooth) {
  Canvas cv;
  std::mt19937 rng(7);
  Font font;
  font.smooth = smooth;
  cv.rect(0, 0, W, H, 255, 255, 255);
  for (int y = 20; y + 16 < H; y += 19) {
    const std::string line = words(rng, 10 + static_cast<int>(rng() % 14));
    font.draw(cv, 40, y, line.substr(0, 220), 8, 16, (rng() % 11 == 0) ? kBlue : kBlack);
  }
  return cv;
}

void desktop(Canvas& cv, std::mt19937& rng, const Font& font) {
  const int top[3] = {40, 90, 140}, bottom[3] = {10, 30, 60};
  cv.vgradient(0, 0, W, H - 40, top, bottom);
  // Desktop icons.
  for (int i = 0; i < 6; ++i) {
    cv.rect(30, 30 + i * 100, 48, 48, 200 - i * 20, 150 + i * 15, 60 + i * 30);
    cv.frame(30, 30 + i * 100, 48, 48, 255, 255, 255);
    font.draw(cv, 20, 84 + i * 100, words(rng, 1), 8, 14, kWhite);
  }
  // Task bar.
  const int tbTop[3] = {230, 230, 235}, tbBottom[3] = {200, 200, 210};
  cv.vgradient(0, H - 40, W, 40, tbTop, tbBottom);
  cv.rect(0, H - 40, W, 1, 255, 255, 255);
  for (int i = 0; i < 5; ++i) {
    cv.rect(100 + i * 170, H - 34, 160, 28, 215, 215, 225);
    cv.frame(100 + i * 170, H - 34, 160, 28, 150, 150, 160);
    font.draw(cv, 110 + i * 170, H - 28, words(rng, 2), 8, 16, kBlack);
  }
  font.draw(cv, W - 90, H - 28, "12:34", 9, 16, kBlack);
}

Canvas chrome() {
  Canvas cv;
  std::mt19937 rng(11);
  Font font;
  desktop(cv, rng, font);
  drawWindow(cv, font, 140, 60, 900, 640, "Files - Documents", rng, false);
  drawWindow(cv, font, 700, 300, 1000, 650, "Settings", rng, false);
  drawWindow(cv, font, 1100, 90, 700, 420, "Notes", rng, true);
  return cv;
}

Canvas photo() {
  Canvas cv;
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0.0, 5.0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double u = static_cast<double>(x) / W, v = static_cast<double>(y) / H;
      double r = 120 + 90 * std::sin(3.1 * u + 1.3 * v) + 30 * std::cos(9 * v);
      double g = 110 + 80 * std::sin(2.3 * v - 1.1 * u + 0.5) + 20 * std::sin(13 * u * v);
      double b = 100 + 100 * std::cos(2.0 * u + 2.7 * v);
      // A few soft blobs (objects).
      for (int k = 0; k < 5; ++k) {
        const double cx = 0.15 + 0.18 * k, cy = 0.3 + 0.1 * (k % 3);
        const double d2 = (u - cx) * (u - cx) * 4 + (v - cy) * (v - cy) * 9;
        const double a = std::exp(-d2 * 40);
        r += a * (k * 40 - 80);
        g += a * (60 - k * 25);
        b += a * (k % 2 ? 70 : -60);
      }
      cv.set(x, y, static_cast<int>(r + n(rng)), static_cast<int>(g + n(rng)), static_cast<int>(b + n(rng)));
    }
  return cv;
}

void drawPointer(Canvas& cv, int px, int py) {
  // An arrow 12 x 19 with a black outline.
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x <= std::min(y, 11); ++x) {
      const bool inside = x < y * 2 / 3 + 1 || y < 12;
      if (!inside) continue;
      const bool edge = x == 0 || x == std::min(y, 11) || y == 18 || (y >= 12 && x == y * 2 / 3);
      if (edge)
        cv.set(px + x, py + y, 0, 0, 0);
      else
        cv.set(px + x, py + y, 255, 255, 255);
    }
}

std::vector<std::vector<std::uint8_t>> typingSequence(int frames) {
  std::vector<std::vector<std::uint8_t>> out;
  std::mt19937 rng(5);
  Font font;
  Canvas base;
  desktop(base, rng, font);
  drawWindow(base, font, 200, 80, 1300, 860, "Editor - notes.txt", rng, true);
  std::mt19937 textRng(9);
  const std::string typed = words(textRng, 40);
  for (int i = 0; i < frames; ++i) {
    Canvas cv = base;
    const int lineY = 180 + 18 * 20;
    cv.rect(207, lineY - 2, 1270, 20, 255, 255, 240);  // the line being edited
    const int endX = font.draw(cv, 212, lineY, typed.substr(0, static_cast<std::size_t>(i + 1)), 8, 16, kBlack);
    if ((i / 3) % 2 == 0) cv.rect(endX + 1, lineY, 2, 16, 0, 0, 0);  // blinking caret
    drawPointer(cv, 900 + static_cast<int>(300 * std::sin(i * 0.09)), 500 + static_cast<int>(150 * std::cos(i * 0.07)));
    out.push_back(cv.dib());
  }
  return out;
}

// ------------------------------------------------------------ measuring

inline int expand5(int v) { return (v << 3) | (v >> 2); }

inline int level5(int x) { return (x * 31 + 131) >> 8; }  // nearest level, ties down

// Squared error of a decoded RGB555 picture (rows top-down, as FFmpeg
// decodes) against the source DIB (rows bottom-up).
double sse555(const std::uint8_t* dec, int decStride, const std::vector<std::uint8_t>& dib) {
  double s = 0;
  for (int y = 0; y < H; ++y) {
    const std::uint16_t* d = reinterpret_cast<const std::uint16_t*>(dec + static_cast<std::ptrdiff_t>(y) * decStride);
    const std::uint8_t* p = &dib[static_cast<std::size_t>(H - 1 - y) * W * 4];
    for (int x = 0; x < W; ++x) {
      const int v = d[x];
      const int er = expand5((v >> 10) & 31) - p[4 * x + 2];
      const int eg = expand5((v >> 5) & 31) - p[4 * x + 1];
      const int eb = expand5(v & 31) - p[4 * x];
      s += er * er + eg * eg + eb * eb;
    }
  }
  return s;
}

double psnr(double sse, std::size_t frames) {
  const double mse = sse / (static_cast<double>(frames) * W * H * 3);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

struct Clip {
  std::string name;
  std::vector<std::vector<std::uint8_t>> frames;  // 32-bit DIBs
};

struct Result {
  std::string name;
  double ms = 0, cpuMs = 0, bytes = 0, sse = 0;
  std::size_t frames = 0;
  double psnrDb() const { return psnr(sse, frames); }
};

class Decoder {
public:
  Decoder() {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_MSVIDEO1);
    ctx_ = avcodec_alloc_context3(c);
    ctx_->width = W;
    ctx_->height = H;
    ctx_->bits_per_coded_sample = 16;
    if (avcodec_open2(ctx_, c, nullptr) < 0) std::abort();
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
  }
  ~Decoder() {
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  const AVFrame* decode(const std::uint8_t* data, int size) {
    av_frame_unref(frame_);
    av_packet_unref(pkt_);
    if (av_new_packet(pkt_, size) < 0) std::abort();
    std::memcpy(pkt_->data, data, static_cast<std::size_t>(size));
    if (avcodec_send_packet(ctx_, pkt_) < 0 || avcodec_receive_frame(ctx_, frame_) < 0) {
      std::fprintf(stderr, "decode failed\n");
      std::abort();
    }
    return frame_;
  }

private:
  AVCodecContext* ctx_;
  AVFrame* frame_;
  AVPacket* pkt_;
};

using Clock = std::chrono::steady_clock;

// Processor time of this thread: what the encoder itself costs when the
// machine is shared (wall time also counts waiting for a core).
double threadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Encodes every clip with ours; each clip is one stream. Times only the
// encoder. Returns the timing of the fastest-of-median of `reps` runs.
Result runOurs(const std::vector<Clip>& clips, int quality, int keyEvery, MsVideo1Encoder::Path path, int reps,
               bool measure, bool* refMismatch) {
  Result r;
  r.name = "ours q" + std::to_string(quality) + " key " + std::to_string(keyEvery);
  std::vector<double> times, cpuTimes;
  for (int rep = 0; rep < reps; ++rep) {
    double ms = 0, cpu = 0, bytes = 0, sse = 0;
    std::size_t frames = 0;
    for (const Clip& clip : clips) {
      MsVideo1Encoder enc(W, H, 32, quality, keyEvery);
      enc.setPath(path);
      Decoder dec;
      std::vector<std::uint8_t> out;
      for (const auto& f : clip.frames) {
        const auto t0 = Clock::now();
        const double c0 = threadCpuMs();
        enc.encode(f.data(), nullptr, false, out);
        cpu += threadCpuMs() - c0;
        ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        bytes += static_cast<double>(out.size());
        ++frames;
        if (measure && rep == 0) {
          const AVFrame* pic = dec.decode(out.data(), static_cast<int>(out.size()));
          sse += sse555(pic->data[0], pic->linesize[0], f);
          if (refMismatch && &f == &clip.frames.back()) {
            // The encoder's reference must be the decoded picture.
            const std::vector<std::uint8_t> ref = enc.referencePicture();
            for (int y = 0; y < H && !*refMismatch; ++y)
              if (std::memcmp(ref.data() + static_cast<std::size_t>(y) * W * 2,
                              pic->data[0] + static_cast<std::ptrdiff_t>(H - 1 - y) * pic->linesize[0], W * 2) != 0)
                *refMismatch = true;
          }
        }
      }
    }
    times.push_back(ms);
    cpuTimes.push_back(cpu);
    r.bytes = bytes;
    r.frames = frames;
    if (rep == 0) r.sse = sse;
  }
  std::sort(times.begin(), times.end());
  std::sort(cpuTimes.begin(), cpuTimes.end());
  r.ms = times[times.size() / 2] / static_cast<double>(r.frames);
  r.cpuMs = cpuTimes[cpuTimes.size() / 2] / static_cast<double>(r.frames);
  r.bytes /= static_cast<double>(r.frames);
  return r;
}

std::vector<std::uint8_t> to555TopDown(const std::vector<std::uint8_t>& dib) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(W) * H * 2);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint8_t* p = &dib[(static_cast<std::size_t>(H - 1 - y) * W + x) * 4];
      const unsigned v = (level5(p[2]) << 10) | (level5(p[1]) << 5) | level5(p[0]);
      out[(static_cast<std::size_t>(y) * W + x) * 2] = static_cast<std::uint8_t>(v);
      out[(static_cast<std::size_t>(y) * W + x) * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  return out;
}

// FFmpeg's encoder (rgb555le input, made with the same rounding as ours).
// keyintMin < 0: its default.
Result runFfmpeg(const std::vector<Clip>& clips, int keyintMin) {
  Result r;
  r.name = keyintMin < 0 ? "ffmpeg default" : "ffmpeg keyint_min " + std::to_string(keyintMin);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MSVIDEO1);
  if (!codec) {
    std::fprintf(stderr, "no msvideo1 encoder in libavcodec\n");
    std::exit(1);
  }
  double ms = 0, cpu = 0, bytes = 0, sse = 0;
  std::size_t frames = 0;
  for (const Clip& clip : clips) {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = W;
    ctx->height = H;
    ctx->pix_fmt = AV_PIX_FMT_RGB555LE;
    ctx->time_base = AVRational{1, 10};
    if (keyintMin >= 0) ctx->keyint_min = keyintMin;
    if (avcodec_open2(ctx, codec, nullptr) < 0) std::abort();
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_RGB555LE;
    frame->width = W;
    frame->height = H;
    if (av_frame_get_buffer(frame, 0) < 0) std::abort();
    AVPacket* pkt = av_packet_alloc();
    Decoder dec;
    std::int64_t pts = 0;
    for (const auto& f : clip.frames) {
      const std::vector<std::uint8_t> src = to555TopDown(f);
      if (av_frame_make_writable(frame) < 0) std::abort();
      for (int y = 0; y < H; ++y)
        std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    src.data() + static_cast<std::size_t>(y) * W * 2, W * 2);
      frame->pts = pts++;
      const auto t0 = Clock::now();
      const double c0 = threadCpuMs();
      if (avcodec_send_frame(ctx, frame) < 0 || avcodec_receive_packet(ctx, pkt) < 0) std::abort();
      cpu += threadCpuMs() - c0;
      ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      bytes += pkt->size;
      ++frames;
      const AVFrame* pic = dec.decode(pkt->data, pkt->size);
      sse += sse555(pic->data[0], pic->linesize[0], f);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
  r.ms = ms / static_cast<double>(frames);
  r.cpuMs = cpu / static_cast<double>(frames);
  r.bytes = bytes / static_cast<double>(frames);
  r.sse = sse;
  r.frames = frames;
  return r;
}

double ceilingSse(const std::vector<Clip>& clips, std::size_t& frames) {
  double s = 0;
  frames = 0;
  for (const Clip& clip : clips)
    for (const auto& f : clip.frames) {
      const std::vector<std::uint8_t> q = to555TopDown(f);
      s += sse555(q.data(), W * 2, f);
      ++frames;
    }
  return s;
}

// Our PSNR at a given size: straight lines between our points.
bool curveAtLeast(std::vector<Result> ours, const Result& theirs) {
  std::sort(ours.begin(), ours.end(), [](const Result& a, const Result& b) { return a.bytes < b.bytes; });
  if (theirs.bytes < ours.front().bytes) return false;
  if (theirs.bytes >= ours.back().bytes) {
    double best = 0;
    for (const Result& r : ours) best = std::max(best, r.psnrDb());
    return best >= theirs.psnrDb();
  }
  for (std::size_t i = 0; i + 1 < ours.size(); ++i) {
    const Result &a = ours[i], &b = ours[i + 1];
    if (theirs.bytes >= a.bytes && theirs.bytes <= b.bytes) {
      const double t = b.bytes > a.bytes ? (theirs.bytes - a.bytes) / (b.bytes - a.bytes) : 1;
      return a.psnrDb() + t * (b.psnrDb() - a.psnrDb()) >= theirs.psnrDb();
    }
  }
  return false;
}

// Like curveAtLeast, with squared error interpolated between our points.
bool curveAtLeastSse(std::vector<Result> ours, const Result& theirs) {
  std::sort(ours.begin(), ours.end(), [](const Result& a, const Result& b) { return a.bytes < b.bytes; });
  if (theirs.bytes < ours.front().bytes) return false;
  if (theirs.bytes >= ours.back().bytes) return ours.back().sse <= theirs.sse * 1.0000001;
  for (std::size_t i = 0; i + 1 < ours.size(); ++i) {
    const Result &a = ours[i], &b = ours[i + 1];
    if (theirs.bytes >= a.bytes && theirs.bytes <= b.bytes) {
      const double t = b.bytes > a.bytes ? (theirs.bytes - a.bytes) / (b.bytes - a.bytes) : 1;
      return a.sse + t * (b.sse - a.sse) <= theirs.sse * 1.0000001;
    }
  }
  return false;
}

void print(const Result& r) {
  std::printf("%-26s %8.2f ms/frame (cpu %7.2f) %9.0f bytes/frame %6.2f dB\n", r.name.c_str(), r.ms, r.cpuMs, r.bytes,
              r.psnrDb());
}

// Squared error of the best picture a decoder of this bitstream could show.
// Every picture it shows holds at most two colours in each aligned 2 x 2
// square (every block kind, and skipped blocks, which keep earlier such
// pictures), each an RGB555 colour. For one square that best is exact: over
// the splits of its four pixels into two groups, each group shown as the
// 5-bit level nearest to its mean in each channel. No encoder of the format
// can beat it; a plain RGB555 round trip can, by showing four colours.
double channelError(const int* v, int n) {
  double mean = 0;
  for (int i = 0; i < n; ++i) mean += v[i];
  mean /= n;
  double best = 1e300;
  const int guess = level5(static_cast<int>(mean));
  for (int l = std::max(0, guess - 1); l <= std::min(31, guess + 1); ++l) {
    double e = 0;
    for (int i = 0; i < n; ++i) e += (expand5(l) - v[i]) * (expand5(l) - v[i]);
    best = std::min(best, e);
  }
  return best;
}

double bitstreamCeilingSse(const std::vector<Clip>& clips) {
  double total = 0;
  for (const Clip& clip : clips)
    for (const auto& dib : clip.frames)
      for (int y = 0; y < H; y += 2)
        for (int x = 0; x < W; x += 2) {
          int p[4][3];
          for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 3; ++c) p[i][c] = dib[(static_cast<std::size_t>(y + (i >> 1)) * W + x + (i & 1)) * 4 + c];
          // Two colours or fewer: each pixel at its nearest levels.
          int distinct = 1;
          for (int i = 1; i < 4; ++i) {
            bool seen = false;
            for (int j = 0; j < i; ++j) seen = seen || std::equal(p[i], p[i] + 3, p[j]);
            distinct += seen ? 0 : 1;
          }
          if (distinct <= 2) {
            for (int i = 0; i < 4; ++i)
              for (int c = 0; c < 3; ++c) total += (expand5(level5(p[i][c])) - p[i][c]) * (expand5(level5(p[i][c])) - p[i][c]);
            continue;
          }
          double best = 1e300;
          for (int m = 0; m < 8; ++m) {  // groups of pixels 1..3; pixel 0 in group 0
            double e = 0;
            for (int g = 0; g < 2; ++g) {
              int v[3][4], n = 0;
              for (int i = 0; i < 4; ++i) {
                if ((i == 0 ? 0 : (m >> (i - 1)) & 1) != g) continue;
                for (int c = 0; c < 3; ++c) v[c][n] = p[i][c];
                ++n;
              }
              if (n)
                for (int c = 0; c < 3; ++c) e += channelError(v[c], n);
            }
            best = std::min(best, e);
          }
          total += best;
        }
  return total;
}

// ---- the 8-bit coder ----

using Coder8 = lumora::codecs::detail::Coder8;

// A 3-3-2 palette: red and green in eight levels, blue in four.
std::vector<std::uint8_t> palette332() {
  std::vector<std::uint8_t> p(1024, 0);
  for (int i = 0; i < 256; ++i) {
    p[4 * i + 2] = static_cast<std::uint8_t>(((i >> 5) & 7) * 255 / 7);
    p[4 * i + 1] = static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7);
    p[4 * i + 0] = static_cast<std::uint8_t>((i & 3) * 255 / 3);
  }
  return p;
}

// A 32-bit DIB reduced to palette indices (same row order, no padding:
// the width is a multiple of 4).
std::vector<std::uint8_t> to332(const std::vector<std::uint8_t>& dib) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(W) * H);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t* p = dib.data() + 4 * i;
    const int r = (p[2] * 7 + 127) / 255, g = (p[1] * 7 + 127) / 255, b = (p[0] * 3 + 127) / 255;
    out[i] = static_cast<std::uint8_t>((r << 5) | (g << 2) | b);
  }
  return out;
}

struct Clip8 {
  std::vector<std::vector<std::uint8_t>> frames;
};

// Our 8-bit coder over every clip, a key frame every 8; the error is
// measured between the palette colours of the source and of the picture
// the coder's reference holds (the decoded picture, which the codec tests
// check against FFmpeg's decoder).
Result run8(const std::vector<Clip8>& clips, const std::vector<std::uint8_t>& pal, std::int64_t lambda16,
            const Coder8::BlockBytes& prices, const char* name) {
  Result r;
  r.name = std::string(name) + " L" + std::to_string(lambda16);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(W) * H * 2);
  for (const Clip8& clip : clips) {
    Coder8 coder(W, H);
    coder.setLambda16(lambda16);
    coder.setBlockBytes(prices);
    for (std::size_t f = 0; f < clip.frames.size(); ++f) {
      const auto& src = clip.frames[f];
      const double c0 = threadCpuMs();
      const std::size_t n = coder.encode(src.data(), W, pal.data(), f % 8 == 0, out.data());
      r.cpuMs += threadCpuMs() - c0;
      r.bytes += static_cast<double>(n);
      const std::vector<std::uint8_t>& ref = coder.reference();
      for (std::size_t i = 0; i < src.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
          const int e = pal[4 * src[i] + static_cast<std::size_t>(c)] - pal[4 * ref[i] + static_cast<std::size_t>(c)];
          r.sse += e * e;
        }
      }
      ++r.frames;
    }
  }
  r.cpuMs /= static_cast<double>(r.frames);
  r.ms = r.cpuMs;
  r.bytes /= static_cast<double>(r.frames);
  return r;
}

// Prints both curves; returns how many points of the 16-bit-priced curve
// the written-size-priced one matches or beats.
int run8Bit(const std::vector<Clip>& clips) {
  const std::vector<std::uint8_t> pal = palette332();
  std::vector<Clip8> clips8;
  for (const Clip& c : clips) {
    Clip8 c8;
    for (const auto& f : c.frames) c8.frames.push_back(to332(f));
    clips8.push_back(std::move(c8));
  }
  const Coder8::BlockBytes written{};
  Coder8::BlockBytes priced16 = written;
  priced16.two = 6;
  priced16.eight = 18;
  // Weights a factor of two apart. Cheaper blocks make larger frames at the
  // same weight: the first curve runs on to heavier weights so that it spans
  // the sizes of the other one.
  std::vector<std::int64_t> lambdas = {0};
  for (std::int64_t l = 68 * 4; l <= 68 * 4096; l *= 2) lambdas.push_back(l);
  std::vector<std::int64_t> longer = lambdas;
  for (std::int64_t l = 68 * 8192; l <= 68 * 65536; l *= 2) longer.push_back(l);
  std::printf("8-bit (3-3-2 palette), key frame every 8; cpu ms, bytes/frame, PSNR through the palette\n");
  std::vector<Result> now, before;
  for (std::int64_t l : longer) {
    now.push_back(run8(clips8, pal, l, written, "8-bit priced as written"));
    print(now.back());
  }
  for (std::int64_t l : lambdas) {
    before.push_back(run8(clips8, pal, l, priced16, "8-bit priced 6/18"));
    print(before.back());
  }
  // Two ways to read "at the same size" between two measured points: a
  // straight line in dB, and a straight line in squared error (what
  // alternating between the two settings frame by frame gives).
  int notWorseDb = 0, notWorseSse = 0;
  for (const Result& b : before) {
    notWorseDb += curveAtLeast(now, b) ? 1 : 0;
    notWorseSse += curveAtLeastSse(now, b) ? 1 : 0;
  }
  std::printf("msvideo1_8bit rd_not_worse %d/%zu (in dB) %d/%zu (in squared error)\n", notWorseDb, before.size(),
              notWorseSse, before.size());
  return notWorseSse;
}

}  // namespace

int main(int argc, char** argv) {
  // --quick: FFmpeg at its default only; --ours: no FFmpeg at all (for
  // tuning; the last line is then not printed).
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const bool oursOnly = argc > 1 && std::strcmp(argv[1], "--ours") == 0;
  const bool eightOnly = argc > 1 && std::strcmp(argv[1], "--8bit") == 0;
  av_log_set_level(AV_LOG_ERROR);
  std::vector<Clip> clips;
  clips.push_back({"text", {textPage(false).dib()}});
  clips.push_back({"chrome", {chrome().dib()}});
  clips.push_back({"photo", {photo().dib()}});
  clips.push_back({"typing", typingSequence(50)});
  std::size_t total = 0;
  for (const Clip& c : clips) total += c.frames.size();
  std::printf("msvideo1: %zu frames of %dx%d (text, chrome, photo, 50 typing), key frame every 8\n", total, W, H);
  if (eightOnly) {
    run8Bit(clips);
    return 0;
  }

  // Per-clip figures, for reading; "text-smooth" (unhinted text, grey on
  // most edges) is shown for comparison and is not part of the set.
  std::vector<Clip> shown = clips;
  shown.insert(shown.begin() + 1, Clip{"text-smooth", {textPage(true).dib()}});
  for (const Clip& c : shown) {
    for (int q : {10000, 9000, 5000}) {
      Result r = runOurs({c}, q, 8, MsVideo1Encoder::Path::Auto, 3, true, nullptr);
      r.name = "  " + c.name + " ours q" + std::to_string(q);
      print(r);
    }
    if (!oursOnly && c.frames.size() == 1) {
      Result r = runFfmpeg({c}, -1);
      r.name = "  " + c.name + " ffmpeg";
      print(r);
    }
  }
  static const char* pathNames[] = {"auto", "plain", "sse2", "avx2"};
  for (auto p : {MsVideo1Encoder::Path::Plain, MsVideo1Encoder::Path::Sse2, MsVideo1Encoder::Path::Avx2}) {
    if (!MsVideo1Encoder::pathSupported(p)) continue;
    Result r = runOurs(clips, 9000, 8, p, 3, false, nullptr);
    std::printf("  path %-5s q9000 %8.2f ms/frame (cpu %7.2f)\n", pathNames[static_cast<int>(p)], r.ms, r.cpuMs);
  }

  // Ours at the system's default key-frame interval (8).
  std::vector<Result> ours;
  bool refMismatch = false;
  for (int q : {10000, 9000, 7500, 5000}) {
    ours.push_back(runOurs(clips, q, 8, MsVideo1Encoder::Path::Auto, 5, true, &refMismatch));
    print(ours.back());
  }
  if (refMismatch) std::printf("WARNING: encoder reference differs from the decoded picture\n");

  std::size_t cf = 0;
  const double ceilSse = ceilingSse(clips, cf);
  const double ceil = psnr(ceilSse, cf);
  std::printf("%-26s %49s %6.2f dB\n", "rgb555 round trip", "", ceil);
  const double bound = psnr(bitstreamCeilingSse(clips), cf);
  std::printf("%-26s %49s %6.2f dB (ours at 10000 is %.2f dB below it)\n", "bitstream ceiling", "", bound,
              bound - ours[0].psnrDb());
  run8Bit(clips);
  if (oursOnly) return 0;

  // FFmpeg's encoder has no quality setting (its rate-distortion weight is
  // fixed); its one knob is the key-frame distance (a key frame when
  // keyint_min frames have passed since the last, so every keyint_min + 1).
  // Each of its points is compared with our curve at the same key-frame
  // distance.
  std::vector<Result> theirs;
  int wins = 0;
  for (int k : quick ? std::vector<int>{-1} : std::vector<int>{-1, 7, 0}) {
    theirs.push_back(runFfmpeg(clips, k));
    print(theirs.back());
    const int keyEvery = (k < 0 ? 25 : k) + 1;
    std::vector<Result> curve;
    if (keyEvery == 8) {
      curve = ours;
    } else {
      for (int q : {10000, 9000, 7500, 5000}) {
        curve.push_back(runOurs(clips, q, keyEvery, MsVideo1Encoder::Path::Auto, 1, true, nullptr));
        print(curve.back());
      }
    }
    const bool win = curveAtLeast(curve, theirs.back());
    wins += win ? 1 : 0;
    std::printf("  -> our curve at key distance %d %s it\n", keyEvery, win ? "matches or beats" : "loses to");
  }

  const Result& q9000 = ours[1];
  std::printf("msvideo1 speedup %.1f ms_per_frame %.2f rd_wins %d/%zu ceiling_gap_db %.2f\n", theirs[0].ms / q9000.ms,
              q9000.ms, wins, theirs.size(), ceil - ours[0].psnrDb());
  return 0;
}
