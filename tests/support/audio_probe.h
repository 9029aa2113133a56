// SPDX-License-Identifier: GPL-3.0-or-later
// Reading sound back through ffprobe and ffmpeg: the streams of a file and
// its first audio stream's samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/media.h"
#include "support/process.h"

namespace lumora::testing::audio {

using StreamDesc = StreamFacts;
using lumora::testing::streams;

// The first audio stream decoded to mono 16-bit samples at `rate`.
inline std::vector<std::int16_t> monoSamples(const std::string& path, int rate = 48000) {
  const std::string out = run("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:a:0 -ac 1 -ar " +
                              std::to_string(rate) + " -f s16le -")
                              .out;
  std::vector<std::int16_t> s(out.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(out[2 * i]) | (static_cast<std::uint8_t>(out[2 * i + 1]) << 8));
  }
  return s;
}

// The index of the first sample whose magnitude reaches `threshold`, or -1.
inline long onset(const std::vector<std::int16_t>& s, int threshold = 4000, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] >= threshold || s[i] <= -threshold) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace lumora::testing::audio
