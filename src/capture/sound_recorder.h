// SPDX-License-Identifier: GPL-3.0-or-later
// The sound of a session: a thread of its own that captures the chosen
// source into the temporary WAV file, placed and kept on the video's clock.
// Nothing here waits for the frame loop or makes it wait, and nothing that
// goes wrong on the sound thread ends more than the sound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/audio/audio.h"
#include "platform/audio/wav_writer.h"
#include "platform/system/system.h"

namespace lumora::capture {

class FileTrack;
class Mix;

class SoundRecorder {
public:
  using Notice = std::function<void(const std::string& text)>;

  struct Result {
    bool recorded = false;        // the file holds the session's sound
    std::int64_t frames = 0;      // sample frames in the file
    std::int64_t silenceFrames = 0;  // of them, silence put in for sound that did not come
    std::string notice;           // what the user should learn at the end, or empty
    // The sound the file lacks and why, for the end of the recording; empty
    // when it holds all of it.
    std::string missing;
  };

  SoundRecorder() = default;
  ~SoundRecorder();  // stops a running capture (its file stays as it is)
  SoundRecorder(const SoundRecorder&) = delete;
  SoundRecorder& operator=(const SoundRecorder&) = delete;

  // Recording thread. Starts the sound thread, which connects to the server,
  // opens the source and writes `wavPath`. When no sound can be recorded,
  // `onStartFailure` is called once, from the sound thread (from this call
  // when no thread can be started), with the text for the user.
  void start(std::shared_ptr<platform::audio::IAudioSystem> system, std::shared_ptr<sys::IClock> clock,
             const platform::audio::SourceChoice& choice, const std::string& wavPath, Notice onStartFailure);
  // Recording thread: a capture was asked for and not stopped yet.
  bool started() const { return asked_; }
  // Recording thread: the video's frame 0 was taken at `originMs` of the
  // clock. Sound captured before it is dropped.
  void setOrigin(std::uint32_t originMs);
  // Recording thread: the video ended at `endMs`. The file is filled with
  // silence up to that time, closed, and the sound thread joined. When the
  // source went away or the sound thread failed on the way, the file holds
  // the sound up to then and silence after it, and `notice` says so. When
  // no sound could be recorded at all, `missing` says why.
  Result stop(std::uint32_t endMs);

  // Any thread: the peak level of the latest sound, 0..1.
  float level() const { return level_.load(std::memory_order_relaxed); }

private:
  struct Chunk;    // sound as one read returned it
  struct Writing;  // one source and where its sound goes in the file (sound thread only)

  // The sound thread's top: nothing thrown gets past it.
  void run(platform::audio::SourceChoice choice, std::string wavPath, Notice onStartFailure);
  void record(const platform::audio::SourceChoice& choice, const std::string& wavPath, const Notice& onStartFailure);
  // Opens the choice's sources (two for the microphone and the desktop,
  // mixed) and the file; none with `error` set when any fails.
  std::vector<std::unique_ptr<Writing>> openSources(const platform::audio::SourceChoice& choice,
                                                    const std::string& wavPath, platform::audio::WavWriter& file,
                                                    std::unique_ptr<Mix>& mix, std::unique_ptr<FileTrack>& single,
                                                    std::string& error);
  void captureUntilStop(std::vector<std::unique_ptr<Writing>>& sources, platform::audio::WavWriter& file,
                        std::uint32_t& lastFlushMs);
  void readOnce(Writing& w, Chunk& chunk, std::uint32_t timeoutMs);
  void catchUpToTheEnd(std::vector<std::unique_ptr<Writing>>& sources);
  void flushEvery(platform::audio::WavWriter& file, std::uint32_t& lastFlushMs);
  void silenceUntilStop(std::vector<std::unique_ptr<Writing>>& sources, platform::audio::WavWriter& file,
                        std::uint32_t& lastFlushMs);
  void writePending(Writing& w);
  void writeChunk(Writing& w, const Chunk& chunk);
  bool endWithTheVideo(std::vector<std::unique_ptr<Writing>>& sources, platform::audio::WavWriter& file);
  double secondsSinceOrigin() const;

  // Set by start() before the sound thread runs; the sound thread's.
  std::shared_ptr<platform::audio::IAudioSystem> system_;
  std::shared_ptr<sys::IClock> clock_;
  std::thread thread_;  // started and joined by the recording thread
  bool asked_ = false;  // recording thread: start() was called, stop() not yet

  // Written by the recording thread, read by the sound thread.
  std::atomic<bool> stop_{false};
  std::atomic<bool> haveOrigin_{false};
  std::atomic<std::uint32_t> originMs_{0};
  std::atomic<std::uint32_t> endMs_{0};
  // Written by the sound thread, read by any.
  std::atomic<float> level_{0.0f};
  // Written by the sound thread; read by the recording thread after the join.
  Result result_;
};

// The level of a source while nothing records it (for a meter): a thread of
// its own ("lumora-meter") connects, opens the source and reads it until the
// monitor is destroyed. The destructor waits for that thread, which may be
// inside a connection attempt for seconds: a window hands the monitor to a
// thread of its own to destroy. Whatever fails, the level just stays 0.
class SoundLevelMonitor {
public:
  SoundLevelMonitor(std::shared_ptr<platform::audio::IAudioSystem> system, platform::audio::SourceChoice choice);
  ~SoundLevelMonitor();
  SoundLevelMonitor(const SoundLevelMonitor&) = delete;
  SoundLevelMonitor& operator=(const SoundLevelMonitor&) = delete;
  float level() const { return level_.load(std::memory_order_relaxed); }  // any thread

private:
  std::atomic<bool> stop_{false};   // written by the owner, read by the thread
  std::atomic<float> level_{0.0f};  // written by the thread
  std::thread thread_;
};

// The texts the user is shown about the sound.
std::string SoundStartFailureText(const std::string& why);
// The line at the end of a recording that names the source whose sound the
// file lacks, and why.
std::string SoundNotRecordedText(const platform::audio::SourceChoice& choice, const std::string& why);
// The success message, with the line about the sound the file lacks (empty
// when it lacks none) under it.
std::string SavedSuccessText(const std::string& missingSound);
extern const char* const kSoundTimeLapseWhy;
std::string SoundLostText(double atSeconds, const std::string& why);
std::string SoundWriteFailedText();
std::string SoundMergeFailedText(const std::string& why);
extern const char* const kSoundTimeLapseText;

}  // namespace lumora::capture
