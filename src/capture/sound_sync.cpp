#include "capture/sound_sync.h"

#include <algorithm>
#include <cmath>

namespace lumora::capture {

std::int64_t FramesForMs(double ms, std::uint32_t rate) {
  return static_cast<std::int64_t>(std::llround(ms * rate / 1000.0));
}

double ChunkEndMs(std::uint32_t nowMs, std::uint32_t originMs, std::int64_t latencyUs) {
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
      plan.dropFront = frames;  // all of it before frame 0
      return plan;
    }
    const std::int64_t start = targetEnd - frames;
    if (start < 0) plan.dropFront = -start;
    else plan.silenceBefore = start;
    state.started = true;
    state.offsetFrames = 0;
    state.written += plan.added(frames);
    return plan;
  }

  const double error = static_cast<double>(state.written + frames - targetEnd);
  const double jump = static_cast<double>(FramesForMs(tuning.jumpMs, rate));
  if (std::abs(error) > jump) {
    // A stall or a lost stretch: mended at once.
    if (error > 0) plan.dropFront = std::min<std::int64_t>(frames, std::llround(error));
    else plan.silenceBefore = std::llround(-error);
    state.offsetFrames = 0;
  } else {
    state.offsetFrames += tuning.smoothing * (error - state.offsetFrames);
    const double deadband = static_cast<double>(FramesForMs(tuning.deadbandMs, rate));
    if (std::abs(state.offsetFrames) > deadband) {
      const double slew = std::max(1.0, std::floor(tuning.maxSlewPerChunk * static_cast<double>(frames)));
      const auto step = static_cast<std::int64_t>(std::min(std::abs(state.offsetFrames) - deadband / 2, slew));
      if (step > 0) {
        if (state.offsetFrames > 0) {
          plan.dropFront = std::min(step, frames - 1);
          state.offsetFrames -= static_cast<double>(plan.dropFront);
        } else {
          plan.repeatFirst = step;
          state.offsetFrames += static_cast<double>(step);
        }
      }
    }
  }
  state.written += plan.added(frames);
  return plan;
}

std::int64_t SoundPaddingFor(std::int64_t written, double ms, std::uint32_t rate) {
  return std::max<std::int64_t>(0, FramesForMs(ms, rate) - written);
}

}  // namespace lumora::capture
