// SPDX-License-Identifier: GPL-3.0-or-later
// The time line of a recording that the frames and the sound share: media
// time is the clock's time since the recording began, less the time spent
// outside recording (paused), so that a gap is cut from both at once.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace lumora::capture {

// A stretch of clock time that was not recorded, in milliseconds after the
// clock time of media time 0; `toMs` is infinite while it lasts.
struct ClockSpan {
  double fromMs = 0;
  double toMs = std::numeric_limits<double>::infinity();
};

class MediaTimeline {
public:
  // Recording thread: the recording begins at `clockMs` (media time 0).
  void start(std::uint32_t clockMs) {
    std::lock_guard<std::mutex> g(m_);
    originMs_ = clockMs;
    cutMs_ = 0;
    paused_ = false;
    cuts_.clear();
  }
  // Recording thread: from `clockMs` on, time is not recorded...
  void pause(std::uint32_t clockMs) {
    std::lock_guard<std::mutex> g(m_);
    if (paused_) return;
    paused_ = true;
    pausedAtMs_ = clockMs;
    cuts_.push_back(ClockSpan{static_cast<double>(static_cast<std::int32_t>(clockMs - originMs_))});
  }
  // ... until `clockMs`, when recording goes on where it stopped.
  void resume(std::uint32_t clockMs) {
    std::lock_guard<std::mutex> g(m_);
    if (!paused_) return;
    paused_ = false;
    cutMs_ += static_cast<std::uint32_t>(clockMs - pausedAtMs_);
    cuts_.back().toMs = static_cast<double>(static_cast<std::int32_t>(clockMs - originMs_));
  }
  // Any thread: the media time at clock time `clockMs`, in milliseconds;
  // it stands still while paused. The clock wraps every 49 days: the
  // differences are taken in its own unsigned arithmetic.
  std::uint32_t mediaMs(std::uint32_t clockMs) const {
    std::lock_guard<std::mutex> g(m_);
    return mediaMsLocked(clockMs);
  }
  // Any thread: what a clock that stood still while paused reads at clock
  // time `clockMs`: the clock itself before the start and without pauses.
  std::uint32_t clockLessCuts(std::uint32_t clockMs) const {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<std::uint32_t>(originMs_ + mediaMsLocked(clockMs));
  }
  // Any thread: every pause of the recording so far, and the clock time
  // they are counted from (that of media time 0).
  std::vector<ClockSpan> cuts(std::uint32_t& originMs) const {
    std::lock_guard<std::mutex> g(m_);
    originMs = originMs_;
    return cuts_;
  }
  // Any thread: the clock time media time 0 was taken at.
  std::uint32_t originMs() const {
    std::lock_guard<std::mutex> g(m_);
    return originMs_;
  }
  bool paused() const {
    std::lock_guard<std::mutex> g(m_);
    return paused_;
  }

private:
  std::uint32_t mediaMsLocked(std::uint32_t clockMs) const {
    const std::uint32_t until = paused_ ? pausedAtMs_ : clockMs;
    return static_cast<std::uint32_t>(until - originMs_ - cutMs_);
  }

  mutable std::mutex m_;  // guards everything below
  std::uint32_t originMs_ = 0;
  std::uint32_t cutMs_ = 0;  // time spent paused so far
  std::uint32_t pausedAtMs_ = 0;
  bool paused_ = false;
  std::vector<ClockSpan> cuts_;  // every pause, the last one open while paused
};

}  // namespace lumora::capture
