// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping the sound on the video's clock: where the first sample goes, how
// the sound card's drift is taken out, and how much silence keeps the sound
// as long as the video. Plain computations, no I/O.
//
// Times are milliseconds after the video's frame 0 on the clock the frame
// loop uses; positions are sample frames of the sound file.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/media_timeline.h"

namespace lumora::capture {

// The offset between the file and the clock is measured on every chunk, but
// a chunk read late (the sound thread woke up late) looks as if the file
// were behind. The best measurement of a window is therefore its largest
// (least behind) one; it is acted upon at the window's end.
struct SoundSyncTuning {
  double windowMs = 500.0;        // sound between two decisions
  double deadbandMs = 5.0;        // an offset within this is left alone
  double jumpMs = 40.0;           // an offset beyond this is mended at once (a stall, a lost stretch)
  double maxSlewPerChunk = 0.01;  // at most this part of a chunk is dropped or repeated for drift
};

struct SoundSyncState {
  bool started = false;
  std::int64_t written = 0;      // sample frames in the file so far
  double windowMax = 0;          // the largest offset of the current window, frames ahead (+) of the clock
  std::int64_t windowFrames = 0; // sound in the current window
  double slewLeft = 0;           // frames still to drop (+) or repeat (-) a little at a time
  std::int64_t dropLeft = 0;     // frames still to drop at once (the file ran far ahead)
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

// When each chunk of a capture was recorded, from when it was read. A read
// can come late (the server or this thread was kept waiting) but never
// early, so the sound's start time is the earliest that any recent read
// allows: that start plus the frames before the chunk's end gives its end.
// Recent means within `windowMs`, so that the sound card's drift is
// followed.
class CaptureTimeline {
public:
  explicit CaptureTimeline(std::uint32_t rate, double windowMs = 5000.0) : rate_(rate), windowMs_(windowMs) {}
  // A chunk of `frames` frames read at `readMs` (after frame 0) whose
  // newest sample was `latencyUs` old then: its end in ms after frame 0.
  double chunkEnd(double readMs, std::int64_t latencyUs, std::int64_t frames);

private:
  struct Start {
    double readMs;
    double startMs;
  };
  std::uint32_t rate_;
  double windowMs_;
  std::int64_t frames_ = 0;
  Start entries_[64]{};  // the earliest start of each of the last windows' slices
  int count_ = 0;
};

// Plans a chunk of `frames` sample frames whose newest sample was captured
// `endMs` after frame 0, and advances the state by what the plan writes.
// The first chunk places the sound so that its sample at time 0 is the
// file's first (earlier samples dropped, a late start preceded by silence);
// later chunks drop or repeat a few frames so that the file's position
// follows the clock.
SoundChunkPlan PlanSoundChunk(SoundSyncState& state, std::int64_t frames, double endMs, std::uint32_t rate,
                              const SoundSyncTuning& tuning = {});

// The pause cut for sound: a pause takes out of the file what was captured
// while it lasted, sample by sample, so that the sound goes on where it
// stopped exactly as the picture does. Times here are clock milliseconds
// after media time 0, the pauses included (see MediaTimeline::cuts).

// A run of a chunk's sample frames.
struct FrameRun {
  std::int64_t first = 0;
  std::int64_t count = 0;
  bool operator==(const FrameRun&) const = default;
};

// The runs of a chunk of `frames` frames, its newest captured at `endMs`,
// that were captured while recording (none when all of it fell in pauses).
std::vector<FrameRun> RecordedRuns(std::int64_t frames, double endMs, std::uint32_t rate,
                                   const std::vector<ClockSpan>& pauses);

// Media time at clock time `ms`: `ms` less the paused time before it.
double MediaTimeAt(double ms, const std::vector<ClockSpan>& pauses);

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
