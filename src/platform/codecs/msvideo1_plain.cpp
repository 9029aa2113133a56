// SPDX-License-Identifier: GPL-3.0-or-later
// Plain C++ block kernels of the 16-bit coder: the reference every
// instruction-set path must match byte for byte.
#include "msvideo1_coder16.h"

namespace lumora::codecs::detail {
namespace {

// Supplies the block operations that encode16 takes through its type argument, written as scalar
// loops over sixteen RGB555 words. convertRow produces the packed words, the equality and
// colour-count kernels compare them directly, and load splits them into the per-channel Block that
// the distance, sum and split kernels read. In a lane mask bit i stands for lane i, and lanes 4q
// to 4q + 3 form quad q. No state is kept between calls.
struct PlainKernels {
  struct Block {
    std::int16_t r[16], g[16], b[16];
  };

  static void convertRow(const std::uint8_t* base, std::ptrdiff_t stride, int bitCount, int blocksWide,
                         std::uint16_t* dst) {
    convertPixelsPlain(base, stride, bitCount, 0, blocksWide * 4, dst);
  }

  // Only ref loses bit 15, so cur must arrive with it clear: 0x8001 in both places compares 0x8001
  // with 0x0001 and fails.
  static bool equalMasked(const std::uint16_t* cur, const std::uint16_t* ref) {
    for (int i = 0; i < 16; ++i)
      if (cur[i] != (ref[i] & 0x7FFFu)) return false;
    return true;
  }

  static bool equal(const std::uint16_t* a, const std::uint16_t* b) { return std::memcmp(a, b, 32) == 0; }

  // Whether the block holds exactly two colours (it is not uniform);
  // lanes1 = the lanes of the colour that lane 0 does not have.
  static bool twoExact(const std::uint16_t* p, unsigned& lanes1) {
    int i = 1;
    while (i < 16 && p[i] == p[0]) ++i;
    if (i == 16) return false;
    // Lane i is the first to differ from lane 0, so it sets the second colour. For A A B A B and
    // then only A, the scan stops at i = 2 and lanes1 ends as bits 2 and 4.
    const std::uint16_t c1 = p[i];
    // A third colour returns false after bits may have been set, so lanes1 has a meaning only when
    // the result is true.
    lanes1 = 0;
    for (; i < 16; ++i) {
      if (p[i] == c1)
        lanes1 |= 1u << i;
      else if (p[i] != p[0])
        return false;
    }
    return true;
  }

  static Block load(const std::uint16_t* p) {
    Block b;
    for (int i = 0; i < 16; ++i) {
      // The masks drop bit 15 and leave each channel in 0 to 31: 0x7C1F gives r 31, g 0, b 31.
      b.r[i] = static_cast<std::int16_t>((p[i] >> 10) & 31);
      b.g[i] = static_cast<std::int16_t>((p[i] >> 5) & 31);
      b.b[i] = static_cast<std::int16_t>(p[i] & 31);
    }
    return b;
  }

  static bool uniform(const std::uint16_t* p) {
    for (int i = 1; i < 16; ++i)
      if (p[i] != p[0]) return false;
    return true;
  }

  // With c in 0 to 31 the result is at most 3 * 31 * 31 = 2883, so quadPairs can narrow it to 16
  // bits.
  static int dist(const Block& b, int i, const int c[3]) {
    const int dr = b.r[i] - c[0], dg = b.g[i] - c[1], db = b.b[i] - c[2];
    return dr * dr + dg * dg + db * db;
  }

  static int sse(const Block& b, const std::uint16_t* ref) {
    const Block o = load(ref);
    int s = 0;
    for (int i = 0; i < 16; ++i) {
      const int dr = b.r[i] - o.r[i], dg = b.g[i] - o.g[i], db = b.b[i] - o.b[i];
      s += dr * dr + dg * dg + db * db;
    }
    return s;
  }

  // Raw sums, not centred on the mean. Q holds rr, gg, bb, rg, rb, gb in that order.
  static void moments(const Block& b, Moments& m) {
    for (int& v : m.S) v = 0;
    for (int& v : m.Q) v = 0;
    for (int i = 0; i < 16; ++i) {
      const int r = b.r[i], g = b.g[i], bl = b.b[i];
      m.S[0] += r;
      m.S[1] += g;
      m.S[2] += bl;
      m.Q[0] += r * r;
      m.Q[1] += g * g;
      m.Q[2] += bl * bl;
      m.Q[3] += r * g;
      m.Q[4] += r * bl;
      m.Q[5] += g * bl;
    }
  }

  static void maskedSums(const Block& b, unsigned mask, int S1[3]) {
    S1[0] = S1[1] = S1[2] = 0;
    for (int i = 0; i < 16; ++i) {
      if (!((mask >> i) & 1u)) continue;
      S1[0] += b.r[i];
      S1[1] += b.g[i];
      S1[2] += b.b[i];
    }
  }

  static unsigned split(const Block& b, const int axis[3], int thr, int S1[3]) {
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i) {
      const int t = axis[0] * b.r[i] + axis[1] * b.g[i] + axis[2] * b.b[i];
      // A lane exactly on the threshold stays out of the mask and out of S1.
      if (t > thr) mask |= 1u << i;
    }
    maskedSums(b, mask, S1);
    return mask;
  }

  static unsigned nearest(const Block& b, const int c0[3], const int c1[3], int& D, int S1[3]) {
    unsigned mask = 0;
    D = 0;
    for (int i = 0; i < 16; ++i) {
      const int d0 = dist(b, i, c0), d1 = dist(b, i, c1);
      // On a tie the lane stays with c0; D grows by the same amount either way.
      if (d1 < d0) mask |= 1u << i;
      D += d1 < d0 ? d1 : d0;
    }
    maskedSums(b, mask, S1);
    return mask;
  }

  static void quadPairs(const Block& b, std::int16_t d1[16], std::int16_t d2[16]) {
    for (int i = 0; i < 16; ++i) {
      const int q = i & ~3;
      // The neighbours wrap inside the quad: lane 6 has q = 4, j1 = 7 and j2 = 4. So d1 covers the
      // four cyclic pairs of a quad once, and d2 the other two pairs twice.
      const int j1 = q + ((i + 1) & 3), j2 = q + ((i + 2) & 3);
      const int c1[3] = {b.r[j1], b.g[j1], b.b[j1]};
      const int c2[3] = {b.r[j2], b.g[j2], b.b[j2]};
      d1[i] = static_cast<std::int16_t>(dist(b, i, c1));
      d2[i] = static_cast<std::int16_t>(dist(b, i, c2));
    }
  }

  static void channels(const Block& b, std::int16_t r[16], std::int16_t g[16], std::int16_t bl[16]) {
    std::memcpy(r, b.r, sizeof b.r);
    std::memcpy(g, b.g, sizeof b.g);
    std::memcpy(bl, b.b, sizeof b.b);
  }

  static unsigned nearestQuad(const Block& b, const int c0[4][3], const int c1[4][3], int& D) {
    unsigned mask = 0;
    D = 0;
    for (int i = 0; i < 16; ++i) {
      // Each quad has its own two colours, so lanes 4 to 7 are measured against c0[1] and c1[1].
      const int d0 = dist(b, i, c0[i >> 2]), d1 = dist(b, i, c1[i >> 2]);
      if (d1 < d0) mask |= 1u << i;
      D += d1 < d0 ? d1 : d0;
    }
    return mask;
  }
};

}  // namespace

std::size_t encode16Plain(Coder16& c, const Frame16& f) { return encode16<PlainKernels>(c, f); }

}  // namespace lumora::codecs::detail
