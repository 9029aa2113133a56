// SPDX-License-Identifier: GPL-3.0-or-later
// The 8-bit (palettized) Microsoft Video 1 coder. Block colours are palette
// indices; distances between them are measured through the palette.
#include <algorithm>
#include <climits>
#include <cstring>

#include "msvideo1_internal.h"

namespace lumora::codecs::detail {

namespace {

// Encodes palettized frames one 4x4 block at a time, choosing between keeping the previous
// picture, one colour, two colours, or two colours per quadrant. The lowest 16 * squared error +
// byte price wins, with errors read from a distance table that has to be built for the frame's
// palette before the first block is measured. A coded block goes both to the output and into the
// reference picture, which later non-key frames are compared with, so frames must be encoded in
// decoding order. Skipped blocks are only counted until their run has to be written.
constexpr unsigned kSkipMax = 1023;
// The low ten bits hold the run length: 5 blocks give 0x8405 and 1023 give 0x87FF. A count of 1024
// would fall on bit 10, already set here, and read as a run of zero.
constexpr unsigned kSkipCode = 0x8400;

void put16(std::uint8_t*& o, unsigned v) {
  o[0] = static_cast<std::uint8_t>(v);
  o[1] = static_cast<std::uint8_t>(v >> 8);
  o += 2;
}

}  // namespace

// The reference starts as index 0 everywhere, so a first frame encoded without key is measured
// against that picture.
Coder8::Coder8(int width, int height)
    : width_(width),
      height_(height),
      ref_(static_cast<std::size_t>(width) * height, 0),
      lossy_(static_cast<std::size_t>(width / 4) * (height / 4), 0),
      lastSource_(static_cast<std::size_t>(width / 4) * (height / 4) * 16, 0),
      dist_(256 * 256, 0) {}

// An identical palette returns early to avoid refilling 65536 entries; the size test covers the
// first call, when palette_ is still empty. Different indices with the same colour get distance 0.
void Coder8::setPalette(const std::uint8_t* palette) {
  if (palette_.size() == 1024 && std::memcmp(palette_.data(), palette, 1024) == 0) return;
  palette_.assign(palette, palette + 1024);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::uint32_t d = 0;
      for (int c = 0; c < 3; ++c) {
        const int e = palette[4 * a + c] - palette[4 * b + c];
        d += static_cast<std::uint32_t>(e * e);
      }
      dist_[a * 256 + b] = d;
    }
  }
}

