// SPDX-License-Identifier: GPL-3.0-or-later
// Display-independent parts of the screen layer: the cursor overlay, the
// packed DIB pixel conversion and the session check.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/screen/screen.h"

namespace lumora::platform {

// ---- Cursor ---------------------------------------------------------------

namespace {

// x / 255, rounded, for x in 0..255*255.
inline std::uint32_t div255(std::uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

}  // namespace

// Fallback that goes through copy(). The buffer is per thread, so concurrent callers never share
// pixels, and it lasts between calls, so resize() can reuse its storage.
bool IScreen::withCopy(int left, int top, int width, int height, bool invert, const std::function<void(Image&)>& use) {
  thread_local Image buffer;
  if (!copy(left, top, width, height, invert, buffer)) return false;
  use(buffer);
  return true;
}

void drawCursor(Image& img, const CursorInfo& cursor, int left, int top) {
  if (!cursor.showing || cursor.width <= 0 || cursor.height <= 0) return;
  // The loops below index argb by row with no further check, so a picture shorter than width x
  // height is not drawn at all.
  if (cursor.argb.size() < static_cast<std::size_t>(cursor.width) * static_cast<std::size_t>(cursor.height)) return;
  // Position of the cursor image's top-left pixel inside img (64-bit: a
  // pointer far away must not overflow).
  const std::int64_t ox = std::int64_t{cursor.x} - cursor.xhot - left;
  // With the pointer at y = 100, yhot = 4 and top = 110, oy is -14: y0 becomes 0 and reading
  // starts at row 14 of the cursor image.
  const std::int64_t oy = std::int64_t{cursor.y} - cursor.yhot - top;
  const std::int64_t x0 = std::max<std::int64_t>(ox, 0);
  const std::int64_t y0 = std::max<std::int64_t>(oy, 0);
  const std::int64_t x1 = std::min<std::int64_t>(ox + cursor.width, img.width);
  const std::int64_t y1 = std::min<std::int64_t>(oy + cursor.height, img.height);
  if (x0 >= x1 || y0 >= y1) return;
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint32_t* d = img.row(static_cast<int>(y));
    const std::uint32_t* s = cursor.argb.data() + static_cast<std::size_t>(y - oy) * cursor.width;
    for (std::int64_t x = x0; x < x1; ++x) {
      const std::uint32_t src = s[x - ox];
      const std::uint32_t a = src >> 24;
      // Skipped only when colour and alpha are both zero. A pixel with zero alpha but some colour
      // is still added to what lies below.
      if (a == 0 && (src & 0xFFFFFFu) == 0) continue;
      std::uint32_t& dst = d[x];
      const std::uint32_t keep = 255 - a;
      std::uint32_t out = dst & 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        // The source is already multiplied by its alpha, so only the destination is scaled. Alpha
        // 128 and red 128 over red 200 give 128 + div255(200 * 127) = 128 + 100 = 228.
        std::uint32_t c = ((src >> shift) & 0xFF) + div255(((dst >> shift) & 0xFF) * keep);
        // A channel larger than its alpha can push the sum past 255, which would spill into the
        // next channel's bits.
        if (c > 255) c = 255;
        out |= c << shift;
      }
      dst = out;
    }
  }
}

// ---- DIB conversion --------------------------------------------------------

