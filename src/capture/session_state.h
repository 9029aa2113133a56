// SPDX-License-Identifier: GPL-3.0-or-later
// The state of the camera's session: one value, changed by whoever owns the
// transition and read once wherever something is decided from it.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumora::capture {

// How a session was told to end (the values the stop mode has always had).
enum class TStopMode : std::uint8_t {
  None = 0,     // not told to end (yet)
  Keep = 1,     // Shift+Esc, the stop button, the duration limit, a signal, a lost display
  Discard = 2,  // Esc
};

enum class SessionState : std::uint8_t {
  Idle,             // no session records (also a session that gave up)
  Recording,        // the frame loop runs
  Paused,           // the frame loop runs and takes nothing
  StoppingKeep,     // told to end and keep the video: the decision stands
  StoppingDiscard,  // told to end and throw the video away: the decision stands
  Saving,           // the kept video is being saved
};

// What a request to pause or to go on came to.
enum class PauseAnswer : std::uint8_t {
  Done,          // the recording paused (or went on)
  AlreadyThere,  // it was paused (or recording) already
  NotRecording,  // no recording runs, or it is ending
};

// Transitions:
//   Idle -> Recording                  start (main thread, before the thread runs)
//   Recording <-> Paused               setPaused (main thread: the pause button,
//                                      the Pause key, another process)
//   Recording|Paused -> Stopping*      requestStop (main thread: keys, button,
//                                      clock, signals; recording thread: a lost
//                                      display); the first request decides
//   Recording|Paused -> Idle           giveUp (recording thread: a refusal or
//                                      an error before or after the frames)
//   StoppingKeep -> Saving             beginSaving (recording thread)
//   any -> Idle                        end (main thread, once the thread ended)
// Every member is safe from any thread.
class SessionStateCell {
public:
  SessionState load() const { return state_.load(); }
  // The frame loop goes on (recording or paused).
  bool recording() const { return isRecording(load()); }

  void begin() {
    lastStop_.store(TStopMode::None);
    state_.store(SessionState::Recording);
  }
  // Ends a running recording as `how` says. True when this request decided;
  // false when the session was not recording or had been told already.
  bool requestStop(TStopMode how) {
    if (how == TStopMode::None) return false;
    const SessionState to = how == TStopMode::Keep ? SessionState::StoppingKeep : SessionState::StoppingDiscard;
    SessionState s = state_.load();
    while (isRecording(s)) {
      if (state_.compare_exchange_weak(s, to)) {
        lastStop_.store(how);
        return true;
      }
    }
    return false;
  }
  // Pauses (`paused`) or goes on (not `paused`). Only a recording that
  // runs can pause: once told to end, the decision stands.
  PauseAnswer setPaused(bool paused) {
    const SessionState from = paused ? SessionState::Recording : SessionState::Paused;
    const SessionState to = paused ? SessionState::Paused : SessionState::Recording;
    SessionState s = state_.load();
    for (;;) {
      if (s == to) return PauseAnswer::AlreadyThere;
      if (s != from) return PauseAnswer::NotRecording;
      if (state_.compare_exchange_weak(s, to)) return PauseAnswer::Done;
    }
  }
  bool paused() const { return load() == SessionState::Paused; }
  // The session stops without having been told to (a refusal, an error).
  void giveUp() {
    SessionState s = state_.load();
    while (isRecording(s) && !state_.compare_exchange_weak(s, SessionState::Idle)) {
    }
  }
  // The stop decided for the running session: None while it still records
  // (the loop ended on its own: a failed write).
  TStopMode decision() const {
    switch (load()) {
      case SessionState::StoppingKeep:
      case SessionState::Saving: return TStopMode::Keep;
      case SessionState::StoppingDiscard: return TStopMode::Discard;
      default: return TStopMode::None;
    }
  }
  void beginSaving() {
    SessionState s = SessionState::StoppingKeep;
    state_.compare_exchange_strong(s, SessionState::Saving);
  }
  void end() { state_.store(SessionState::Idle); }

  // How the last session was told to end; None before any was.
  TStopMode lastStop() const { return lastStop_.load(); }
  // Forgets the last stop (a new session on the caller's own thread).
  void resetLastStop() { lastStop_.store(TStopMode::None); }

private:
  static bool isRecording(SessionState s) { return s == SessionState::Recording || s == SessionState::Paused; }
  std::atomic<SessionState> state_{SessionState::Idle};
  std::atomic<TStopMode> lastStop_{TStopMode::None};
};

}  // namespace lumora::capture
