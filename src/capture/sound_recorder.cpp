// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/sound_recorder.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <system_error>
#include <vector>

#include "capture/sound_sync.h"
#include "platform/audio/wav_writer.h"
#include "platform/system/thread_name.h"

namespace lumora::capture {

namespace audio = platform::audio;

namespace {

constexpr std::uint32_t kReadTimeoutMs = 20;
constexpr std::uint32_t kFlushEveryMs = 500;
constexpr std::uint32_t kPendingLimitMs = 3000;  // sound kept while frame 0 is not taken yet

// What an exception says, as the reason the user is given.
std::string reasonOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    if (x.what() != nullptr && *x.what() != '\0') return x.what();
  } catch (...) {
  }
  return "an unexpected error";
}

}  // namespace

struct SoundRecorder::Chunk {
  std::vector<std::int16_t> samples;
  std::uint32_t readAtMs = 0;
  std::int64_t latencyUs = 0;
};

struct SoundRecorder::Writing {
  explicit Writing(const audio::PcmFormat& f) : format(f), timeline(f.rate) {}

  // The first reason counts: what fails after it follows from it.
  void lose(std::string why, double atSeconds) {
    if (!lostWhy.empty()) return;
    lostWhy = std::move(why);
    lostAtSeconds = atSeconds;
  }
  // Silence up to `ms` after frame 0.
  void padTo(double ms) {
    const std::int64_t pad = SoundPaddingFor(writer.framesWritten(), ms, format.rate);
    if (!writer.writeSilence(pad)) writeFailed = true;
    silenceFrames += pad;
  }
  // The header's sizes now and then, so that a killed program leaves a
  // playable file.
  void flushEvery(std::uint32_t nowMs) {
    if (static_cast<std::int32_t>(nowMs - lastFlushMs) < static_cast<std::int32_t>(kFlushEveryMs)) return;
    writer.flush();
    lastFlushMs = nowMs;
  }

  audio::PcmFormat format;
  audio::WavWriter writer;
  SoundSyncState sync;
  CaptureTimeline timeline;
  std::deque<Chunk> pending;         // read while frame 0 was not taken yet
  std::vector<std::int16_t> repeat;  // a chunk's first sample frame, repeated
  std::uint32_t lastFlushMs = 0;
  std::int64_t silenceFrames = 0;
  bool writeFailed = false;
  std::string lostWhy;  // why the sound ended before the video, or empty
  double lostAtSeconds = 0;
};

std::string SoundStartFailureText(const std::string& why) {
  return "Звук не записывается (" + why + "): видео записывается без звука.";
}

std::string SoundNotRecordedText(const audio::SourceChoice& choice, const std::string& why) {
  std::string source;
  switch (choice.kind) {
    case audio::SourceKind::None: break;
    case audio::SourceKind::Microphone: source = "«Микрофон»"; break;
    case audio::SourceKind::Desktop: source = "«Звук рабочего стола»"; break;
    case audio::SourceKind::Named: source = "источника «" + choice.name + "»"; break;
    case audio::SourceKind::MicAndDesktop: source = "«Микрофон и звук рабочего стола»"; break;
  }
  return "Файл без звука: звук " + source + " не записан (" + why + ").";
}

std::string SavedSuccessText(const std::string& missingSound) {
  std::string text = "Avi файл удачно создан!";
  if (!missingSound.empty()) text += "\n" + missingSound;
  return text;
}

std::string SoundLostText(double atSeconds, const std::string& why) {
  char at[32];
  std::snprintf(at, sizeof at, "%.1f", atSeconds);
  return "Звук пропал на " + std::string(at) + " с записи (" + why + "): дальше в записи тишина.";
}

std::string SoundMergeFailedText(const std::string& why) {
  return "Звук не удалось добавить в файл (" + why + "): видео сохранено без звука.";
}

std::string SoundWriteFailedText() { return "Звук записан не полностью: временный файл звука не удалось дописать."; }

