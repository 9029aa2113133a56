// SPDX-License-Identifier: GPL-3.0-or-later
// The frame loop of a session: the recording thread grabs at the interval
// and hands every due frame to the pipeline, whose encoder thread writes it.
#include <algorithm>

#include "capture/camera.h"
#include "capture/computations.h"
#include "capture/frame_pipeline.h"
#include "capture/recording_session.h"

namespace lumora::capture {

namespace {

constexpr const char* kWrite = "Ошибка записи данных AVI в поток.";

// What the grab stage remembers between passes (recording thread only).
struct LoopState {
  std::int32_t lastIndex = 0;      // index of the last frame handed on
  std::int32_t nextIndex = 0;      // first position not yet accounted for
  bool anyHanded = false;          // index 0 is taken once only
  std::uint32_t lastUpdateTime = 0;
};

// Brings the time line to the session's state at `clockMs`: true while the
// session is paused.
bool followPause(const SessionStateCell& state, MediaTimeline& timeline, std::uint32_t clockMs) {
  const bool paused = state.paused();
  if (paused && !timeline.paused()) timeline.pause(clockMs);
  if (!paused && timeline.paused()) timeline.resume(clockMs);
  return paused;
}

}  // namespace

// The display went away: the session ends as Shift+Esc ends it, keeping
// what was recorded. Nothing more can be grabbed, but nothing needs the
// display to save.
void RecordingSession::endForLostDisplay() {
  cam_.displayLost_ = true;
  cam_.FState.requestStop(TStopMode::Keep);
}

// The sound starts with the frame loop, on its time line...
void RecordingSession::startBesideFrames() {
  cam_.startSound();
  cam_.Session->FStartTime = cam_.services_.clock->nowMs();
  cam_.Session->FTimeline.start(cam_.Session->FStartTime);
  cam_.setSoundOrigin(cam_.Session->FTimeline.originMs());
}

// ... and stops where the loop ends, before the queued frames are written:
// it is cut to the video's end, not to the end of the writing.
void RecordingSession::stopBesideFrames() { cam_.finishSound(cam_.services_.clock->nowMs()); }

// Frames whose rows go top first can lie in memory the screen writes them
// into; bottom-up rows always take a conversion, which plain memory serves.
platform::RowOrder RecordingSession::chooseRowOrder() const {
  const platform::IScreen* screen = cam_.services_.screen.get();
  return cam_.FScreenBitCount == 32 && screen != nullptr && screen->copiesInPlace() ? platform::RowOrder::TopDown
                                                                                    : platform::RowOrder::BottomUp;
}

BlockMemory RecordingSession::blockMemory() const {
  if (rowOrder_ != platform::RowOrder::TopDown) return {};
  return [screen = cam_.services_.screen](std::size_t bytes) { return screen->makeMemory(bytes); };
}

vfw::HRESULT RecordingSession::recordFrames() {
  TScreenCamera& c = cam_;
  TSessionRecord& rec = *c.Session;  // this session's, for as long as it runs
  sys::IClock& clock = *c.services_.clock;
  platform::IScreen* screen = c.services_.screen.get();
  const std::uint32_t bitCount = static_cast<std::uint32_t>(c.FScreenBitCount);
  const std::size_t frameBytes = static_cast<std::size_t>(PackedDibBytes(frameWidth_, frameHeight_, bitCount));
  const std::size_t pixelOffset = 40 + (bitCount <= 8 ? (std::size_t{4} << bitCount) : 0);
  const auto imageBytes = static_cast<std::int32_t>(frameBytes - pixelOffset);
  IRecordingOutput* output = output_.get();

  // Counters, before the encoder exists.
  rec.FFramesWritten = 0;
  rec.FFramesGrabbed = 0;
  rec.FFramesDroppedLate = 0;
  rec.FFramesDroppedFull = 0;
  rec.FLastFrameGap = 0;
  std::uint32_t lastWriteTime = 0;  // encoder thread only, once it runs

  // The pool's blocks go on past the image: the compressor reads the rows
  // in place (an uncompressed stream writes the image only).
  const auto readableBytes = static_cast<std::int32_t>(imageBytes + vfw::kFrameReadAheadBytes);
  FramePipeline pipeline(
      frameBytes, QueueFramesFor(frameBytes),
      [output, pixelOffset, readableBytes](std::int32_t index, const std::uint8_t* frame) {
        return output->writeFrame(index, frame + pixelOffset, readableBytes);
      },
      [&rec, &lastWriteTime](std::int32_t, std::uint32_t capturedMs) {
        ++rec.FFramesWritten;
        rec.FLastFrameGap = static_cast<double>(capturedMs - lastWriteTime);
        lastWriteTime = capturedMs;
      },
      pixelOffset, blockMemory());

  // The blocks the first frames need are made before the clock starts:
  // made on the way, each would make its pass late by tens of milliseconds.
  pipeline.prepareBuffers(kBuffersBeforeStart);

  LoopState st;
  startBesideFrames();  // starts the time line
  if (c.FOnRecordStart) c.FOnRecordStart(&c);
  c.startClockTimer();

  auto goingOn = [&] { return c.FState.recording() && !pipeline.failed(); };
  while (goingOn()) {
    // A pause takes effect here, where the time line is cut for the frames
    // and the sound at once; while it lasts nothing is grabbed, and the
    // frame indices go on from where they stopped.
    if (followPause(c.FState, rec.FTimeline, clock.nowMs())) {
      clock.sleepMs(static_cast<std::uint32_t>(SliceMsFor(c.Settings.FRecordInterval)));
      continue;
    }
    const std::uint32_t passStart = clock.nowMs();
    const std::uint32_t Now = rec.FTimeline.mediaMs(passStart);
    if (c.FFollowMouse && screen != nullptr) {
      int x = 0, y = 0;
      if (screen->cursorPos(x, y)) {
        c.FLeft = x - frameWidth_ / 2;
        c.FTop = y - frameHeight_ / 2;
      }
    }
    // The encoder follows the recording thread's priority, set at the grab.
    if (int level = 0; PlatformPriorityFor(c.Settings.FThreadPriority, level)) pipeline.followPriority(level);
    const std::int32_t interval = c.Settings.FRecordInterval;
    const std::int32_t current = FrameIndexFor(Now, interval);
    // A frame is written only where its index moved on; index 0 once.
    const bool due = (current == 0 && !st.anyHanded) || current > st.lastIndex;
    // A due frame the queue has no room for is dropped without grabbing
    // it: the copy would cost the screen and this thread for nothing, and
    // a compressor that cannot keep up gets that time instead.
    const bool noRoom = due && pipeline.full();
    PooledFrame frame = noRoom ? PooledFrame() : pipeline.takeBuffer();
    const bool grabbed = frame && c.GrabFrameInto(frame.data(), frameBytes, c.FLeft, c.FTop, frameWidth_, frameHeight_,
                                                  c.Settings.FColorFilter, rowOrder_, frame.memory());
    if (!grabbed && !noRoom && screen != nullptr && screen->connectionLost()) {
      endForLostDisplay();
      break;
    }
    if (grabbed) ++rec.FFramesGrabbed;
    rec.FCurrentFrame = current;
    if ((grabbed || noRoom) && due) {
      rec.FFramesDroppedLate += SkippedPositions(current, st.nextIndex);
      st.nextIndex = current + 1;
      st.lastIndex = current;
      st.anyHanded = true;
      if (noRoom) {
        pipeline.dropForFullQueue();
        rec.FFramesDroppedFull = pipeline.droppedFull();
      } else if (pipeline.hand(std::move(frame), current, Now) == Handed::QueueFull) {
        rec.FFramesDroppedFull = pipeline.droppedFull();
      }
    }
    frame.reset();

    if (Now > st.lastUpdateTime + 250) {
      st.lastUpdateTime = Now;
      if (c.FOnUpdate) c.FOnUpdate(&c);
    }

    // Pacing, in slices so that a stop is seen quickly. Each slice ends at
    // a deadline counted from the end of the work, so the small overshoot
    // of every sleep does not pile up into a pass longer than the interval.
    // The work is counted from the time of this pass's position rather than
    // from its start: a pass the scheduler woke late sleeps that much less,
    // so the lateness does not carry into every pass after it until one of
    // them skips a position, and a pass that came half an interval late
    // brings the next back onto the positions' times instead of leaving
    // every pass after it half way between two, where every other one
    // would round to the position before.
    const std::uint32_t workEnd = clock.nowMs();
    const std::int32_t position = std::max(current, st.lastIndex);
    // The time line is not cut within a pass: the pass's media time moved
    // on by the work.
    const std::int64_t Work = std::int64_t{Now} + (workEnd - passStart) - std::int64_t{position} * interval;
    const PacingPlan plan = PacingFor(interval, Work);
    std::uint32_t deadline = workEnd;
    for (std::int32_t i = 0; i < plan.slices; ++i) {
      deadline += static_cast<std::uint32_t>(plan.sliceMs);
      clock.sleepUntilMs(deadline);
      if (!goingOn() || c.FState.paused()) break;
    }
    if (goingOn() && !c.FState.paused() && plan.remainderMs > 0) {
      clock.sleepUntilMs(deadline + static_cast<std::uint32_t>(plan.remainderMs));
    }
    c.RestoreAfterCopy = c.Settings.FRestoreAfter.load();
  }

  // How the loop was ended is read here once and decides the rest of the
  // session. Every stop writes the queued frames first: a take thrown away
  // by Esc can still be brought back whole.
  const TStopMode stop = c.FState.decision();
  c.sessionStop_ = stop;
  stopBesideFrames();
  pipeline.finish(Finish::Drain);
  rec.FFramesDroppedFull = pipeline.droppedFull();
  const vfw::HRESULT result = pipeline.result();
  if (result != vfw::AVIERR_OK) {
    c.raiseError(kWrite);
    writeFailed_ = true;
  }
  if (c.FOnRecordStop) c.FOnRecordStop(&c);
  return result;
}

}  // namespace lumora::capture
