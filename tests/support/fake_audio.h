// SPDX-License-Identifier: GPL-3.0-or-later
// A sound server in memory, for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/system/system.h"

namespace lumora::platform::audio {

// Its captures produce samples as the clock advances: `rate * drift`
// sample frames a second of the clock, of value `sampleValue`, with
// `latencyMs` reported. A capture ends once the clock passes `endAtMs`
// (relative to its opening) when that is set.
struct FakeAudioSettings {
  bool serverUp = true;
  std::vector<SourceInfo> sources{{"fake_mic", "Fake microphone", false}, {"fake_sink.monitor", "Monitor of Fake sink", true}};
  PcmFormat format{};
  double drift = 1.0;
  std::int16_t sampleValue = 1000;
  std::uint32_t latencyMs = 0;
  std::int64_t endAtMs = -1;
};

class FakeAudioSystem final : public IAudioSystem {
public:
  FakeAudioSystem(FakeAudioSettings settings, std::shared_ptr<sys::IClock> clock)
      : settings_(std::move(settings)), clock_(std::move(clock)) {}
  bool listSources(std::vector<SourceInfo>& out, std::string& error) override;
  std::unique_ptr<ICapture> open(const SourceChoice& choice, std::string& error) override;

private:
  FakeAudioSettings settings_;
  std::shared_ptr<sys::IClock> clock_;
};

}  // namespace lumora::platform::audio