SoundLevelMonitor::SoundLevelMonitor(std::shared_ptr<audio::IAudioSystem> system, audio::SourceChoice choice) {
  try {
    thread_ = std::thread([this, system = std::move(system), choice = std::move(choice)] {
      sys::nameThisThread("lumora-meter");
      try {
        std::string error;
        auto capture = system ? system->open(choice, error) : nullptr;
        std::vector<std::int16_t> samples;
        while (capture && !stop_) {
          samples.clear();
          std::int64_t latency = 0;
          const audio::ReadStatus st = capture->read(samples, kReadTimeoutMs, latency);
          if (st == audio::ReadStatus::Ended) break;
          if (st == audio::ReadStatus::Data) level_.store(audio::peakLevel(samples.data(), samples.size()));
        }
      } catch (...) {
        // A meter that fails shows nothing; it is no reason to end the program.
      }
      level_ = 0.0f;
    });
  } catch (const std::system_error&) {
    // No thread to be had: the meter stays at 0.
  }
}

SoundLevelMonitor::~SoundLevelMonitor() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

SoundRecorder::~SoundRecorder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void SoundRecorder::start(std::shared_ptr<audio::IAudioSystem> system, std::shared_ptr<sys::IClock> clock,
                          const audio::SourceChoice& choice, const std::string& wavPath, Notice onStartFailure) {
  if (asked_) return;
  asked_ = true;
  system_ = std::move(system);
  clock_ = std::move(clock);
  stop_ = false;
  haveOrigin_ = false;
  result_ = Result{};
  level_ = 0.0f;
  try {
    thread_ = std::thread([this, choice, wavPath, onStartFailure] { run(choice, wavPath, onStartFailure); });
  } catch (const std::system_error& e) {
    result_.missing = SoundNotRecordedText(choice, e.what());
    if (onStartFailure) onStartFailure(SoundStartFailureText(e.what()));
  }
}

void SoundRecorder::setOrigin(std::uint32_t originMs) {
  originMs_ = originMs;
  haveOrigin_ = true;
}

SoundRecorder::Result SoundRecorder::stop(std::uint32_t endMs) {
  endMs_ = endMs;
  stop_ = true;
  if (!asked_) return Result{};
  asked_ = false;
  if (thread_.joinable()) thread_.join();
  return result_;
}

void SoundRecorder::run(audio::SourceChoice choice, std::string wavPath, Notice onStartFailure) {
  sys::nameThisThread("lumora-sound");
  try {
    record(choice, wavPath, onStartFailure);
  } catch (...) {
    // What record() leaves uncaught (telling the user that the sound did
    // not start, or memory running out while it says why) ends the sound
    // here, the result as far as it got. The video goes on either way.
  }
}

void SoundRecorder::record(const audio::SourceChoice& choice, const std::string& wavPath,
                           const Notice& onStartFailure) {
  std::unique_ptr<audio::ICapture> capture;
  std::unique_ptr<Writing> w;
  std::string error;
  try {
    w = openSource(choice, wavPath, capture, error);
  } catch (...) {
    error = reasonOf(std::current_exception());
  }
  if (!w) {
    capture.reset();
    result_.missing = SoundNotRecordedText(choice, error);
    if (onStartFailure) onStartFailure(SoundStartFailureText(error));
    return;
  }

  // From here on a failure ends the sound, never the file: what was written
  // stays, and silence follows it for as long as the video goes on.
  try {
    captureUntilStop(*capture, *w);
  } catch (...) {
    w->lose(reasonOf(std::current_exception()), secondsSinceOrigin());
  }
  capture.reset();
  level_ = 0.0f;
  try {
    silenceUntilStop(*w);
    // Sound still on its way at the end.
    if (haveOrigin_) writePending(*w);
  } catch (...) {
    w->lose(reasonOf(std::current_exception()), secondsSinceOrigin());
  }
  endWithTheVideo(*w);

  result_.frames = w->writer.framesWritten();
  result_.silenceFrames = w->silenceFrames;
  result_.recorded = haveOrigin_ && result_.frames > 0;
  if (!w->lostWhy.empty()) result_.notice = SoundLostText(w->lostAtSeconds, w->lostWhy);
  else if (w->writeFailed) result_.notice = SoundWriteFailedText();
  result_.missing = result_.notice;
}

std::unique_ptr<SoundRecorder::Writing> SoundRecorder::openSource(const audio::SourceChoice& choice,
                                                                  const std::string& wavPath,
                                                                  std::unique_ptr<audio::ICapture>& capture,
                                                                  std::string& error) {
  if (!system_) {
    error = "no sound server";
    return nullptr;
  }
  capture = system_->open(choice, error);
  if (!capture) return nullptr;
  auto w = std::make_unique<Writing>(capture->format());
  if (!w->writer.open(wavPath, w->format, error)) return nullptr;
  w->lastFlushMs = clock_->nowMs();
  return w;
}