// The caller must leave room in out for 10 bytes per block plus 2 for the end word. A skip code
// never adds to that, since it stands for at least one block that wrote nothing.
std::size_t Coder8::encode(const std::uint8_t* bits, std::ptrdiff_t stride, const std::uint8_t* palette, bool key,
                           std::uint8_t* out) {
  if (palette) {
    setPalette(palette);
  } else {
    // No palette given: measure indices as grey levels, so that distinct
    // indices still count as different colours.
    std::uint8_t grey[1024];
    for (int i = 0; i < 256; ++i) {
      grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = static_cast<std::uint8_t>(i);
      grey[4 * i + 3] = 0;
    }
    setPalette(grey);
  }
  const std::int64_t L = lambda16_;
  // These prices only steer the choice; changing bytes_ does not change the size of what is
  // written.
  const std::int64_t skipPrice = bytes_.skipRun * L, fillPrice = bytes_.fill * L, twoPrice = bytes_.two * L,
                     eightPrice = bytes_.eight * L;
  std::uint8_t* o = out;
  // Declared outside both loops, so a run of skips carries on from one block row into the next.
  unsigned skips = 0;
  const int bw = width_ / 4, bh = height_ / 4;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      // Pixel i = y * 4 + x, y counted from the block's bottom (first DIB) row.
      std::uint8_t px[16], old[16];
      std::uint8_t* refp[4];
      for (int y = 0; y < 4; ++y) {
        const std::size_t row = static_cast<std::size_t>(by) * 4 + y;
        // The row number is made signed before the multiplication, because stride may be negative.
        std::memcpy(px + 4 * y, bits + static_cast<std::ptrdiff_t>(row) * stride + bx * 4, 4);
        refp[y] = ref_.data() + row * width_ + bx * 4;
        std::memcpy(old + 4 * y, refp[y], 4);
      }
      const std::size_t b = static_cast<std::size_t>(by) * bw + bx;
      std::uint8_t* last = lastSource_.data() + b * 16;
      // An unchanged source block keeps the decision made for it: skipped.
      const bool same = std::memcmp(px, old, 16) == 0 || (lossy_[b] && std::memcmp(px, last, 16) == 0);
      enum { Skip, Fill, Two, Eight } mode = Skip;
      // A key frame starts at the maximum, so one colour always beats it and mode cannot stay
      // Skip.
      std::int64_t bestJ = key ? INT64_MAX : 0;
      std::uint8_t colours[8] = {};
      unsigned flags = 0;
      std::uint8_t dec[16];

      if (!key && !same) {
        std::int64_t d = 0;
        for (int i = 0; i < 16; ++i) d += dist(px[i], old[i]);
        // Joining an open run costs no bytes; only the block that starts one pays for the code.
        bestJ = 16 * d + (skips ? 0 : skipPrice);
      }
      if (!(same && !key)) {
        // Distinct indices with their counts.
        std::uint8_t u[16];
        int cnt[16];
        int k = 0;
        for (int i = 0; i < 16; ++i) {
          int j = 0;
          while (j < k && u[j] != px[i]) ++j;
          if (j == k) {
            u[k] = px[i];
            cnt[k++] = 0;
          }
          ++cnt[j];
        }
        // One colour: the best index present in the block.
        {
          // Indices cannot be averaged like RGB values, so each index present is tried as the
          // fill, weighted by the counts.
          int bestC = 0;
          std::int64_t bestD = INT64_MAX;
          for (int c = 0; c < k; ++c) {
            std::int64_t d = 0;
            for (int j = 0; j < k; ++j) d += static_cast<std::int64_t>(cnt[j]) * dist(u[c], u[j]);
            if (d < bestD) {
              bestD = d;
              bestC = c;
            }
          }
          if (16 * bestD + fillPrice < bestJ) {
            bestJ = 16 * bestD + fillPrice;
            mode = Fill;
            colours[0] = u[bestC];
          }
        }
        // Two colours: a pair of the indices present.
        if (k >= 2 && bestJ > twoPrice) {
          auto pairError = [&](std::uint8_t a, std::uint8_t b) {
            std::int64_t d = 0;
            for (int j = 0; j < k; ++j) d += static_cast<std::int64_t>(cnt[j]) * std::min(dist(a, u[j]), dist(b, u[j]));
            return d;
          };
          std::uint8_t pa = u[0], pb = u[1];
          std::int64_t bestD = INT64_MAX;
          // Up to six indices means at most 15 pairs, few enough to try them all.
          if (k <= 6) {
            for (int a = 0; a < k; ++a)
              for (int b = a + 1; b < k; ++b) {
                const std::int64_t d = pairError(u[a], u[b]);
                if (d < bestD) {
                  bestD = d;
                  pa = u[a];
                  pb = u[b];
                }
              }
          } else {
            // Greedy: the most frequent index, the best partner for it,
            // then the best partner for that one.
            int first = 0;
            for (int j = 1; j < k; ++j)
              if (cnt[j] > cnt[first]) first = j;
            pa = u[first];
            // The second round keeps the partner found in the first and looks for a better mate
            // for it. The old mate is still a candidate, so the error cannot rise.
            for (int round = 0; round < 2; ++round) {
              std::int64_t roundBest = INT64_MAX;
              std::uint8_t partner = pa;
              for (int j = 0; j < k; ++j) {
                if (u[j] == pa) continue;
                const std::int64_t d = pairError(pa, u[j]);
                if (d < roundBest) {
                  roundBest = d;
                  partner = u[j];
                }
              }
              bestD = roundBest;
              pb = pa;
              pa = partner;
            }
          }
          if (16 * bestD + twoPrice < bestJ) {
            bestJ = 16 * bestD + twoPrice;
            mode = Two;
            // Flag 1 takes colours[0]; the last pixel must have flag 0.
            std::uint8_t pickd[16];
            for (int i = 0; i < 16; ++i) pickd[i] = dist(pa, px[i]) <= dist(pb, px[i]) ? pa : pb;
            // Taking pixel 15's colour as the second one keeps bit 15 clear, so the flag word's
            // high byte stays below 0x80, apart from the fill and skip codes.
            const std::uint8_t b = pickd[15];
            const std::uint8_t a = b == pa ? pb : pa;
            colours[0] = a;
            colours[1] = b;
            flags = 0;
            for (int i = 0; i < 16; ++i)
              if (pickd[i] == a) flags |= 1u << i;
          }
        }
        // Two colours per quadrant.
        if (bestJ > eightPrice) {
          std::int64_t total = 0;
          std::uint8_t qc[4][2];
          unsigned qflags = 0;
          for (int q = 0; q < 4; ++q) {
            const int x0 = (q & 1) * 2, y0 = (q >> 1) * 2;
            const int pos[4] = {y0 * 4 + x0, y0 * 4 + x0 + 1, (y0 + 1) * 4 + x0, (y0 + 1) * 4 + x0 + 1};
            std::uint8_t cand[4];
            int n = 0;
            for (int p : pos) {
              int j = 0;
              while (j < n && cand[j] != px[p]) ++j;
              if (j == n) cand[n++] = px[p];
            }
            std::uint8_t a = cand[0], b = n > 1 ? cand[1] : cand[0];
            std::int64_t best = INT64_MAX;
            // Starting j at i lets a quadrant of a single index pair it with itself.
            for (int i = 0; i < n; ++i)
              for (int j = i; j < n; ++j) {
                std::int64_t d = 0;
                for (int p : pos) d += std::min(dist(cand[i], px[p]), dist(cand[j], px[p]));
                if (d < best) {
                  best = d;
                  a = cand[i];
                  b = cand[j];
                }
              }
            total += best;
            // Flag 1 takes the quadrant's first colour. The flag word must
            // read as an eight-colour code (high byte 0x90 or more): the
            // top-right pixel (bit 15) and the top-left one (bit 12) take
            // their quadrants' first colours.
            const int anchor = q == 3 ? 15 : (q == 2 ? 12 : pos[0]);
            // After the swap the anchor is at least as close to a, and the <= below then sets its
            // bit even on a tie. Bits 15 and 12 together give a high byte of at least 0x90.
            if (dist(b, px[anchor]) < dist(a, px[anchor])) std::swap(a, b);
            qc[q][0] = a;
            qc[q][1] = b;
            for (int p : pos)
              if (dist(a, px[p]) <= dist(b, px[p])) qflags |= 1u << p;
          }
          if (16 * total + eightPrice < bestJ) {
            bestJ = 16 * total + eightPrice;
            mode = Eight;
            for (int q = 0; q < 4; ++q) {
              colours[2 * q] = qc[q][0];
              colours[2 * q + 1] = qc[q][1];
            }
            flags = qflags;
          }
        }
      }

      if (mode == Skip) {
        // Compares indices, not colours, so a block can count as lossy at distance 0.
        lossy_[b] = std::memcmp(px, old, 16) != 0;
        if (lossy_[b]) std::memcpy(last, px, 16);
        if (++skips == kSkipMax) {
          put16(o, kSkipCode | skips);
          skips = 0;
        }
        continue;
      }
      // The pending run covers blocks before this one, so it must be written first.
      if (skips) {
        put16(o, kSkipCode | skips);
        skips = 0;
      }
      switch (mode) {
        case Fill:
          *o++ = colours[0];
          *o++ = 0x80;
          std::memset(dec, colours[0], 16);
          break;
        case Two:
          put16(o, flags);
          *o++ = colours[0];
          *o++ = colours[1];
          for (int i = 0; i < 16; ++i) dec[i] = (flags >> i) & 1u ? colours[0] : colours[1];
          break;
        case Eight:
          put16(o, flags);
          std::memcpy(o, colours, 8);
          o += 8;
          for (int i = 0; i < 16; ++i) {
            // Pixel 14 is at x 2, y 3: 14 >> 3 gives 1 and (14 & 3) >> 1 gives 1, so q is 3.
            const int q = ((i >> 3) << 1) | ((i & 3) >> 1);
            dec[i] = (flags >> i) & 1u ? colours[2 * q] : colours[2 * q + 1];
          }
          break;
        case Skip:
          break;
      }
      // The reference takes the decoded pixels, not the source, so that coding errors are seen by
      // the next frame's comparison.
      for (int y = 0; y < 4; ++y) std::memcpy(refp[y], dec + 4 * y, 4);
      lossy_[b] = std::memcmp(px, dec, 16) != 0;
      if (lossy_[b]) std::memcpy(last, px, 16);
    }
  }
  // A run still open at the last block has to precede the end word.
  if (skips) put16(o, kSkipCode | skips);
  put16(o, 0);
  return static_cast<std::size_t>(o - out);
}

}  // namespace lumora::codecs::detail
