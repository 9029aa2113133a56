// SPDX-License-Identifier: GPL-3.0-or-later
// Source choices and the level computation.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/audio/audio.h"

namespace lumora::platform::audio {

// Converts source choices to and from text and measures a block's peak. The fixed words are
// matched exactly and before source names, so "Mic" is taken as a name.
SourceChoice SourceChoice::parse(const std::string& text) {
  if (text.empty() || text == "none") return {};
  if (text == "mic") return {SourceKind::Microphone, {}};
  if (text == "desktop") return {SourceKind::Desktop, {}};
  if (text == "mic+desktop") return {SourceKind::MicAndDesktop, {}};
  return {SourceKind::Named, text};
}

std::string SourceChoice::text() const {
  switch (kind) {
    case SourceKind::None: return "none";
    case SourceKind::Microphone: return "mic";
    case SourceKind::Desktop: return "desktop";
    case SourceKind::Named: return name;
    case SourceKind::MicAndDesktop: return "mic+desktop";
  }
  return "none";
}

float peakLevel(const std::int16_t* samples, std::size_t count) {
  int peak = 0;
  // Kept as int because the magnitude of -32768 does not fit in 16 bits.
  for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  // 32768 / 32767 slightly exceeds 1, hence the cap; an empty block gives 0.
  return std::min(1.0f, static_cast<float>(peak) / 32767.0f);
}

}  // namespace lumora::platform::audio