void SoundRecorder::captureUntilStop(audio::ICapture& capture, Writing& w) {
  Chunk chunk;
  while (!stop_ && !w.writeFailed) {
    chunk.samples.clear();
    const audio::ReadStatus st = capture.read(chunk.samples, kReadTimeoutMs, chunk.latencyUs);
    chunk.readAtMs = clock_->nowMs();
    if (st == audio::ReadStatus::Data) {
      level_.store(audio::peakLevel(chunk.samples.data(), chunk.samples.size()), std::memory_order_relaxed);
      if (!haveOrigin_) {
        w.pending.push_back(chunk);
        while (!w.pending.empty() && static_cast<std::int32_t>(chunk.readAtMs - w.pending.front().readAtMs) >
                                         static_cast<std::int32_t>(kPendingLimitMs)) {
          w.pending.pop_front();
        }
      } else {
        writePending(w);
        writeChunk(w, chunk);
      }
    } else if (st == audio::ReadStatus::Ended) {
      w.lose(capture.endReason(), secondsSinceOrigin());
      return;
    }
    w.flushEvery(chunk.readAtMs);
  }
}

// The source is gone: silence as the time passes, so that the file keeps
// the video's length even if the program is killed.
void SoundRecorder::silenceUntilStop(Writing& w) {
  while (!stop_ && !w.writeFailed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadTimeoutMs));
    if (!haveOrigin_) continue;
    const std::uint32_t now = clock_->nowMs();
    w.padTo(static_cast<std::int32_t>(now - originMs_.load()));
    w.flushEvery(now);
  }
}

// Each chunk leaves the queue before it is written: one that fails is not
// written twice.
void SoundRecorder::writePending(Writing& w) {
  while (!w.pending.empty()) {
    const Chunk c = std::move(w.pending.front());
    w.pending.pop_front();
    writeChunk(w, c);
  }
}

void SoundRecorder::writeChunk(Writing& w, const Chunk& c) {
  const std::uint32_t channels = w.format.channels;
  const std::int64_t frames = static_cast<std::int64_t>(c.samples.size() / channels);
  const double endMs = w.timeline.chunkEnd(ChunkEndMs(c.readAtMs, originMs_.load(), 0), c.latencyUs, frames);
  const SoundChunkPlan plan = PlanSoundChunk(w.sync, frames, endMs, w.format.rate);
  bool ok = w.writer.writeSilence(plan.silenceBefore);
  w.silenceFrames += plan.silenceBefore;
  if (plan.repeatFirst > 0 && plan.kept(frames) > 0) {
    const std::int16_t* first = c.samples.data() + plan.dropFront * channels;
    w.repeat.clear();
    for (std::int64_t i = 0; i < plan.repeatFirst; ++i) w.repeat.insert(w.repeat.end(), first, first + channels);
    ok = ok && w.writer.write(w.repeat.data(), static_cast<std::size_t>(plan.repeatFirst));
  } else if (plan.repeatFirst > 0) {
    ok = ok && w.writer.writeSilence(plan.repeatFirst);
  }
  ok = ok &&
       w.writer.write(c.samples.data() + plan.dropFront * channels, static_cast<std::size_t>(plan.kept(frames)));
  if (!ok) w.writeFailed = true;
}

// Silence up to the video's end and nothing after it: both streams end
// together. Then the file is closed, its header brought up to date.
void SoundRecorder::endWithTheVideo(Writing& w) {
  if (haveOrigin_) {
    const double ms = static_cast<std::int32_t>(endMs_.load() - originMs_.load());
    w.padTo(ms);
    if (!w.writer.truncate(FramesForMs(ms, w.format.rate))) w.writeFailed = true;
  }
  if (!w.writer.close()) w.writeFailed = true;
}

double SoundRecorder::secondsSinceOrigin() const {
  if (!haveOrigin_) return 0.0;
  return static_cast<std::int32_t>(clock_->nowMs() - originMs_.load()) / 1000.0;
}

}  // namespace lumora::capture
