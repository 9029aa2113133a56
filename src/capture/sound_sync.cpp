// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/sound_sync.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumora::capture {

// Turns capture times into sample-frame positions, so that sound lands where the video's clock
// says. A chunk's end time, found by ChunkEndMs or CaptureTimeline::chunkEnd, goes to
// PlanSoundChunk, which answers with silence, repeats or drops. SoundSyncState and CaptureTimeline
// carry totals from chunk to chunk, so chunks must arrive in capture order. RecordedRuns and
// MediaTimeAt work from one list of pauses, the first on samples and the second on times.
std::int64_t FramesForMs(double ms, std::uint32_t rate) {
  return static_cast<std::int64_t>(std::llround(ms * rate / 1000.0));
}

double ChunkEndMs(std::uint32_t nowMs, std::uint32_t originMs, std::int64_t latencyUs) {
  // Unsigned subtraction survives the wrap: now 5 and origin 4294967290 give 11. A read before the
  // origin comes out negative.
  const auto sinceOrigin = static_cast<std::int32_t>(nowMs - originMs);  // the clock wraps
  return static_cast<double>(sinceOrigin) - static_cast<double>(latencyUs) / 1000.0;
}

SoundChunkPlan PlanSoundChunk(SoundSyncState& state, std::int64_t frames, double endMs, std::uint32_t rate,
                              const SoundSyncTuning& tuning) {
  SoundChunkPlan plan;
  if (frames <= 0) return plan;
  const std::int64_t targetEnd = FramesForMs(endMs, rate);
  if (!state.started) {
    if (targetEnd <= 0) {
      // `started` stays false, so the next chunk is again tried as the first.
      plan.dropFront = frames;  // all of it before frame 0
      return plan;
    }
    // At 48000 Hz, 480 frames ending at 4 ms give 192 - 480 = -288: 288 are dropped. Ending at 30
    // ms, they follow 960 frames of silence.
    const std::int64_t start = targetEnd - frames;
    if (start < 0) plan.dropFront = -start;
    else plan.silenceBefore = start;
    state.started = true;
    state.written += plan.added(frames);
    return plan;
  }

  // Corrections already decided count as done.
  const double error =
      static_cast<double>(state.written + frames - targetEnd - state.dropLeft) - state.slewLeft;
  state.windowMax = state.windowFrames == 0 ? error : std::max(state.windowMax, error);
  state.windowFrames += frames;
  if (state.windowFrames >= FramesForMs(tuning.windowMs, rate)) {
    const double offset = state.windowMax;
    state.windowFrames = 0;
    const double jump = static_cast<double>(FramesForMs(tuning.jumpMs, rate));
    const double deadband = static_cast<double>(FramesForMs(tuning.deadbandMs, rate));
    if (std::abs(offset) > jump) {
      // A stall or a lost stretch: mended at once.
      if (offset > 0) state.dropLeft = std::llround(offset);
      else plan.silenceBefore = std::llround(-offset);
      state.slewLeft = 0;
    } else if (std::abs(offset) > deadband) {
      // Aims for half the deadband, not zero: at 48000 Hz an offset of 480 frames with a deadband
      // of 240 slews 360 and leaves 120.
      state.slewLeft = offset > 0 ? offset - deadband / 2 : offset + deadband / 2;
    } else {
      state.slewLeft = 0;
    }
  }
  // A large drop spans chunks: 2400 frames swallow five whole chunks of 480. Slewing waits until
  // it is done.
  if (state.dropLeft > 0) {
    plan.dropFront = std::min(frames, state.dropLeft);
    state.dropLeft -= plan.dropFront;
  } else if (plan.silenceBefore == 0 && std::abs(state.slewLeft) >= 1) {
    // A chunk of 480 allows 4 frames; one under 100 still allows 1, or small chunks would never
    // correct drift.
    const double slew = std::max(1.0, std::floor(tuning.maxSlewPerChunk * static_cast<double>(frames)));
    const auto step = static_cast<std::int64_t>(std::min(std::abs(state.slewLeft), slew));
    if (state.slewLeft > 0) {
      plan.dropFront = std::min(step, frames - 1);
      state.slewLeft -= static_cast<double>(plan.dropFront);
    } else {
      plan.repeatFirst = step;
      state.slewLeft += static_cast<double>(step);
    }
  }
  // Counts the plan as written, so the caller must carry it out exactly or later offsets are
  // wrong.
  state.written += plan.added(frames);
  return plan;
}

