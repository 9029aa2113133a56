// SPDX-License-Identifier: GPL-3.0-or-later
// AVX2 block kernels of the 16-bit coder (this file is built with -mavx2 and
// only called when the processor has AVX2). One block = one 256-bit
// register of 16 RGB555 words.
#include <immintrin.h>

#include "msvideo1_coder16.h"

namespace lumora::codecs::detail {
namespace {

// Supplies the block operations that the shared encode16 template is instantiated with: converting
// source rows to blocks, comparing blocks, and measuring or splitting their colours. convertRow()
// stores each 4x4 block as 16 consecutive words, one 2x2 quadrant after another, so every 64-bit
// quarter of a register is one quadrant. load() then separates a block into 5-bit channels for the
// arithmetic kernels. Kernels that choose between two colours return a 16-bit mask in which bit i
// stands for lane i. The struct holds no state.
struct Avx2Kernels {
  struct Block {
    __m256i r, g, b;
  };

  static __m256i loadWords(const std::uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

  // Eight BGRX pixels to eight 32-bit RGB555 values.
  static __m256i bgrxTo555(__m256i p) {
    const __m256i m = _mm256_set1_epi32(0x00FF00FF);
    const __m256i k31 = _mm256_set1_epi16(31), k131 = _mm256_set1_epi16(131);
    const __m256i lo = _mm256_and_si256(p, m);                         // b, r
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(p, 8), m);   // g, x
    // (v * 31 + 131) >> 8 scales 0..255 to 0..31 without a division: 255 gives 8036 >> 8 = 31 and
    // 128 gives 4099 >> 8 = 16. The products stay below 65536, so 16-bit lanes are enough.
    const __m256i ql = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(lo, k31), k131), 8);
    const __m256i qh = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(hi, k31), k131), 8);
    // The multiply-add puts the channels in place: blue * 1 + red * 1024, then green * 32 and the
    // unused byte * 0.
    return _mm256_add_epi32(_mm256_madd_epi16(ql, _mm256_set1_epi32(0x04000001)),
                            _mm256_madd_epi16(qh, _mm256_set1_epi32(0x00000020)));
  }

  // Sixteen source pixels of one row to sixteen RGB555 words, in order.
  static __m256i row16(const std::uint8_t* src, int bitCount) {
    if (bitCount == 32) {
      const __m256i a = bgrxTo555(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
      const __m256i b = bgrxTo555(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32)));
      // The pack works within 128-bit halves and yields a0-3, b0-3, a4-7, b4-7; 0xD8 swaps the
      // middle quarters to restore pixel order. Values are at most 0x7FFF, so the signed pack
      // never saturates.
      return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    }
    if (bitCount == 24) {
      // Reads 4 bytes past the 16 pixels; the caller keeps that inside the row.
      const __m256i shuf = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                            -1, 6, 7, 8, -1, 9, 10, 11, -1);
      // Each half gets its own 12-byte group of four pixels, because the byte shuffle cannot cross
      // halves. Its -1 entries zero the fourth byte of each pixel.
      const __m256i p0 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src + 12),
                                             reinterpret_cast<const __m128i*>(src));
      const __m256i p1 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src + 36),
                                             reinterpret_cast<const __m128i*>(src + 24));
      const __m256i a = bgrxTo555(_mm256_shuffle_epi8(p0, shuf));
      const __m256i b = bgrxTo555(_mm256_shuffle_epi8(p1, shuf));
      return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    }
    // Bit 15 of the source carries no colour and is cleared, so that it cannot make equal colours
    // compare as different.
    return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), _mm256_set1_epi16(0x7FFF));
  }

  static void convertRow(const std::uint8_t* base, std::ptrdiff_t stride, int bitCount, int blocksWide,
                         std::uint16_t* dst) {
    const int bpp = bitCount / 8;
    const int width = blocksWide * 4;
    int x = 0;
    // A 24-bit step reads 52 bytes for its 48 bytes of pixels. At width 32 the step at x = 0 fits
    // in the 96-byte row, but the one at x = 16 would need 100 and is left to the plain code.
    for (; x + 16 <= width && (bitCount != 24 || (x + 16) * 3 + 4 <= width * 3); x += 16) {
      const __m256i A = row16(base + x * bpp, bitCount);
      const __m256i B = row16(base + stride + x * bpp, bitCount);
      const __m256i C = row16(base + 2 * stride + x * bpp, bitCount);
      const __m256i D = row16(base + 3 * stride + x * bpp, bitCount);
      // Interleaving pixel pairs of rows A and B forms the upper 2x2 quadrants, and C and D the
      // lower ones. The permutes below join upper and lower halves: 0x20 yields blocks 0 and 1,
      // 0x31 blocks 2 and 3.
      const __m256i lAB = _mm256_unpacklo_epi32(A, B), hAB = _mm256_unpackhi_epi32(A, B);
      const __m256i lCD = _mm256_unpacklo_epi32(C, D), hCD = _mm256_unpackhi_epi32(C, D);
      __m256i* out = reinterpret_cast<__m256i*>(dst + (x / 4) * 16);
      _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(lAB, lCD, 0x20));
      _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(hAB, hCD, 0x20));
      _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(lAB, lCD, 0x31));
      _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(hAB, hCD, 0x31));
    }
    if (x < width) convertPixelsPlain(base, stride, bitCount, x, width - x, dst);
  }

  // Only ref is masked, so cur must already have bit 15 clear: a ref word of 0x801F matches 0x001F
  // in cur. equal() below compares all 16 bits instead.
  static bool equalMasked(const std::uint16_t* cur, const std::uint16_t* ref) {
    const __m256i a = loadWords(cur);
    const __m256i b = _mm256_and_si256(loadWords(ref), _mm256_set1_epi16(0x7FFF));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi16(a, b)) == -1;
  }

  static bool equal(const std::uint16_t* a, const std::uint16_t* b) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi16(loadWords(a), loadWords(b))) == -1;
  }

  // True when the block has exactly two different words; lanes1 then marks those that differ from
  // lane 0. If only lane 2 differs, m0 is 0xFFFB and lanes1 becomes 0x0004. A uniform block
  // returns false before lanes1 is written.
  static bool twoExact(const std::uint16_t* p, unsigned& lanes1) {
    const __m256i v = loadWords(p);
    const unsigned m0 = laneMask(_mm256_cmpeq_epi16(v, _mm256_broadcastw_epi16(_mm256_castsi256_si128(v))));
    if (m0 == 0xFFFFu) return false;
    // The check above guarantees that at least one lane is left to pick the second colour from.
    const __m256i c1 = _mm256_set1_epi16(static_cast<short>(p[firstLane(~m0 & 0xFFFFu)]));
    lanes1 = laneMask(_mm256_cmpeq_epi16(v, c1));
    return (m0 | lanes1) == 0xFFFFu;
  }

  static Block load(const std::uint16_t* p) {
    const __m256i v = loadWords(p);
    const __m256i m31 = _mm256_set1_epi16(31);
    // The masks also drop bit 15, so a reference word that has it set still loads as its plain
    // colour.
    return {_mm256_and_si256(_mm256_srli_epi16(v, 10), m31), _mm256_and_si256(_mm256_srli_epi16(v, 5), m31),
            _mm256_and_si256(v, m31)};
  }

  static bool uniform(const std::uint16_t* p) {
    const __m256i v = loadWords(p);
    const __m256i first = _mm256_broadcastw_epi16(_mm256_castsi256_si128(v));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi16(v, first)) == -1;
  }

  // Adds the two halves, then folds twice: 0x4E swaps the 64-bit parts and 0xB1 neighbouring
  // values.
  static int hsum32(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
  }

  // Each multiply-add squares 16 differences and adds neighbours, leaving eight 32-bit partial
  // sums for hsum32(). A block's total can reach 16 * 3 * 961 = 46128, too much for a signed
  // 16-bit lane.
  static __m256i sq3(__m256i dr, __m256i dg, __m256i db) {
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(dr, dr), _mm256_madd_epi16(dg, dg)),
                            _mm256_madd_epi16(db, db));
  }

  static int sse(const Block& b, const std::uint16_t* ref) {
    const Block o = load(ref);
    return hsum32(sq3(_mm256_sub_epi16(b.r, o.r), _mm256_sub_epi16(b.g, o.g), _mm256_sub_epi16(b.b, o.b)));
  }

  // Sums of four vectors of eight 32-bit values.
  static __m128i sum4(__m256i a, __m256i b, __m256i c, __m256i d) {
    // Two rounds of horizontal adds leave the partial sums of a, b, c and d in that order in each
    // half, so adding the halves completes all four at once.
    const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
    return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  }

  // S receives the sums of r, g and b; Q the sums of rr, gg, bb, rg, rb and gb, in that order.
  // Multiplying by one widens the plain sums to 32 bits.
  static void moments(const Block& b, Moments& m) {
    const __m256i one = _mm256_set1_epi16(1);
    const __m128i s0 = sum4(_mm256_madd_epi16(b.r, one), _mm256_madd_epi16(b.g, one), _mm256_madd_epi16(b.b, one),
                            _mm256_madd_epi16(b.r, b.r));
    const __m128i s1 = sum4(_mm256_madd_epi16(b.g, b.g), _mm256_madd_epi16(b.b, b.b), _mm256_madd_epi16(b.r, b.g),
                            _mm256_madd_epi16(b.r, b.b));
    alignas(16) int t0[4], t1[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t0), s0);
    _mm_store_si128(reinterpret_cast<__m128i*>(t1), s1);
    m.S[0] = t0[0];
    m.S[1] = t0[1];
    m.S[2] = t0[2];
    m.Q[0] = t0[3];
    m.Q[1] = t1[0];
    m.Q[2] = t1[1];
    m.Q[3] = t1[2];
    m.Q[4] = t1[3];
    m.Q[5] = hsum32(_mm256_madd_epi16(b.g, b.b));
  }

  static unsigned laneMask(__m256i m) {
    // Packing with zero puts lanes 0-7 in bits 0-7 and lanes 8-15 in bits 16-23, so the upper
    // group moves down by 8: lane 8 arrives as bit 16 and leaves as bit 8.
    const unsigned x = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(m, _mm256_setzero_si256())));
    return (x & 0xFFu) | ((x >> 8) & 0xFF00u);
  }

  // Channel sums over the lanes set in m (all ones or zero per lane).
  static void maskedSums(const Block& b, __m256i m, int S1[3]) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i sr = _mm256_sad_epu8(_mm256_and_si256(b.r, m), z);
    const __m256i sg = _mm256_sad_epu8(_mm256_and_si256(b.g, m), z);
    const __m256i sb = _mm256_sad_epu8(_mm256_and_si256(b.b, m), z);
    // The three sums share one 64-bit value in 16-bit fields. A channel totals at most 16 * 31 =
    // 496, so no field carries into the next.
    const __m256i all = _mm256_or_si256(sr, _mm256_or_si256(_mm256_slli_epi64(sg, 16), _mm256_slli_epi64(sb, 32)));
    __m128i s = _mm_add_epi64(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    s = _mm_add_epi64(s, _mm_unpackhi_epi64(s, s));
    const std::uint64_t v = static_cast<std::uint64_t>(_mm_cvtsi128_si64(s));
    S1[0] = static_cast<int>(v & 0xFFFF);
    S1[1] = static_cast<int>((v >> 16) & 0xFFFF);
    S1[2] = static_cast<int>((v >> 32) & 0xFFFF);
  }

  // Projects each pixel on axis and marks those strictly above thr; S1 gets their channel sums.
  // The lanes are 16 bits wide, so the projection stays exact while the absolute axis components
  // add up to at most 1057 (31 * 1057 = 32767).
  static unsigned split(const Block& b, const int axis[3], int thr, int S1[3]) {
    const __m256i t = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(b.r, _mm256_set1_epi16(static_cast<short>(axis[0]))),
                         _mm256_mullo_epi16(b.g, _mm256_set1_epi16(static_cast<short>(axis[1])))),
        _mm256_mullo_epi16(b.b, _mm256_set1_epi16(static_cast<short>(axis[2]))));
    const __m256i m = _mm256_cmpgt_epi16(t, _mm256_set1_epi16(static_cast<short>(thr)));
    maskedSums(b, m, S1);
    return laneMask(m);
  }

  // Squared distance per lane; with colours in 0..31 it is at most 3 * 961 = 2883 and fits 16
  // bits.
  static __m256i dist(const Block& b, __m256i cr, __m256i cg, __m256i cb) {
    const __m256i dr = _mm256_sub_epi16(b.r, cr), dg = _mm256_sub_epi16(b.g, cg), db = _mm256_sub_epi16(b.b, cb);
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(dr, dr), _mm256_mullo_epi16(dg, dg)),
                            _mm256_mullo_epi16(db, db));
  }

  static unsigned nearest(const Block& b, const int c0[3], const int c1[3], int& D, int S1[3]) {
    const __m256i d0 = dist(b, _mm256_set1_epi16(static_cast<short>(c0[0])), _mm256_set1_epi16(static_cast<short>(c0[1])),
                            _mm256_set1_epi16(static_cast<short>(c0[2])));
    const __m256i d1 = dist(b, _mm256_set1_epi16(static_cast<short>(c1[0])), _mm256_set1_epi16(static_cast<short>(c1[1])),
                            _mm256_set1_epi16(static_cast<short>(c1[2])));
    // Strictly greater, so a pixel equally far from both colours stays with c0. D sums the smaller
    // distances, and S1 covers just the lanes given to c1.
    const __m256i m = _mm256_cmpgt_epi16(d0, d1);
    D = hsum32(_mm256_madd_epi16(_mm256_min_epi16(d0, d1), _mm256_set1_epi16(1)));
    maskedSums(b, m, S1);
    return laneMask(m);
  }

  static void quadPairs(const Block& b, std::int16_t d1[16], std::int16_t d2[16]) {
    // Rotating each quadrant by one lane compares pairs 0-1, 1-2, 2-3 and 3-0; rotating by two
    // compares 0-2 and 1-3, each twice. Together d1 and d2 cover all six pairs of a quadrant.
    auto rot1 = [](__m256i v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0x39), 0x39); };
    auto rot2 = [](__m256i v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0x4E), 0x4E); };
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d1), dist(b, rot1(b.r), rot1(b.g), rot1(b.b)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d2), dist(b, rot2(b.r), rot2(b.g), rot2(b.b)));
  }

  static void channels(const Block& b, std::int16_t r[16], std::int16_t g[16], std::int16_t bl[16]) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r), b.r);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(g), b.g);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bl), b.b);
  }

  static __m256i perQuad(const int c[4][3], int ch) {
    // Multiplying by k copies a value into four 16-bit lanes: 5 becomes 0x0005000500050005. That
    // needs values from 0 to 65535, since a negative one would borrow across lanes. The set call
    // takes its highest part first, which puts c[0] in lanes 0-3.
    constexpr std::uint64_t k = 0x0001000100010001ULL;
    return _mm256_set_epi64x(static_cast<long long>(c[3][ch] * k), static_cast<long long>(c[2][ch] * k),
                             static_cast<long long>(c[1][ch] * k), static_cast<long long>(c[0][ch] * k));
  }

  // Like nearest(), but each quadrant q has its own colour pair and owns mask bits 4q to 4q+3. D
  // is one total over all four quadrants.
  static unsigned nearestQuad(const Block& b, const int c0[4][3], const int c1[4][3], int& D) {
    const __m256i d0 = dist(b, perQuad(c0, 0), perQuad(c0, 1), perQuad(c0, 2));
    const __m256i d1 = dist(b, perQuad(c1, 0), perQuad(c1, 1), perQuad(c1, 2));
    D = hsum32(_mm256_madd_epi16(_mm256_min_epi16(d0, d1), _mm256_set1_epi16(1)));
    return laneMask(_mm256_cmpgt_epi16(d0, d1));
  }
};

}  // namespace

// Must be reached only through a path chosen after a processor check, as setPath() does. The coder
// state in c carries over from frame to frame, while f describes a single frame.
std::size_t encode16Avx2(Coder16& c, const Frame16& f) { return encode16<Avx2Kernels>(c, f); }

}  // namespace lumora::codecs::detail
