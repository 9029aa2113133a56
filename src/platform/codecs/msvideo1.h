// SPDX-License-Identifier: GPL-3.0-or-later
// Microsoft Video 1 ("CRAM") encoder: 16-bit (RGB555) and 8-bit palettized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumora::codecs {

// One encoder codes one stream, frame after frame; it is not shared between
// threads (one thread at a time calls it).
class MsVideo1Encoder {
public:
  // Input: packed DIB pixel rows (bottom row first, padded to 4 bytes) at
  // bitCount 8 (palettized, 256-entry palette), 16 (RGB555), 24 or 32.
  // Width and height must be accepted by accepts(): both multiples of 4
  // (the bitstream has no way to code partial blocks), from 4 to 16384.
  static bool accepts(int width, int height, int bitCount);

  // quality: 0..10000 (10000 = as close to the source as the bitstream
  // allows, lower = smaller frames); a negative value means the default,
  // 7500. keyFrameEvery: a key frame every that many frames (0 or less:
  // only the first frame and forced ones).
  MsVideo1Encoder(int width, int height, int bitCount, int quality /*0..10000*/, int keyFrameEvery);
  ~MsVideo1Encoder();
  MsVideo1Encoder(const MsVideo1Encoder&) = delete;
  MsVideo1Encoder& operator=(const MsVideo1Encoder&) = delete;

  // The bit depth of the bitstream: 8 for 8-bit input, else 16.
  int streamBitCount() const;

  // Encodes one frame. `palette` (256 RGBQUADs) is used for 8-bit input
  // (only to measure colour distances; without one, indices are measured
  // as grey levels). The frame is a key frame (no skipped block) when
  // forceKey, when it is the first, or when keyFrameEvery frames have
  // passed since the last key frame. Returns whether it was a key frame;
  // `out` receives the frame. An encoder made for a format accepts()
  // refuses writes nothing and returns false.
  bool encode(const std::uint8_t* bits, const std::uint8_t* palette, bool forceKey, std::vector<std::uint8_t>& out);
  // The same for rows anywhere in memory: `bottomRow` is the picture's last
  // row, `stride` the bytes from a row to the one above it (the DIB stride
  // for bottom-up rows, its negation from the last row for top-down ones).
  bool encodeRows(const std::uint8_t* bottomRow, std::ptrdiff_t stride, const std::uint8_t* palette, bool forceKey,
                  std::vector<std::uint8_t>& out);

  // Upper bound of the size of one encoded frame, in bytes.
  std::size_t maxFrameBytes() const;

  // Instruction-set paths of the 16-bit encoder. Every path gives the same
  // bytes; Auto takes the best one the processor has.
  enum class Path { Auto, Plain, Sse2, Avx2 };
  static bool pathSupported(Path path);
  // Selects a path (for tests and benchmarks); an unsupported one falls
  // back to the best supported below it. Returns the path now in use.
  Path setPath(Path path);
  Path path() const;

  // The picture a decoder shows after the last encoded frame (all zero
  // before the first): rows bottom-up like the input, width pixels each,
  // no padding. 16-bit streams: one little-endian 16-bit word per pixel,
  // exactly as FFmpeg's msvideo1 decoder writes it (its bit 15 is set for
  // pixels of one-colour blocks and for the first colour of eight-colour
  // blocks; bits 10..14 are red, 5..9 green, 0..4 blue).
  // 8-bit streams: palette indices.
  std::vector<std::uint8_t> referencePicture() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::codecs
