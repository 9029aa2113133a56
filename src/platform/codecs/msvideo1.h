// Microsoft Video 1 ("CRAM") encoder: 16-bit (RGB555) and 8-bit palettized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora::codecs {

class MsVideo1Encoder {
public:
  // Input: packed DIB pixel rows (bottom row first, padded to 4 bytes) at
  // bitCount 8 (palettized, 256-entry palette), 16 (RGB555), 24 or 32.
  // Width and height must be accepted by accepts().
  static bool accepts(int width, int height, int bitCount);

  MsVideo1Encoder(int width, int height, int bitCount, int quality /*0..10000*/, int keyFrameEvery);
  ~MsVideo1Encoder();
  MsVideo1Encoder(const MsVideo1Encoder&) = delete;
  MsVideo1Encoder& operator=(const MsVideo1Encoder&) = delete;

  // The bit depth of the bitstream: 8 for 8-bit input, else 16.
  int streamBitCount() const;

  // Encodes one frame. `palette` (256 RGBQUADs) is used for 8-bit input.
  // The frame is a key frame when forceKey, when it is the first, or when
  // keyFrameEvery frames have passed since the last key frame. Returns
  // whether it was a key frame; `out` receives the frame.
  bool encode(const std::uint8_t* bits, const std::uint8_t* palette, bool forceKey, std::vector<std::uint8_t>& out);

private:
  struct Impl;
  Impl* impl_;
};

}  // namespace lumora::codecs
