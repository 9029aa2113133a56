// SPDX-License-Identifier: GPL-3.0-or-later
// The 16-bit (RGB555) Microsoft Video 1 frame coder, written once over a
// set of block kernels. Each instruction-set path instantiates it with its
// own kernels in its own translation unit; everything here has internal
// linkage so that code built for one instruction set never leaks into
// another path.
//
// The kernels work on one block of 16 RGB555 pixels in the quadrant-major
// lane order of msvideo1_internal.h and must return exactly the same
// integers on every path; all decisions are made here, in plain code.
//
// Code here calls no inline function of external linkage (no std::
// function templates, only builtins): a translation unit built for AVX2
// could otherwise lend its copy of one to the paths built without it.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "msvideo1_internal.h"

namespace lumora::codecs::detail {
namespace {

constexpr unsigned kSkipMax = 1023;   // longest run one skip code holds
constexpr unsigned kSkipCode = 0x8400;

inline int bitCount16(unsigned m) { return __builtin_popcount(m & 0xFFFFu); }
inline int firstLane(unsigned m) { return __builtin_ctz(m); }  // m != 0
inline int bitWidth64(std::uint64_t v) { return v ? 64 - __builtin_clzll(v) : 0; }

// Lane L of a quadrant-major block holds pixel (laneX(L), laneY(L)).
constexpr int laneX(int lane) { return 2 * ((lane >> 2) & 1) + (lane & 1); }
constexpr int laneY(int lane) { return 2 * (lane >> 3) + ((lane >> 1) & 1); }

// Nearest 5-bit level of an 8-bit value, where level v stands for
// (v << 3) | (v >> 2); ties go to the lower level.
inline unsigned quant5(unsigned x) { return (x * 31u + 131u) >> 8; }

// Sums over one block: S = per channel (r, g, b), Q = rr, gg, bb, rg, rb, gb.
struct Moments {
  int S[3];
  int Q[6];
};

// Lane bit masks to the bitstream's flag word (bit y*4+x).
struct LaneFlagTables {
  std::uint16_t lo[256];
  std::uint16_t hi[256];
};

constexpr LaneFlagTables makeLaneFlagTables() {
  LaneFlagTables t{};
  for (int m = 0; m < 256; ++m) {
    unsigned lo = 0, hi = 0;
    for (int b = 0; b < 8; ++b) {
      if (!(m & (1 << b))) continue;
      lo |= 1u << (laneY(b) * 4 + laneX(b));
      hi |= 1u << (laneY(b + 8) * 4 + laneX(b + 8));
    }
    t.lo[m] = static_cast<std::uint16_t>(lo);
    t.hi[m] = static_cast<std::uint16_t>(hi);
  }
  return t;
}

inline constexpr LaneFlagTables kLaneFlags = makeLaneFlagTables();

inline unsigned laneMaskToFlags(unsigned m) { return kLaneFlags.lo[m & 255u] | kLaneFlags.hi[(m >> 8) & 255u]; }

inline std::uint16_t pack555(const int c[3]) {
  return static_cast<std::uint16_t>((c[0] << 10) | (c[1] << 5) | c[2]);
}

inline void put16(std::uint8_t*& o, unsigned v) {
  o[0] = static_cast<std::uint8_t>(v);
  o[1] = static_cast<std::uint8_t>(v >> 8);
  o += 2;
}

// Rounded sum / n for 0 <= sum <= 16 * 31 and 1 <= n <= 16, without a
// division: (x * ceil(65536 / n)) >> 16 is floor(x / n) for x < 4096.
struct Reciprocals {
  std::uint32_t r[17];
};
constexpr Reciprocals makeReciprocals() {
  Reciprocals t{};
  for (int n = 1; n <= 16; ++n) t.r[n] = (65536u + static_cast<unsigned>(n) - 1) / static_cast<unsigned>(n);
  return t;
}
inline constexpr Reciprocals kReciprocal = makeReciprocals();

inline int roundDiv(int sum, int n) {
  return static_cast<int>((static_cast<std::uint32_t>(sum + n / 2) * kReciprocal.r[n]) >> 16);
}

// Converts source pixels [x0, x0 + count) of the four DIB rows at `base`
// into quadrant-major RGB555 blocks (x0 and count multiples of 4).
inline void convertPixelsPlain(const std::uint8_t* base, std::ptrdiff_t stride, int bitCount, int x0, int count,
                               std::uint16_t* dst) {
  for (int y = 0; y < 4; ++y) {
    const std::uint8_t* src = base + y * stride;
    for (int x = x0; x < x0 + count; ++x) {
      unsigned v;
      if (bitCount == 32) {
        const std::uint8_t* p = src + 4 * static_cast<std::size_t>(x);
        v = (quant5(p[2]) << 10) | (quant5(p[1]) << 5) | quant5(p[0]);
      } else if (bitCount == 24) {
        const std::uint8_t* p = src + 3 * static_cast<std::size_t>(x);
        v = (quant5(p[2]) << 10) | (quant5(p[1]) << 5) | quant5(p[0]);
      } else {
        const std::uint8_t* p = src + 2 * static_cast<std::size_t>(x);
        v = (p[0] | (p[1] << 8)) & 0x7FFFu;
      }
      const int lane = (y >> 1) * 8 + ((x & 3) >> 1) * 4 + (y & 1) * 2 + (x & 1);
      dst[(x >> 2) * 16 + lane] = static_cast<std::uint16_t>(v);
    }
  }
}

enum class Mode { Skip, Fill, Two, Eight };

struct Decision {
  Mode mode = Mode::Skip;
  // Fill: c[0]. Two: c[0] (flag 1), c[1] (flag 0). Eight: c[0..7] as
  // written, without the marker bit.
  std::uint16_t c[8] = {};
  unsigned laneFlags = 0;  // lanes whose flag bit is 1
};

// Two colours for the whole block: split at the mean along the principal
// axis of the colours (one power-iteration step from the channel of largest
// variance), then one round of nearest-centroid refinement. Returns the
// squared error, or -1 when the split is degenerate.
template <class K>
int twoColours(const typename K::Block& blk, const Moments& m, Decision& d) {
  std::int64_t C[3][3];
  const int pair[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      C[a][b] = 16 * static_cast<std::int64_t>(m.Q[pair[a][b]]) - static_cast<std::int64_t>(m.S[a]) * m.S[b];
  int k = 0;
  for (int c = 1; c < 3; ++c)
    if (C[c][c] > C[k][k]) k = c;
  if (C[k][k] <= 0) return -1;
  std::int64_t w[3];
  std::int64_t mx = 0;
  for (int c = 0; c < 3; ++c) {
    w[c] = C[c][0] * C[0][k] + C[c][1] * C[1][k] + C[c][2] * C[2][k];
    const std::int64_t aw = w[c] < 0 ? -w[c] : w[c];
    if (aw > mx) mx = aw;
  }
  const int width = bitWidth64(static_cast<std::uint64_t>(mx));
  const int shift = width > 8 ? width - 8 : 0;
  int axis[3];
  for (int c = 0; c < 3; ++c) axis[c] = static_cast<int>(w[c] >> shift);
  const int aS = axis[0] * m.S[0] + axis[1] * m.S[1] + axis[2] * m.S[2];
  const int thr = aS >> 4;  // floor(aS / 16): the projection of the mean
  int S1[3];
  unsigned mask = K::split(blk, axis, thr, S1);
  int n1 = bitCount16(mask);
  if (n1 == 0 || n1 == 16) return -1;
  int c0[3], c1[3];
  for (int c = 0; c < 3; ++c) {
    c0[c] = roundDiv(m.S[c] - S1[c], 16 - n1);
    c1[c] = roundDiv(S1[c], n1);
  }
  int D = 0;
  const unsigned splitMask = mask;
  mask = K::nearest(blk, c0, c1, D, S1);
  n1 = bitCount16(mask);
  // Unless the groups changed, the centroids stay and so does the result.
  if (mask != splitMask && n1 != 0 && n1 != 16) {
    for (int c = 0; c < 3; ++c) {
      c0[c] = roundDiv(m.S[c] - S1[c], 16 - n1);
      c1[c] = roundDiv(S1[c], n1);
    }
    mask = K::nearest(blk, c0, c1, D, S1);
  }
  // The last pixel (top right) must take the second colour: flag 0.
  if (mask & 0x8000u) {
    d.c[0] = pack555(c0);
    d.c[1] = pack555(c1);
    d.laneFlags = ~mask & 0xFFFFu;
  } else {
    d.c[0] = pack555(c1);
    d.c[1] = pack555(c0);
    d.laneFlags = mask;
  }
  return D;
}

// Two colours per 2x2 quadrant: the best split of each quadrant's four
// pixels, found from their six pairwise distances, then nearest-centroid
// assignment with the rounded centroids.
template <class K>
int eightColours(const typename K::Block& blk, Decision& d) {
  std::int16_t d1[16], d2[16];
  K::quadPairs(blk, d1, d2);
  std::int16_t ch[3][16];
  K::channels(blk, ch[0], ch[1], ch[2]);
  int c0[4][3], c1[4][3];
  for (int q = 0; q < 4; ++q) {
    const int l = 4 * q;
    const int d01 = d1[l], d12 = d1[l + 1], d23 = d1[l + 2], d30 = d1[l + 3], d02 = d2[l], d13 = d2[l + 1];
    // Twelve times the squared error of each split (unrounded centroids).
    const int cost[8] = {3 * (d01 + d12 + d23 + d30 + d02 + d13),
                         4 * (d01 + d02 + d12),
                         4 * (d01 + d30 + d13),
                         4 * (d02 + d30 + d23),
                         4 * (d12 + d13 + d23),
                         6 * (d01 + d23),
                         6 * (d02 + d13),
                         6 * (d30 + d12)};
    static constexpr unsigned kGroup[8] = {0x0, 0x8, 0x4, 0x2, 0x1, 0x3, 0x5, 0x9};
    int best = 0;
    for (int i = 1; i < 8; ++i)
      if (cost[i] < cost[best]) best = i;
    const unsigned g = kGroup[best];
    const int n1 = bitCount16(g);
    for (int c = 0; c < 3; ++c) {
      int s0 = 0, s1 = 0;
      for (int i = 0; i < 4; ++i) ((g >> i) & 1 ? s1 : s0) += ch[c][l + i];
      c0[q][c] = roundDiv(s0, 4 - n1);
      c1[q][c] = n1 ? roundDiv(s1, n1) : c0[q][c];
    }
  }
  int D = 0;
  const unsigned mask = K::nearestQuad(blk, c0, c1, D);
  unsigned flags = mask;
  for (int q = 0; q < 4; ++q) {
    if (q == 3 && (mask & 0x8000u)) {
      // The last pixel must take the quadrant's second colour: flag 0.
      d.c[6] = pack555(c0[q]);
      d.c[7] = pack555(c1[q]);
      flags ^= 0xF000u;
    } else {
      d.c[2 * q] = pack555(c1[q]);
      d.c[2 * q + 1] = pack555(c0[q]);
    }
  }
  d.laneFlags = flags;
  return D;
}

// Whether every quadrant holds at most two colours; if so, fills d with
// the exact eight-colour coding.
inline bool exactEight(const std::uint16_t* cur, Decision& d) {
  unsigned flags = 0;
  for (int q = 0; q < 4; ++q) {
    const std::uint16_t* w = cur + 4 * q;
    const std::uint16_t a = w[0];
    std::uint16_t b = a;
    unsigned m = 0;  // lanes of colour b
    for (int i = 1; i < 4; ++i) {
      if (w[i] == a) continue;
      if (b == a) b = w[i];
      if (w[i] != b) return false;
      m |= 1u << i;
    }
    // Flag 1 takes the quadrant's first colour; the last pixel of the block
    // (lane 15) must have flag 0.
    if (q == 3 && (m & 8u)) {
      d.c[6] = a;
      d.c[7] = b;
      flags |= (~m & 0xFu) << 12;
    } else {
      d.c[2 * q] = b;
      d.c[2 * q + 1] = a;
      flags |= m << (4 * q);
    }
  }
  d.laneFlags = flags;
  return true;
}

// Chooses the coding of one block that minimises 16 * error + lambda16 * bytes.
template <class K>
Decision decide(const std::uint16_t* cur, const std::uint16_t* ref, bool key, int skipBytes, std::int64_t L) {
  Decision best;
  std::int64_t bestJ = INT64_MAX;
  const typename K::Block blk = K::load(cur);
  if (!key) {
    best.mode = Mode::Skip;
    bestJ = 16 * static_cast<std::int64_t>(K::sse(blk, ref)) + L * skipBytes;
  }
  if (K::uniform(cur)) {
    const std::uint16_t col = cur[0];
    if (((col >> 10) & 31u) != 1u) {
      if (2 * L < bestJ) {
        best.mode = Mode::Fill;
        best.c[0] = col;
      }
    } else {
      // Red 1 in a one-colour block would read as a skip code: either
      // round red down to 0, or spend a two-colour block.
      if (16 * 16 + 2 * L < bestJ) {
        bestJ = 16 * 16 + 2 * L;
        best.mode = Mode::Fill;
        best.c[0] = static_cast<std::uint16_t>(col & ~(31u << 10));
      }
      if (6 * L < bestJ) {
        best.mode = Mode::Two;
        best.c[0] = best.c[1] = col;
        best.laneFlags = 0;
      }
    }
    return best;
  }

  Moments m;
  K::moments(blk, m);
  int fc[3];
  for (int c = 0; c < 3; ++c) fc[c] = (m.S[c] + 8) >> 4;
  if (fc[0] == 1) fc[0] = m.S[0] > 16 ? 2 : 0;
  std::int64_t dFill = 0;
  for (int c = 0; c < 3; ++c) dFill += m.Q[c] - 2 * fc[c] * m.S[c] + 16 * fc[c] * fc[c];
  if (16 * dFill + 2 * L < bestJ) {
    bestJ = 16 * dFill + 2 * L;
    best.mode = Mode::Fill;
    best.c[0] = pack555(fc);
  }
  if (bestJ <= 6 * L) return best;

  // Exactly two colours: nothing can do better than coding them.
  unsigned lanes1;
  if (K::twoExact(cur, lanes1)) {
    if (6 * L < bestJ) {
      best.mode = Mode::Two;
      const std::uint16_t c1 = cur[firstLane(lanes1)];
      // The last pixel must take the second colour (flag 0).
      if (lanes1 & 0x8000u) {
        best.c[0] = cur[0];
        best.c[1] = c1;
        best.laneFlags = ~lanes1 & 0xFFFFu;
      } else {
        best.c[0] = c1;
        best.c[1] = cur[0];
        best.laneFlags = lanes1;
      }
    }
    return best;
  }

  Decision eight;
  const bool exact8 = exactEight(cur, eight);
  // Two colours can only beat exact eight-colour coding by their price.
  if (!exact8 || L > 0) {
    Decision two;
    const int d2 = twoColours<K>(blk, m, two);
    if (d2 >= 0 && 16 * static_cast<std::int64_t>(d2) + 6 * L < bestJ) {
      bestJ = 16 * static_cast<std::int64_t>(d2) + 6 * L;
      best = two;
      best.mode = Mode::Two;
    }
    if (bestJ <= 18 * L) return best;
  }
  const int d8 = exact8 ? 0 : eightColours<K>(blk, eight);
  if (16 * static_cast<std::int64_t>(d8) + 18 * L < bestJ) {
    best = eight;
    best.mode = Mode::Eight;
  }
  return best;
}

// Writes a coded block and the decoder's picture of it.
inline void emit(const Decision& d, std::uint8_t*& o, std::uint16_t* ref) {
  switch (d.mode) {
    case Mode::Skip:
      break;
    case Mode::Fill: {
      const std::uint16_t w = static_cast<std::uint16_t>(d.c[0] | 0x8000u);
      put16(o, w);
      for (int i = 0; i < 16; ++i) ref[i] = w;
      break;
    }
    case Mode::Two:
      put16(o, laneMaskToFlags(d.laneFlags));
      put16(o, d.c[0]);
      put16(o, d.c[1]);
      for (int i = 0; i < 16; ++i) ref[i] = (d.laneFlags >> i) & 1u ? d.c[0] : d.c[1];
      break;
    case Mode::Eight: {
      std::uint16_t c[8];
      std::memcpy(c, d.c, sizeof c);
      c[0] = static_cast<std::uint16_t>(c[0] | 0x8000u);
      put16(o, laneMaskToFlags(d.laneFlags));
      for (int i = 0; i < 8; ++i) put16(o, c[i]);
      for (int i = 0; i < 16; ++i) ref[i] = c[2 * (i >> 2) + ((d.laneFlags >> i) & 1u ? 0 : 1)];
      break;
    }
  }
}

template <class K>
std::size_t encode16(Coder16& coder, const Frame16& f) {
  std::uint8_t* o = f.out;
  unsigned skips = 0;
  const int bw = coder.blocksWide;
  const std::int64_t L = coder.lambda16;
  auto skip = [&] {
    if (++skips == kSkipMax) {
      put16(o, kSkipCode | skips);
      skips = 0;
    }
  };
  for (int by = 0; by < coder.blocksHigh; ++by) {
    K::convertRow(f.bits + static_cast<std::ptrdiff_t>(by) * 4 * f.stride, f.stride, f.bitCount, bw, coder.row);
    const std::size_t first = static_cast<std::size_t>(by) * bw;
    for (int bx = 0; bx < bw; ++bx) {
      const std::size_t b = first + bx;
      const std::uint16_t* cur = coder.row + bx * 16;
      std::uint16_t* ref = coder.ref + b * 16;
      std::uint16_t* last = coder.lastSource + b * 16;
      if (!f.key) {
        if ((coder.lossy[b] && K::equal(cur, last)) || K::equalMasked(cur, ref)) {
          skip();
          continue;
        }
      }
      // A skip that starts a new run costs a code of its own.
      const Decision d = decide<K>(cur, ref, f.key, skips ? 0 : 2, L);
      if (d.mode == Mode::Skip) {
        skip();
      } else {
        if (skips) {
          put16(o, kSkipCode | skips);
          skips = 0;
        }
        emit(d, o, ref);
      }
      coder.lossy[b] = !K::equalMasked(cur, ref);
      if (coder.lossy[b]) std::memcpy(last, cur, 32);
    }
  }
  if (skips) put16(o, kSkipCode | skips);
  put16(o, 0);  // end of frame
  return static_cast<std::size_t>(o - f.out);
}

}  // namespace
}  // namespace lumora::codecs::detail
