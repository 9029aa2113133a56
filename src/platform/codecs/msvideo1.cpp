// SPDX-License-Identifier: GPL-3.0-or-later
// Microsoft Video 1 encoder: frame scheduling, quality, path selection.
#include "msvideo1.h"

#include <algorithm>
#include <memory>

#include "msvideo1_internal.h"

namespace lumora::codecs {

namespace {

constexpr int kMaxSide = 16384;
constexpr int kDefaultQuality = 7500;

// Quality to the price of one byte, in 1/16 units of squared 5-bit colour
// error: 0 at 10000 (smallest error the bitstream can give), growing with
// the square of the distance from 10000.
std::int64_t lambda16ForQuality(int quality) {
  const std::int64_t d = 10000 - quality;  // 0..10000
  return (d * d * 32 + 500000) / 1000000;   // 10000 -> 0, 9000 -> 32, 5000 -> 800, 0 -> 3200
}

bool cpuHasAvx2() {
#if defined(LUMORA_CODECS_X86_64)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool cpuHasSse2() {
#if defined(LUMORA_CODECS_X86_64)
  return true;
#else
  return false;
#endif
}

}  // namespace

struct MsVideo1Encoder::Impl {
  int width = 0, height = 0, bitCount = 0;
  int streamBitCount = 16;
  bool valid = false;
  int keyFrameEvery = 0;
  long long frame = 0;     // frames encoded so far
  long long lastKey = 0;   // index of the last key frame
  Path path = Path::Plain;
  std::size_t stride = 0;  // bytes per DIB row
  std::vector<std::uint16_t> ref16, row16, last16;
  std::vector<std::uint8_t> lossy16;
  detail::Coder16 coder16;
  std::unique_ptr<detail::Coder8> coder8;
  std::vector<std::uint8_t> buffer;  // one encoded frame, worst case
};

bool MsVideo1Encoder::accepts(int width, int height, int bitCount) {
  if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return false;
  if (width < 4 || height < 4 || width > kMaxSide || height > kMaxSide) return false;
  return width % 4 == 0 && height % 4 == 0;
}

MsVideo1Encoder::MsVideo1Encoder(int width, int height, int bitCount, int quality, int keyFrameEvery)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  // An encoder made for a format accepts() refuses codes nothing: it keeps
  // no size, so it can never read past the caller's rows.
  s.valid = accepts(width, height, bitCount);
  s.width = s.valid ? width : 0;
  s.height = s.valid ? height : 0;
  s.bitCount = s.valid ? bitCount : 32;
  s.streamBitCount = bitCount == 8 ? 8 : 16;
  s.keyFrameEvery = keyFrameEvery;
  s.stride = ((static_cast<std::size_t>(s.width) * s.bitCount + 31) / 32) * 4;
  if (quality < 0) quality = kDefaultQuality;
  quality = std::min(quality, 10000);
  const std::int64_t lambda16 = lambda16ForQuality(quality);
  const int bw = s.width / 4, bh = s.height / 4;
  if (!s.valid) {
    // nothing to set up
  } else if (s.bitCount == 8) {
    s.coder8 = std::make_unique<detail::Coder8>(s.width, s.height);
    // An 8-bit colour step is about a 31/255 of a 5-bit one: the same
    // price per byte in squared 8-bit units is (255/31)^2 ~ 68 times higher.
    s.coder8->setLambda16(lambda16 * 68);
  } else {
    s.ref16.assign(static_cast<std::size_t>(bw) * bh * 16, 0);
    s.row16.assign(static_cast<std::size_t>(bw) * 16, 0);
    s.last16.assign(static_cast<std::size_t>(bw) * bh * 16, 0);
    s.lossy16.assign(static_cast<std::size_t>(bw) * bh, 0);
    s.coder16.blocksWide = bw;
    s.coder16.blocksHigh = bh;
    s.coder16.ref = s.ref16.data();
    s.coder16.row = s.row16.data();
    s.coder16.lastSource = s.last16.data();
    s.coder16.lossy = s.lossy16.data();
    s.coder16.lambda16 = lambda16;
  }
  s.buffer.resize(maxFrameBytes());
  setPath(Path::Auto);
}

