// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fake_audio.h"

#include <algorithm>
#include <cmath>

namespace lumora::platform::audio {

namespace {

// Produces sound from elapsed clock time instead of a device. FakeAudioSystem::open checks the
// requested source against the settings, then gives a FakeCapture its own copy of them and the
// shared clock. Each read compares the frames due since opening with those already delivered and
// appends the difference.
class FakeCapture final : public ICapture {
public:
  FakeCapture(const FakeAudioSettings& s, std::shared_ptr<sys::IClock> clock)
      : settings_(s), clock_(std::move(clock)), openedMs_(clock_->nowMs()) {}
  PcmFormat format() const override { return settings_.format; }
  ReadStatus read(std::vector<std::int16_t>& out, std::uint32_t timeoutMs, std::int64_t& latencyUs) override {
    latencyUs = 0;
    const std::uint32_t start = clock_->nowMs();
    for (;;) {
      // The cast to signed 32 bits keeps the difference right when the millisecond counter wraps
      // after opening.
      const std::int64_t elapsed = static_cast<std::int32_t>(clock_->nowMs() - openedMs_);
      if (settings_.endAtMs >= 0 && elapsed >= settings_.endAtMs) return ReadStatus::Ended;
      // What the source has captured by now, counted on its own clock.
      const std::int64_t due = static_cast<std::int64_t>(
          std::floor(static_cast<double>(elapsed - settings_.latencyMs) * settings_.format.rate * settings_.drift / 1000.0));
      // At 48000 Hz, drift 1 and 20 ms latency, 100 ms after opening makes 3840 frames due. In the
      // first 20 ms nothing is due. Comparing running totals keeps rounding errors from adding up
      // over many reads.
      if (due > produced_) {
        out.insert(out.end(), static_cast<std::size_t>(due - produced_) * settings_.format.channels, settings_.sampleValue);
        produced_ = due;
        latencyUs = std::int64_t{settings_.latencyMs} * 1000;
        return ReadStatus::Data;
      }
      if (clock_->nowMs() - start >= timeoutMs) return ReadStatus::Idle;
      // A zero timeout does not get this far, as the check above has already returned Idle.
      clock_->sleepMs(std::min<std::uint32_t>(5, timeoutMs));
    }
  }
  std::string endReason() const override { return "the sound source went away"; }

private:
  FakeAudioSettings settings_;
  std::shared_ptr<sys::IClock> clock_;
  std::uint32_t openedMs_;
  std::int64_t produced_ = 0;
};

}  // namespace

bool FakeAudioSystem::listSources(std::vector<SourceInfo>& out, std::string& error) {
  if (!settings_.serverUp) {
    error = "Connection refused";
    return false;
  }
  out = settings_.sources;
  return true;
}

std::unique_ptr<ICapture> FakeAudioSystem::open(const SourceChoice& choice, std::string& error) {
  if (!settings_.serverUp) {
    error = "Connection refused";
    return nullptr;
  }
  if (choice.kind == SourceKind::None) {
    error = "no source chosen";
    return nullptr;
  }
  // Only a named source is looked up; the settings' format applies whichever source is opened.
  if (choice.kind == SourceKind::Named) {
    const bool known = std::any_of(settings_.sources.begin(), settings_.sources.end(),
                                   [&](const SourceInfo& s) { return s.name == choice.name; });
    if (!known) {
      error = "no source named " + choice.name;
      return nullptr;
    }
  }
  return std::make_unique<FakeCapture>(settings_, clock_);
}

}  // namespace lumora::platform::audio
