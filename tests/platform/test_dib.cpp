// SPDX-License-Identifier: GPL-3.0-or-later
// Packed DIB rows: sizes, bit layouts, palettes, padding.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/screen/screen.h"

using lumora::platform::dibRowBytes;
using lumora::platform::Image;
using lumora::platform::imageToDib;

namespace {

// Pins down the bytes that imageToDib produces for each bit depth and the row sizes from
// dibRowBytes. makeImage turns top-down 0xRRGGBB values into an opaque image, and px may be
// shorter than the image but not longer. convert sizes the buffers, runs the conversion and
// returns the raw bytes, which the tests compare with values worked out by hand. The expected
// output has its bottom row first, colours in blue, green, red order, and rows filled up with
// zeros to a multiple of 4 bytes.
Image makeImage(int w, int h, std::vector<std::uint32_t> px) {
  Image img;
  img.resize(w, h);
  for (std::size_t i = 0; i < px.size(); ++i) img.pixels[i] = 0xFF000000u | px[i];
  return img;
}

// Converts with every output byte preset to 0xAA, so that unwritten
// padding shows.
std::vector<std::uint8_t> convert(const Image& img, std::uint32_t bits, std::vector<std::uint8_t>* palette = nullptr) {
  std::vector<std::uint8_t> out(dibRowBytes(img.width, bits) * img.height, 0xAA);
  // A palette has 4 bytes for each of its 2^bits entries: 1024 bytes at 8 bits, 64 at 4 and 8 at
  // 1. Deeper formats have none, and null is passed.
  std::vector<std::uint8_t> pal(bits <= 8 ? (4u << bits) : 0, 0xAA);
  EXPECT_TRUE(imageToDib(img, bits, out.data(), pal.empty() ? nullptr : pal.data()));
  if (palette) *palette = pal;
  return out;
}

// at is a byte offset, not a pixel index; the low byte comes first.
std::uint16_t u16(const std::vector<std::uint8_t>& v, std::size_t at) {
  return static_cast<std::uint16_t>(v[at] | (v[at + 1] << 8));
}

}  // namespace

TEST(DibRowBytes, Table) {
  struct Case { std::int64_t width; std::uint32_t bits; std::uint64_t bytes; };
  // Bits are rounded up to whole 32-bit units: 33 pixels of 1 bit need two units, 8 bytes, and
  // 1366 x 24 bits are 4098 bytes, padded to 4100.
  const Case cases[] = {
      {88, 24, 264}, {3, 16, 8},   {1, 8, 4},       {1, 1, 4},         {32, 1, 4},          {33, 1, 8},
      {7, 4, 4},     {9, 4, 8},    {1920, 32, 7680}, {1366, 24, 4100}, {0, 32, 0},
      {std::int64_t{1} << 31, 32, std::uint64_t{1} << 33},  // needs 64 bits
  };
  for (const Case& c : cases) EXPECT_EQ(dibRowBytes(c.width, c.bits), c.bytes) << c.width << "x" << c.bits;
}

TEST(ImageToDib, ThirtyTwoBitsBottomRowFirst) {
  const Image img = makeImage(2, 2, {0x112233, 0x445566, 0x778899, 0xAABBCC});
  const auto out = convert(img, 32);
  // The fourth byte is 0, although makeImage sets alpha to 0xFF.
  const std::vector<std::uint8_t> want = {0x99, 0x88, 0x77, 0, 0xCC, 0xBB, 0xAA, 0,   // bottom row
                                          0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44, 0};  // top row
  EXPECT_EQ(out, want);
}

TEST(ImageToDib, TwentyFourBitsPaddedWithZeros) {
  const Image img = makeImage(3, 2, {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112});
  const auto out = convert(img, 24);
  ASSERT_EQ(out.size(), 24u);
  // 3 pixels take 9 bytes, so each row ends in 3 zeros.
  const std::vector<std::uint8_t> want = {0x0C, 0x0B, 0x0A, 0x0F, 0x0E, 0x0D, 0x12, 0x11, 0x10, 0, 0, 0,
                                          0x03, 0x02, 0x01, 0x06, 0x05, 0x04, 0x09, 0x08, 0x07, 0, 0, 0};
  EXPECT_EQ(out, want);
}

TEST(ImageToDib, SixteenBitsAreRgb555) {
  struct Case { std::uint32_t rgb; std::uint16_t want; };
  // Each channel keeps its top 5 bits and is cut, not rounded, so 0x07 becomes 0. For 0x123456 the
  // channels are 2, 6 and 10: 0x0800 | 0x00C0 | 0x000A = 0x08CA.
  const Case cases[] = {{0xFFFFFF, 0x7FFF}, {0xFF0000, 0x7C00}, {0x00FF00, 0x03E0}, {0x0000FF, 0x001F},
                        {0x000000, 0x0000}, {0x123456, 0x08CA}, {0x080808, 0x0421}, {0x070707, 0x0000}};
  for (const Case& c : cases) {
    const auto out = convert(makeImage(1, 1, {c.rgb}), 16);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(u16(out, 0), c.want) << std::hex << c.rgb;
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
  }
  // Rows: 3 pixels = 6 bytes + 2 of padding, bottom row first. A long row
  // goes through the blocked loop.
  Image wide = makeImage(1001, 2, {});
  // A grey ramp on top and plain red below, so swapped rows would show at once.
  for (int x = 0; x < 1001; ++x) {
    wide.row(0)[x] = 0xFF000000u | static_cast<std::uint32_t>((x & 0xFF) * 0x10101);
    wide.row(1)[x] = 0xFFFF0000u;
  }
  const auto out = convert(wide, 16);
  ASSERT_EQ(out.size(), 2 * 2004u);
  EXPECT_EQ(u16(out, 0), 0x7C00);
  // Pixel 1000, the last of the row. As 1001 is odd, a loop over blocks of even size leaves it to
  // the remainder.
  EXPECT_EQ(u16(out, 2000), 0x7C00);
  EXPECT_EQ(u16(out, 2002), 0);  // padding
  for (int x = 0; x < 1001; x += 97) {
    const std::uint32_t v = static_cast<std::uint32_t>(x & 0xFF);
    EXPECT_EQ(u16(out, 2004 + 2 * x), ((v >> 3) << 10) | ((v >> 3) << 5) | (v >> 3)) << x;
  }
}