MsVideo1Encoder::~MsVideo1Encoder() = default;

int MsVideo1Encoder::streamBitCount() const { return impl_->streamBitCount; }

std::size_t MsVideo1Encoder::maxFrameBytes() const {
  const std::size_t blocks = static_cast<std::size_t>(impl_->width / 4) * (impl_->height / 4);
  // Worst block: 18 bytes (16-bit eight-colour) or 10 (8-bit); a skip code
  // never costs more than the block it replaces; 2 bytes end the frame.
  return blocks * (impl_->bitCount == 8 ? 10 : 18) + 4;
}

bool MsVideo1Encoder::pathSupported(Path path) {
  switch (path) {
    case Path::Auto:
    case Path::Plain:
      return true;
    case Path::Sse2:
      return cpuHasSse2();
    case Path::Avx2:
      return cpuHasAvx2();
  }
  return false;
}

MsVideo1Encoder::Path MsVideo1Encoder::setPath(Path path) {
  if (path == Path::Auto) path = Path::Avx2;
  if (path == Path::Avx2 && !pathSupported(Path::Avx2)) path = Path::Sse2;
  if (path == Path::Sse2 && !pathSupported(Path::Sse2)) path = Path::Plain;
  impl_->path = path;
  return path;
}

MsVideo1Encoder::Path MsVideo1Encoder::path() const { return impl_->path; }

bool MsVideo1Encoder::encode(const std::uint8_t* bits, const std::uint8_t* palette, bool forceKey,
                             std::vector<std::uint8_t>& out) {
  return encodeRows(bits, static_cast<std::ptrdiff_t>(impl_->stride), palette, forceKey, out);
}

bool MsVideo1Encoder::encodeRows(const std::uint8_t* bits, std::ptrdiff_t stride, const std::uint8_t* palette,
                                 bool forceKey, std::vector<std::uint8_t>& out) {
  Impl& s = *impl_;
  const bool key = forceKey || s.frame == 0 || (s.keyFrameEvery > 0 && s.frame - s.lastKey >= s.keyFrameEvery);
  std::size_t n = 0;
  if (!s.valid) {
    out.clear();
    return false;
  }
  if (s.coder8) {
    n = s.coder8->encode(bits, stride, palette, key, s.buffer.data());
  } else {
    detail::Frame16 f;
    f.bits = bits;
    f.stride = stride;
    f.bitCount = s.bitCount;
    f.key = key;
    f.out = s.buffer.data();
    switch (s.path) {
#if defined(LUMORA_CODECS_X86_64)
      case Path::Avx2:
        n = detail::encode16Avx2(s.coder16, f);
        break;
      case Path::Sse2:
        n = detail::encode16Sse2(s.coder16, f);
        break;
#endif
      default:
        n = detail::encode16Plain(s.coder16, f);
        break;
    }
  }
  out.assign(s.buffer.begin(), s.buffer.begin() + static_cast<std::ptrdiff_t>(n));
  if (key) s.lastKey = s.frame;
  ++s.frame;
  return key;
}

std::vector<std::uint8_t> MsVideo1Encoder::referencePicture() const {
  const Impl& s = *impl_;
  if (s.coder8) return s.coder8->reference();
  std::vector<std::uint8_t> pic(static_cast<std::size_t>(s.width) * s.height * 2);
  const int bw = s.width / 4;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const int lane = (y & 3) / 2 * 8 + (x & 3) / 2 * 4 + (y & 1) * 2 + (x & 1);
      const std::uint16_t v = s.ref16[(static_cast<std::size_t>(y / 4) * bw + x / 4) * 16 + lane];
      const std::size_t at = (static_cast<std::size_t>(y) * s.width + x) * 2;
      pic[at] = static_cast<std::uint8_t>(v);
      pic[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  return pic;
}

}  // namespace lumora::codecs
