// SPDX-License-Identifier: GPL-3.0-or-later
// The description of a video stream as the AVIFile layer keeps it: the
// header fields and the format (bitmap header plus the bytes after it).
// Internal to the vfw layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vfw/vfw_types.h"

struct AVCodecParameters;

namespace lumora::vfw::detail {

struct StreamInfo {
  FOURCC fccType = streamtypeVIDEO;
  FOURCC fccHandler = 0;
  std::uint32_t flags = 0;
  std::uint32_t scale = 1;
  std::uint32_t rate = 0;
  std::uint32_t length = 0;  // frame positions, empty ones included
  std::uint32_t suggestedBufferSize = 0;
  std::uint32_t quality = ICQUALITY_DEFAULT;
  RECT frame{};
  std::string name;

  static StreamInfo fromHeader(const AVISTREAMINFOA& si);
  AVISTREAMINFOA toHeader() const;
};

// The PCM format of an audio stream (the members of WAVEFORMAT).
struct WaveFormat {
  std::uint16_t formatTag = 1;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  bool operator==(const WaveFormat&) const = default;
};

struct StreamFormat {
  bool audio = false;  // an audio stream: `wave` describes it, not `header`
  WaveFormat wave{};
  BITMAPINFOHEADER header{};
  std::vector<std::uint8_t> extra;  // colour table or codec data after the header
  int codecId = 0;                  // AVCodecID

  // Header and extra as one block (biSize = 40).
  std::vector<std::uint8_t> bytes() const;
  bool operator==(const StreamFormat& o) const;

  // From a stream format block (a BITMAPINFOHEADER and what follows it);
  // false when it is not a usable video format.
  static bool fromBytes(const void* data, std::size_t size, StreamFormat& out);
  // From what a demuxer found; false when it is not a video stream.
  static bool fromCodecParameters(const AVCodecParameters* par, StreamFormat& out);
  // Fills codec parameters for a muxer. Palettized formats carry a full
  // palette so that the file holds a standard colour table.
  bool toCodecParameters(AVCodecParameters* par) const;
};

}  // namespace lumora::vfw::detail
