// Keeping the sound on the video's clock: where the first sample goes, how
// the sound card's drift is taken out, and how much silence keeps the sound
// as long as the video. Plain computations, no I/O.
//
// Times are milliseconds after the video's frame 0 on the clock the frame
// loop uses; positions are sample frames of the sound file.
#pragma once

#include <cstdint>

namespace lumora::capture {

struct SoundSyncTuning {
  double deadbandMs = 5.0;        // a smoothed offset within this is left alone
  double jumpMs = 150.0;          // an offset beyond this is mended at once (a stall, a lost stretch)
  double maxSlewPerChunk = 0.01;  // at most this part of a chunk is dropped or repeated for drift
  double smoothing = 0.05;        // weight of a new offset measurement
};

struct SoundSyncState {
  bool started = false;
  std::int64_t written = 0;  // sample frames in the file so far
  double offsetFrames = 0;   // smoothed: how far the file runs ahead (+) of the clock
};

// What happens to one chunk of captured sound.
struct SoundChunkPlan {
  std::int64_t silenceBefore = 0;  // frames of silence written before the chunk
  std::int64_t repeatFirst = 0;    // copies of the chunk's first frame written before it
  std::int64_t dropFront = 0;      // frames at the chunk's start that are not written
  std::int64_t kept(std::int64_t frames) const { return frames - dropFront; }
  std::int64_t added(std::int64_t frames) const { return silenceBefore + repeatFirst + kept(frames); }
};

// Sample frames in `ms` milliseconds at `rate`, rounded to the nearest.
std::int64_t FramesForMs(double ms, std::uint32_t rate);

// When the newest sample of a chunk was captured, in milliseconds after
// frame 0: the chunk was read at `nowMs` and its newest sample was
// `latencyUs` old then.
double ChunkEndMs(std::uint32_t nowMs, std::uint32_t originMs, std::int64_t latencyUs);

// Plans a chunk of `frames` sample frames whose newest sample was captured
// `endMs` after frame 0, and advances the state by what the plan writes.
// The first chunk places the sound so that its sample at time 0 is the
// file's first (earlier samples dropped, a late start preceded by silence);
// later chunks drop or repeat a few frames so that the file's position
// follows the clock.
SoundChunkPlan PlanSoundChunk(SoundSyncState& state, std::int64_t frames, double endMs, std::uint32_t rate,
                              const SoundSyncTuning& tuning = {});

// Silence to add so that a file of `written` frames lasts `ms` milliseconds
// (0 when it is that long already).
std::int64_t SoundPaddingFor(std::int64_t written, double ms, std::uint32_t rate);

}  // namespace lumora::capture

namespace lumora::capture {

// Sound can go with the picture only when the picture plays in real time:
// one frame every `intervalMs` played at `playbackRate` frames a second.
constexpr bool SoundFitsTiming(std::int32_t intervalMs, std::int32_t playbackRate) {
  return static_cast<std::int64_t>(intervalMs) * playbackRate == 1000;
}

}  // namespace lumora::capture
