// SPDX-License-Identifier: GPL-3.0-or-later
// SSE2 block kernels of the 16-bit coder: one block = two 128-bit registers
// of eight RGB555 words (lanes 0..7 and 8..15).
#include <emmintrin.h>

#include "msvideo1_coder16.h"

namespace lumora::codecs::detail {
namespace {

// Does the block operations of the 16-bit coder on eight lanes at a time, for encode16 to use
// through its type argument. convertRow turns four pixel rows into blocks of sixteen words, which
// the equality tests read directly and load splits into channel registers. Comparisons yield
// registers of all-ones or zero lanes; maskedSums uses these as they are, and laneMask turns them
// into a mask with bit i for lane i. Distances stay in 16-bit lanes and are widened to 32 bits
// before hsum32 adds them up. There is no state between calls.
struct Sse2Kernels {
  struct Block {
    __m128i r[2], g[2], b[2];
  };

  static __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

  // Four BGRX pixels to four 32-bit RGB555 values.
  static __m128i bgrxTo555(__m128i p) {
    const __m128i m = _mm_set1_epi32(0x00FF00FF);
    const __m128i k31 = _mm_set1_epi16(31), k131 = _mm_set1_epi16(131);
    // Each pixel becomes two 16-bit words: lo holds blue and red, hi holds green and the unused
    // byte.
    const __m128i lo = _mm_and_si128(p, m);
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(p, 8), m);
    // Scales 0..255 to 0..31 with rounding: 4 gives 255 >> 8 = 0, 5 gives 286 >> 8 = 1, and 255
    // gives 8036 >> 8 = 31. No product leaves 16 bits.
    const __m128i ql = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, k31), k131), 8);
    const __m128i qh = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, k31), k131), 8);
    // The multiply-add does the shifts and the merge in one step: blue * 1 + red * 1024, then
    // green * 32. The unused byte is multiplied by 0 and vanishes.
    return _mm_add_epi32(_mm_madd_epi16(ql, _mm_set1_epi32(0x04000001)), _mm_madd_epi16(qh, _mm_set1_epi32(0x00000020)));
  }

  // Eight source pixels of one row to eight RGB555 words (32 or 16 bits).
  static __m128i row8(const std::uint8_t* src, int bitCount) {
    // The values are at most 0x7FFF, so the signed saturation of the pack never changes them.
    if (bitCount == 32) return _mm_packs_epi32(bgrxTo555(loadu(src)), bgrxTo555(loadu(src + 16)));
    return _mm_and_si128(loadu(src), _mm_set1_epi16(0x7FFF));
  }

  static void convertRow(const std::uint8_t* base, std::ptrdiff_t stride, int bitCount, int blocksWide,
                         std::uint16_t* dst) {
    const int width = blocksWide * 4;
    int x = 0;
    // 24-bit pixels skip the vector loop, leaving x at 0 and the whole row to convertPixelsPlain.
    if (bitCount != 24) {
      const int bpp = bitCount / 8;
      // Two blocks per step, and no load reaches past the width. With five blocks the width is 20,
      // so the loop ends at x = 16 and the last block goes to the plain code.
      for (; x + 8 <= width; x += 8) {
        const __m128i A = row8(base + x * bpp, bitCount);
        const __m128i B = row8(base + stride + x * bpp, bitCount);
        const __m128i C = row8(base + 2 * stride + x * bpp, bitCount);
        const __m128i D = row8(base + 3 * stride + x * bpp, bitCount);
        // Eight pixels by four rows make 32 words, or four registers. At x = 8 the output starts
        // at block 2, word 32.
        __m128i* out = reinterpret_cast<__m128i*>(dst + (x / 4) * 16);
        // Interleaving pixel pairs of two rows puts each 2x2 quadrant in four consecutive lanes:
        // A0 A1 B0 B1, then A2 A3 B2 B3. The quad kernels depend on this order. The low halves
        // make the left block, the high halves the right one.
        _mm_storeu_si128(out + 0, _mm_unpacklo_epi32(A, B));
        _mm_storeu_si128(out + 1, _mm_unpacklo_epi32(C, D));
        _mm_storeu_si128(out + 2, _mm_unpackhi_epi32(A, B));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(C, D));
      }
    }
    // dst is passed unadvanced, since x tells where the rest begins.
    if (x < width) convertPixelsPlain(base, stride, bitCount, x, width - x, dst);
  }

  static bool equalMasked(const std::uint16_t* cur, const std::uint16_t* ref) {
    const __m128i m = _mm_set1_epi16(0x7FFF);
    const __m128i e0 = _mm_cmpeq_epi16(loadu(cur), _mm_and_si128(loadu(ref), m));
    const __m128i e1 = _mm_cmpeq_epi16(loadu(cur + 8), _mm_and_si128(loadu(ref + 8), m));
    // The byte mask has two bits per lane, and 0xFFFF means that every lane matched in both
    // halves.
    return _mm_movemask_epi8(_mm_and_si128(e0, e1)) == 0xFFFF;
  }

  static bool equal(const std::uint16_t* a, const std::uint16_t* b) {
    const __m128i e0 = _mm_cmpeq_epi16(loadu(a), loadu(b)), e1 = _mm_cmpeq_epi16(loadu(a + 8), loadu(b + 8));
    return _mm_movemask_epi8(_mm_and_si128(e0, e1)) == 0xFFFF;
  }

  static bool twoExact(const std::uint16_t* p, unsigned& lanes1) {
    const __m128i v0 = loadu(p), v1 = loadu(p + 8);
    // Copies lane 0 to all eight lanes.
    const __m128i first = _mm_shuffle_epi32(_mm_shufflelo_epi16(v0, 0), 0);
    const unsigned m0 = laneMask(_mm_cmpeq_epi16(v0, first), _mm_cmpeq_epi16(v1, first));
    // A uniform block must leave here, because the next step needs a lane outside m0.
    if (m0 == 0xFFFFu) return false;
    const __m128i c1 = _mm_set1_epi16(static_cast<short>(p[firstLane(~m0 & 0xFFFFu)]));
    lanes1 = laneMask(_mm_cmpeq_epi16(v0, c1), _mm_cmpeq_epi16(v1, c1));
    // The two sets cover all lanes only if there is no third colour. lanes1 is written even when
    // this is false, so use it only after true.
    return (m0 | lanes1) == 0xFFFFu;
  }

  static Block load(const std::uint16_t* p) {
    const __m128i m31 = _mm_set1_epi16(31);
    Block b;
    for (int h = 0; h < 2; ++h) {
      const __m128i v = loadu(p + 8 * h);
      b.r[h] = _mm_and_si128(_mm_srli_epi16(v, 10), m31);
      b.g[h] = _mm_and_si128(_mm_srli_epi16(v, 5), m31);
      b.b[h] = _mm_and_si128(v, m31);
    }
    return b;
  }

  static bool uniform(const std::uint16_t* p) {
    const __m128i v0 = loadu(p), v1 = loadu(p + 8);
    const __m128i first = _mm_shuffle_epi32(_mm_shufflelo_epi16(v0, 0), 0);
    return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(v0, first), _mm_cmpeq_epi16(v1, first))) == 0xFFFF;
  }

  static int hsum32(__m128i s) {
    // Adds the swapped 64-bit halves, then the swapped neighbours: a, b, c, d becomes a + c, b +
    // d, and then the full sum in the lowest lane.
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
  }

  // Each 32-bit result covers two neighbouring pixels, at most 2 * 2883 = 5766 for channels in 0
  // to 31.
  static __m128i sq3(__m128i dr, __m128i dg, __m128i db) {
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(dr, dr), _mm_madd_epi16(dg, dg)), _mm_madd_epi16(db, db));
  }

  static int sse(const Block& b, const std::uint16_t* ref) {
    const Block o = load(ref);
    __m128i acc = _mm_setzero_si128();
    for (int h = 0; h < 2; ++h)
      acc = _mm_add_epi32(acc, sq3(_mm_sub_epi16(b.r[h], o.r[h]), _mm_sub_epi16(b.g[h], o.g[h]),
                                   _mm_sub_epi16(b.b[h], o.b[h])));
    return hsum32(acc);
  }

  static int dot(const __m128i a[2], const __m128i b[2]) {
    return hsum32(_mm_add_epi32(_mm_madd_epi16(a[0], b[0]), _mm_madd_epi16(a[1], b[1])));
  }

  static void moments(const Block& b, Moments& m) {
    // A dot product with ones is a plain sum, so dot serves both S and Q.
    const __m128i one[2] = {_mm_set1_epi16(1), _mm_set1_epi16(1)};
    m.S[0] = dot(b.r, one);
    m.S[1] = dot(b.g, one);
    m.S[2] = dot(b.b, one);
    m.Q[0] = dot(b.r, b.r);
    m.Q[1] = dot(b.g, b.g);
    m.Q[2] = dot(b.b, b.b);
    m.Q[3] = dot(b.r, b.g);
    m.Q[4] = dot(b.r, b.b);
    m.Q[5] = dot(b.g, b.b);
  }

  // Needs lanes that are all ones or zero: the pack narrows -1 to 0xFF and 0 to 0, leaving one
  // byte, and so one mask bit, per lane.
  static unsigned laneMask(__m128i m0, __m128i m1) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(m0, m1)));
  }

  static void maskedSums(const Block& b, const __m128i m[2], int S1[3]) {
    const __m128i z = _mm_setzero_si128();
    __m128i all = z;
    for (int h = 0; h < 2; ++h) {
      // The byte sum against zero equals the lane sum because channels fit in the low byte. Each
      // 64-bit half gets the sum of four lanes, at most 4 * 31 = 124.
      const __m128i sr = _mm_sad_epu8(_mm_and_si128(b.r[h], m[h]), z);
      const __m128i sg = _mm_sad_epu8(_mm_and_si128(b.g[h], m[h]), z);
      const __m128i sb = _mm_sad_epu8(_mm_and_si128(b.b[h], m[h]), z);
      // Packs the three sums into 16-bit fields of one 64-bit number. A channel's total is at most
      // 16 * 31 = 496, so no field carries into the next.
      all = _mm_add_epi64(all, _mm_or_si128(sr, _mm_or_si128(_mm_slli_epi64(sg, 16), _mm_slli_epi64(sb, 32))));
    }
    all = _mm_add_epi64(all, _mm_unpackhi_epi64(all, all));
    // This intrinsic exists only in 64-bit x86 builds.
    const std::uint64_t v = static_cast<std::uint64_t>(_mm_cvtsi128_si64(all));
    S1[0] = static_cast<int>(v & 0xFFFF);
    S1[1] = static_cast<int>((v >> 16) & 0xFFFF);
    S1[2] = static_cast<int>((v >> 32) & 0xFFFF);
  }

  static unsigned split(const Block& b, const int axis[3], int thr, int S1[3]) {
    const __m128i ar = _mm_set1_epi16(static_cast<short>(axis[0]));
    const __m128i ag = _mm_set1_epi16(static_cast<short>(axis[1]));
    const __m128i ab = _mm_set1_epi16(static_cast<short>(axis[2]));
    const __m128i th = _mm_set1_epi16(static_cast<short>(thr));
    __m128i m[2];
    for (int h = 0; h < 2; ++h) {
      // The sum is kept modulo 65536, so it equals the plain kernel's only while it fits a signed
      // 16-bit word. Axis parts whose absolute values total at most 1057 ensure that, as 31 * 1057
      // = 32767; thr must fit as well.
      const __m128i t = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(b.r[h], ar), _mm_mullo_epi16(b.g[h], ag)),
                                      _mm_mullo_epi16(b.b[h], ab));
      m[h] = _mm_cmpgt_epi16(t, th);
    }
    maskedSums(b, m, S1);
    return laneMask(m[0], m[1]);
  }

  static __m128i dist(__m128i r, __m128i g, __m128i bl, __m128i cr, __m128i cg, __m128i cb) {
    const __m128i dr = _mm_sub_epi16(r, cr), dg = _mm_sub_epi16(g, cg), db = _mm_sub_epi16(bl, cb);
    // For colours in 0 to 31 a lane reaches at most 2883, so the signed compares and minimums of
    // the callers are exact.
    return _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(dr, dr), _mm_mullo_epi16(dg, dg)), _mm_mullo_epi16(db, db));
  }

  static unsigned nearest(const Block& b, const int c0[3], const int c1[3], int& D, int S1[3]) {
    const __m128i r0 = _mm_set1_epi16(static_cast<short>(c0[0])), g0 = _mm_set1_epi16(static_cast<short>(c0[1])),
                  b0 = _mm_set1_epi16(static_cast<short>(c0[2]));
    const __m128i r1 = _mm_set1_epi16(static_cast<short>(c1[0])), g1 = _mm_set1_epi16(static_cast<short>(c1[1])),
                  b1 = _mm_set1_epi16(static_cast<short>(c1[2]));
    __m128i m[2];
    __m128i acc = _mm_setzero_si128();
    for (int h = 0; h < 2; ++h) {
      const __m128i d0 = dist(b.r[h], b.g[h], b.b[h], r0, g0, b0);
      const __m128i d1 = dist(b.r[h], b.g[h], b.b[h], r1, g1, b1);
      // Strictly greater, so a tie goes to c0 as in the plain kernel.
      m[h] = _mm_cmpgt_epi16(d0, d1);
      // Multiplying by one and adding pairs widens to 32 bits; the total over a block can reach 16
      // * 2883 = 46128, too much for a signed 16-bit lane.
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_min_epi16(d0, d1), _mm_set1_epi16(1)));
    }
    D = hsum32(acc);
    maskedSums(b, m, S1);
    return laneMask(m[0], m[1]);
  }

  static void quadPairs(const Block& b, std::int16_t d1[16], std::int16_t d2[16]) {
    // Rotates each group of four lanes by one: 0 1 2 3 becomes 1 2 3 0, the partner j1 of the
    // plain kernel.
    auto rot1 = [](__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x39), 0x39); };
    // Swapping 32-bit neighbours moves lanes by two within their quad: 0 1 2 3 becomes 2 3 0 1.
    auto rot2 = [](__m128i v) { return _mm_shuffle_epi32(v, 0xB1); };
    for (int h = 0; h < 2; ++h) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 8 * h),
                       dist(b.r[h], b.g[h], b.b[h], rot1(b.r[h]), rot1(b.g[h]), rot1(b.b[h])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d2 + 8 * h),
                       dist(b.r[h], b.g[h], b.b[h], rot2(b.r[h]), rot2(b.g[h]), rot2(b.b[h])));
    }
  }

  static void channels(const Block& b, std::int16_t r[16], std::int16_t g[16], std::int16_t bl[16]) {
    for (int h = 0; h < 2; ++h) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 8 * h), b.r[h]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(g + 8 * h), b.g[h]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bl + 8 * h), b.b[h]);
    }
  }

  static __m128i perQuad(const int c[4][3], int q, int ch) {
    const short lo = static_cast<short>(c[q][ch]), hi = static_cast<short>(c[q + 1][ch]);
    // The arguments run from the highest lane down, so quad q fills lanes 0 to 3 and quad q + 1
    // lanes 4 to 7.
    return _mm_set_epi16(hi, hi, hi, hi, lo, lo, lo, lo);
  }

  static unsigned nearestQuad(const Block& b, const int c0[4][3], const int c1[4][3], int& D) {
    __m128i m[2];
    __m128i acc = _mm_setzero_si128();
    for (int h = 0; h < 2; ++h) {
      // Register h holds quads 2h and 2h + 1, so q is 0 or 2 and perQuad's q + 1 stays within the
      // four entries.
      const int q = 2 * h;
      const __m128i d0 = dist(b.r[h], b.g[h], b.b[h], perQuad(c0, q, 0), perQuad(c0, q, 1), perQuad(c0, q, 2));
      const __m128i d1 = dist(b.r[h], b.g[h], b.b[h], perQuad(c1, q, 0), perQuad(c1, q, 1), perQuad(c1, q, 2));
      m[h] = _mm_cmpgt_epi16(d0, d1);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_min_epi16(d0, d1), _mm_set1_epi16(1)));
    }
    D = hsum32(acc);
    return laneMask(m[0], m[1]);
  }
};

}  // namespace

std::size_t encode16Sse2(Coder16& c, const Frame16& f) { return encode16<Sse2Kernels>(c, f); }

}  // namespace lumora::codecs::detail