double CaptureTimeline::chunkEnd(double readMs, std::int64_t latencyUs, std::int64_t frames) {
  frames_ += std::max<std::int64_t>(0, frames);
  const double framesMs = static_cast<double>(frames_) * 1000.0 / rate_;
  const double start = readMs - static_cast<double>(latencyUs) / 1000.0 - framesMs;
  // Slices of a sixteenth of the window, each keeping its earliest start.
  const double slice = windowMs_ / 16;
  // The entry keeps its first read's time, so steady small reads cannot stretch a slice forever.
  if (count_ > 0 && readMs - entries_[count_ - 1].readMs < slice) {
    entries_[count_ - 1].startMs = std::min(entries_[count_ - 1].startMs, start);
  } else {
    if (count_ == 64) {
      // Entries lie at least a slice apart, so with 64 held the oldest is far outside the window.
      for (int i = 1; i < count_; ++i) entries_[i - 1] = entries_[i];
      --count_;
    }
    entries_[count_++] = Start{readMs, start};
  }
  double earliest = start;
  for (int i = 0; i < count_; ++i) {
    if (readMs - entries_[i].readMs <= windowMs_) earliest = std::min(earliest, entries_[i].startMs);
  }
  // With 10 ms chunks read at 10 and 35 ms, no latency, the starts are 0 and 15; the second chunk
  // ends at 20, not 35.
  return earliest + framesMs;
}

std::vector<FrameRun> RecordedRuns(std::int64_t frames, double endMs, std::uint32_t rate,
                                   const std::vector<ClockSpan>& pauses) {
  std::vector<FrameRun> runs;
  if (frames <= 0) return runs;
  // Frame i was captured at endMs - (frames - 1 - i) / rate: the first
  // frame at or after a time t is the one at ceil(frames - 1 - (endMs - t) * rate).
  const double perMs = rate / 1000.0;
  auto firstAtOrAfter = [&](double t) {
    if (t == std::numeric_limits<double>::infinity()) return frames;
    const double i = std::ceil(static_cast<double>(frames - 1) - (endMs - t) * perMs);
    return static_cast<std::int64_t>(std::clamp(i, 0.0, static_cast<double>(frames)));
  };
  std::int64_t from = 0;
  for (const ClockSpan& p : pauses) {
    // Pauses must come in time order. A frame at `fromMs` is cut, one at `toMs` kept: 480 frames
    // at 48000 Hz ending at 10 ms, paused from 2 to 5, leave runs {0, 95} and {239, 241}.
    const std::int64_t cutFrom = std::max(from, firstAtOrAfter(p.fromMs));
    const std::int64_t cutTo = std::max(cutFrom, firstAtOrAfter(p.toMs));
    if (cutFrom > from) runs.push_back(FrameRun{from, cutFrom - from});
    from = std::max(from, cutTo);
  }
  if (from < frames) runs.push_back(FrameRun{from, frames - from});
  return runs;
}

double MediaTimeAt(double ms, const std::vector<ClockSpan>& pauses) {
  double cut = 0;
  for (const ClockSpan& p : pauses) {
    // Inside a pause media time stands at its start: with a pause from 2 to 5, 4 gives 2 and 10
    // gives 7.
    if (ms > p.fromMs) cut += std::min(ms, p.toMs) - p.fromMs;
  }
  return ms - cut;
}

std::int64_t SoundPaddingFor(std::int64_t written, double ms, std::uint32_t rate) {
  return std::max<std::int64_t>(0, FramesForMs(ms, rate) - written);
}

}  // namespace lumora::capture
