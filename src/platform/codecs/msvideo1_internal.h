// SPDX-License-Identifier: GPL-3.0-or-later
// Internal interface between the Microsoft Video 1 encoder and its
// instruction-set specific frame coders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora::codecs::detail {

// Block layout used inside the 16-bit coder ("quadrant-major"): the 16
// pixels of a 4x4 block are stored as four 2x2 quadrants in the order the
// bitstream numbers them (bottom-left, bottom-right, top-left, top-right;
// "bottom" is the first DIB row), each quadrant as (x0,y0) (x1,y0) (x0,y1)
// (x1,y1). Lane L holds pixel x = 2*((L>>2)&1) + (L&1),
// y = 2*(L>>3) + ((L>>1)&1) of the block.

struct Coder16 {
  int blocksWide = 0;
  int blocksHigh = 0;
  // Decoded picture, quadrant-major blocks, block rows bottom-up. Words as
  // the decoder writes them (bit 15 included).
  std::uint16_t* ref = nullptr;
  // Scratch: one block row of the source, quadrant-major, RGB555.
  std::uint16_t* row = nullptr;
  // Per block: whether the decoded block differs from the source it was
  // last looked at with, and that source (kept only for such blocks). An
  // unchanged source block needs no new decision: the one made for it
  // still stands, and skipping repeats it for free.
  std::uint8_t* lossy = nullptr;
  std::uint16_t* lastSource = nullptr;
  // Price of one byte in units of 1/16 of squared 5-bit colour error.
  std::int64_t lambda16 = 0;
};

struct Frame16 {
  const std::uint8_t* bits = nullptr;  // the bottom row
  std::ptrdiff_t stride = 0;           // from a row to the one above it (negative for top-down memory)
  int bitCount = 32;                   // 16, 24 or 32
  bool key = false;                    // no skipped blocks
  std::uint8_t* out = nullptr;         // room for the worst case
};

// Each returns the number of bytes written to f.out.
std::size_t encode16Plain(Coder16& c, const Frame16& f);
#if defined(LUMORA_CODECS_X86_64)
std::size_t encode16Sse2(Coder16& c, const Frame16& f);
std::size_t encode16Avx2(Coder16& c, const Frame16& f);
#endif

// The 8-bit (palettized) coder. Plain code only: 8-bit screens are rare and
// their frames are small.
class Coder8 {
public:
  // The bytes each kind of block costs in the bitstream. The defaults are
  // what the 8-bit coder writes; the bench also prices blocks at other sizes
  // to compare rate-distortion curves.
  struct BlockBytes {
    int skipRun = 2;  // the code that starts a run of skipped blocks
    int fill = 2;     // one colour: index and opcode
    int two = 4;      // flag word and two indices
    int eight = 10;   // flag word and eight indices
  };

  Coder8(int width, int height);
  // Price of one byte in units of 1/16 of squared 8-bit colour error.
  void setLambda16(std::int64_t l) { lambda16_ = l; }
  void setBlockBytes(const BlockBytes& b) { bytes_ = b; }
  // `bits`: the bottom row; `stride`: from a row to the one above it.
  std::size_t encode(const std::uint8_t* bits, std::ptrdiff_t stride, const std::uint8_t* palette, bool key,
                     std::uint8_t* out);
  // Decoded picture: indices, rows bottom-up, `width` bytes each.
  const std::vector<std::uint8_t>& reference() const { return ref_; }

private:
  void setPalette(const std::uint8_t* palette);
  std::uint32_t dist(unsigned a, unsigned b) const { return dist_[a * 256 + b]; }

  int width_, height_;
  std::int64_t lambda16_ = 0;
  BlockBytes bytes_;
  std::vector<std::uint8_t> ref_;
  // Per block: whether the decoded block differs from the source it was
  // last looked at with, and that source (see Coder16).
  std::vector<std::uint8_t> lossy_;
  std::vector<std::uint8_t> lastSource_;
  std::vector<std::uint8_t> palette_;  // 1024 bytes once set
  std::vector<std::uint32_t> dist_;    // squared RGB distances, 256 x 256
};

}  // namespace lumora::codecs::detail