std::uint64_t dibRowBytes(std::int64_t width, std::uint32_t bitCount) {
  // A negative width would turn into a huge unsigned number in the cast below.
  if (width <= 0) return 0;
  // Five pixels at 24 bits are 120 bits: (120 + 31) / 32 = 4 words, so 16 bytes, of which the last
  // is padding.
  return (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
}

namespace {

struct Rgb { int r, g, b; };

// The 16 colours of the VGA palette, in the order Windows uses.
constexpr Rgb kVga16[16] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
    {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// 8 bits: a 6x6x6 colour cube (levels 0, 51, ..., 255; index 36r+6g+b)
// followed by 40 greys between the cube's own greys.
constexpr int kCubeLevels = 6;
// Adding 20 rounds to nearest. The levels run from 6 (k = 1) to 249 (k = 40); k = 0 and k = 41
// would repeat the cube's black and white.
inline int greyLevel(int k) { return (k * 255 + 20) / 41; }  // k = 1..40

// Must number the colours as nearest8() does, or pixels point at wrong entries. Index 123 is cube
// levels 3, 2, 3, so (153, 102, 153); index 216 is the first grey.
Rgb palette8(int i) {
  if (i < 216) return {i / 36 * 51, i / 6 % 6 * 51, i % 6 * 51};
  const int v = greyLevel(i - 216 + 1);
  return {v, v, v};
}

// Squared distance, enough for comparing; its maximum, 3 * 255 * 255 = 195075, fits an int.
inline int dist2(int r, int g, int b, const Rgb& c) {
  return (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
}

// Compares the best cube colour with up to three greys instead of searching 256 entries. For (100,
// 100, 100) the cube offers 102 per channel at distance 12, but grey k = 16 is exactly 100, so the
// result is 231.
std::uint8_t nearest8(std::uint32_t px) {
  const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
  // The nearest cube colour is the nearest level per channel.
  const int ri = (r + 25) / 51, gi = (g + 25) / 51, bi = (b + 25) / 51;
  int best = ri * 36 + gi * 6 + bi;
  int bestD = dist2(r, g, b, {ri * 51, gi * 51, bi * 51});
  if (bestD == 0) return static_cast<std::uint8_t>(best);
  // The nearest grey lies next to the mean of the channels.
  const int mean = (r + g + b + 1) / 3;
  // Inverts greyLevel() approximately; the neighbours tried below absorb the rounding. The clamp
  // keeps k within the 40 greys the palette has.
  const int k0 = std::clamp((mean * 41 + 127) / 255, 1, 40);
  for (int k = std::max(1, k0 - 1); k <= std::min(40, k0 + 1); ++k) {
    const int v = greyLevel(k);
    const int d = dist2(r, g, b, {v, v, v});
    if (d < bestD) {
      bestD = d;
      best = 216 + k - 1;
    }
  }
  return static_cast<std::uint8_t>(best);
}

// Tries all 16 entries; a tie keeps the lower index. Grey 160 is equally far from 192 (index 7)
// and 128 (index 8) and becomes 7.
std::uint8_t nearest4(std::uint32_t px) {
  const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
  int best = 0, bestD = dist2(r, g, b, kVga16[0]);
  for (int i = 1; i < 16; ++i) {
    const int d = dist2(r, g, b, kVga16[i]);
    if (d < bestD) bestD = d, best = i;
  }
  return static_cast<std::uint8_t>(best);
}

// The squared distances to black and white differ linearly in r + g + b, so the sum decides: 382
// gives black, 383 white.
inline bool nearest1(std::uint32_t px) {
  // Nearer to white than to black.
  return static_cast<int>(((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF)) * 2 > 3 * 255;
}

// An RGBQUAD holds blue, green, red and a zero byte, in that order.
void writeRgbQuad(std::uint8_t* p, const Rgb& c) {
  p[0] = static_cast<std::uint8_t>(c.b);
  p[1] = static_cast<std::uint8_t>(c.g);
  p[2] = static_cast<std::uint8_t>(c.r);
  p[3] = 0;
}

// The hot rows: plain loops that the compiler vectorises (the output may be
// unaligned, hence the byte copies, which become vector stores).
void row32(const std::uint32_t* __restrict src, std::uint8_t* __restrict dst, int w) {
  for (int x = 0; x < w; ++x) {
    const std::uint32_t v = src[x] & 0x00FFFFFFu;
    std::memcpy(dst + 4 * static_cast<std::size_t>(x), &v, 4);
  }
}

void row16(const std::uint32_t* __restrict src, std::uint8_t* __restrict dst, int w) {
  for (int x = 0; x < w; ++x) {
    const std::uint32_t p = src[x];
    // Keeps the top five bits of each channel: 0xFF8040 gives 31, 16 and 8, packed as 0x7E08.
    const auto v = static_cast<std::uint16_t>(((p >> 9) & 0x7C00u) | ((p >> 6) & 0x03E0u) | ((p >> 3) & 0x001Fu));
    std::memcpy(dst + 2 * static_cast<std::size_t>(x), &v, 2);
  }
}

void row24(const std::uint32_t* src, std::uint8_t* dst, int w) {
  for (int x = 0; x < w; ++x) {
    const std::uint32_t p = src[x];
    dst[0] = static_cast<std::uint8_t>(p);
    dst[1] = static_cast<std::uint8_t>(p >> 8);
    dst[2] = static_cast<std::uint8_t>(p >> 16);
    dst += 3;
  }
}

}  // namespace

// `bits` needs height * dibRowBytes() bytes and `palette` 4 * 2^bitCount bytes. Either may be null
// to get just the other.
bool imageToDib(const Image& img, std::uint32_t bitCount, std::uint8_t* bits, std::uint8_t* palette, RowOrder order) {
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return false;
  const int w = std::max(img.width, 0);
  const int h = std::max(img.height, 0);
  // Checked before the palette is written, so a false return leaves both outputs untouched.
  if (!img.complete()) return false;

  if (palette != nullptr) {
    if (bitCount == 8)
      for (int i = 0; i < 256; ++i) writeRgbQuad(palette + 4 * i, palette8(i));
    else if (bitCount == 4)
      for (int i = 0; i < 16; ++i) writeRgbQuad(palette + 4 * i, kVga16[i]);
    else if (bitCount == 1) {
      // Index 0 is black and 1 white, matching the bits that nearest1() sets.
      writeRgbQuad(palette, {0, 0, 0});
      writeRgbQuad(palette + 4, {255, 255, 255});
    }
  }
  // An empty image or null `bits` is a success: the palette, if asked for, is already filled.
  if (w == 0 || h == 0 || bits == nullptr) return true;

  const std::size_t rowBytes = static_cast<std::size_t>(dibRowBytes(w, bitCount));
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* src = img.row(order == RowOrder::BottomUp ? h - 1 - y : y);
    std::uint8_t* dst = bits + static_cast<std::size_t>(y) * rowBytes;
    std::size_t used = 0;
    switch (bitCount) {
      case 32:
        row32(src, dst, w);
        used = static_cast<std::size_t>(w) * 4;
        break;
      case 24:
        row24(src, dst, w);
        used = static_cast<std::size_t>(w) * 3;
        break;
      case 16:
        row16(src, dst, w);
        used = static_cast<std::size_t>(w) * 2;
        break;
      case 8: {
        // Neighbouring pixels are often equal: remember the last mapping.
        std::uint32_t last = ~src[0];
        // Never used as it stands: `last` starts as the complement of the first pixel, so the
        // first comparison always differs and sets the index.
        std::uint8_t idx = 0;
        for (int x = 0; x < w; ++x) {
          const std::uint32_t p = src[x] & 0xFFFFFFu;
          if (p != last) last = p, idx = nearest8(p);
          dst[x] = idx;
        }
        used = static_cast<std::size_t>(w);
        break;
      }
      case 4: {
        std::uint32_t last = ~src[0];
        std::uint8_t idx = 0;
        for (int x = 0; x < w; ++x) {
          const std::uint32_t p = src[x] & 0xFFFFFFu;
          if (p != last) last = p, idx = nearest4(p);
          // The even pixel comes first and assigns the whole byte, clearing its old content; the
          // odd one then adds the low half. Indices 9 and 12 give 0x9C.
          if (x & 1)
            dst[x >> 1] = static_cast<std::uint8_t>(dst[x >> 1] | idx);
          else
            dst[x >> 1] = static_cast<std::uint8_t>(idx << 4);
        }
        used = (static_cast<std::size_t>(w) + 1) / 2;
        break;
      }
      case 1: {
        std::uint8_t acc = 0;
        for (int x = 0; x < w; ++x) {
          // The leftmost pixel of each eight goes into the highest bit.
          if (nearest1(src[x])) acc = static_cast<std::uint8_t>(acc | (0x80u >> (x & 7)));
          if ((x & 7) == 7) {
            dst[x >> 3] = acc;
            acc = 0;
          }
        }
        // Writes the last, partly filled byte: at width 10, pixels 8 and 9 sit in the top two bits
        // of dst[1], the rest zero.
        if (w & 7) dst[w >> 3] = acc;
        used = (static_cast<std::size_t>(w) + 7) / 8;
        break;
      }
    }
    // Clears the padding so that no old bytes of the caller's buffer remain in the row.
    if (used < rowBytes) std::memset(dst + used, 0, rowBytes - used);
  }
  return true;
}

// ---- Session ----------------------------------------------------------------

bool isWaylandSession(std::string* message) {
  // An unset variable counts as not Wayland, and `message` is then left unchanged.
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const bool wayland = type != nullptr && strcasecmp(type, "wayland") == 0;
  if (wayland && message != nullptr) {
    *message =
        "Это сеанс Wayland: через X11 программа видит только окна XWayland, остальная часть экрана "
        "будет записана чёрной. Чтобы записывать весь экран, войдите в сеанс X11 (Xorg).";
  }
  return wayland;
}

}  // namespace lumora::platform