TEST(ImageToDib, EightBitsUseTheCubeAndGreys) {
  std::vector<std::uint8_t> pal;
  // Each palette colour maps to its own entry.
  Image all = makeImage(256, 1, {});
  // Only the palette matters here; the pixels are filled in from it below.
  convert(all, 8, &pal);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(pal[4 * i + 3], 0);
    all.row(0)[i] = 0xFF000000u | (pal[4 * i + 2] << 16) | (pal[4 * i + 1] << 8) | pal[4 * i];
  }
  const auto out = convert(all, 8);
  // Holds only if the entries are all different and an exact match wins over a near one.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], i);
  // The palette holds black, white and the pure primaries.
  auto indexOf = [&](std::uint32_t rgb) { return convert(makeImage(1, 1, {rgb}), 8)[0]; };
  auto colourOf = [&](int i) {
    return static_cast<std::uint32_t>((pal[4 * i + 2] << 16) | (pal[4 * i + 1] << 8) | pal[4 * i]);
  };
  // 0x336699 has channels that are multiples of 0x33, so it lies on a cube with 6 steps per
  // channel.
  for (std::uint32_t rgb : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0x336699u})
    EXPECT_EQ(colourOf(indexOf(rgb)), rgb) << std::hex << rgb;
  // A mid grey finds a grey close by.
  const std::uint32_t g = colourOf(indexOf(0x808080));
  EXPECT_EQ(g & 0xFF, (g >> 8) & 0xFF);
  // The nearest greys in steps of 0x33 are 0x66 and 0x99, about 25 away, so a tolerance of 4 needs
  // the finer greys.
  EXPECT_NEAR(static_cast<int>(g & 0xFF), 0x80, 4);
  // Odd width: padding zero.
  const auto odd = convert(makeImage(5, 1, {0, 0, 0, 0, 0xFFFFFF}), 8);
  ASSERT_EQ(odd.size(), 8u);
  // White at 215 is the last of 6 x 6 x 6 = 216 entries counted from 0.
  EXPECT_EQ(odd[4], 215);
  EXPECT_EQ(odd[5], 0);
  EXPECT_EQ(odd[7], 0);
}

TEST(ImageToDib, FourBitsVgaPaletteHighNibbleFirst) {
  std::vector<std::uint8_t> pal;
  const auto out = convert(makeImage(3, 1, {0xFF0000, 0xFFFFFF, 0x000080}), 4, &pal);
  ASSERT_EQ(pal.size(), 64u);
  // Entries are stored as blue, green, red, 0.
  EXPECT_EQ(std::vector<std::uint8_t>(pal.begin() + 4 * 9, pal.begin() + 4 * 10),
            (std::vector<std::uint8_t>{0, 0, 255, 0}));  // entry 9: red
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], 0x9F);  // red, white
  EXPECT_EQ(out[1], 0x40);  // navy, then the low nibble of the padding
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  // Near colours go to the nearest entry.
  EXPECT_EQ(convert(makeImage(1, 1, {0xC8C0BA}), 4)[0], 0x70);
}

TEST(ImageToDib, OneBitBlackAndWhiteMsbFirst) {
  std::vector<std::uint8_t> pal;
  const auto out =
      convert(makeImage(9, 1, {0xFFFFFF, 0, 0xF0F0F0, 0x101010, 0, 0, 0, 0xFFFFFF, 0xFFFFFF}), 1, &pal);
  EXPECT_EQ(pal, (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  ASSERT_EQ(out.size(), 4u);
  // The first eight pixels give 1010 0001: 0xF0F0F0 counts as white and 0x101010 as black. The
  // ninth starts a new byte at its top bit, 0x80.
  EXPECT_EQ(out[0], 0xA1);
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
}

TEST(ImageToDib, RefusesOtherBitCounts) {
  const Image img = makeImage(2, 2, {1, 2, 3, 4});
  std::vector<std::uint8_t> out(64, 0xAA);
  for (std::uint32_t bits : {0u, 2u, 15u, 48u, 0xFFFFFFFFu}) {
    // out serves as both pixel and palette buffer, so a write to either would disturb the 0xAA
    // bytes checked below.
    EXPECT_FALSE(imageToDib(img, bits, out.data(), out.data())) << bits;
  }
  EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0xAA));
}
