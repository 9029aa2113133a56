// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/sound_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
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
// At the end, how long the sources are still read for the sound they
// captured before it but had not handed over yet (a server hands sound over
// in fragments, and a busy machine delays it further).
constexpr std::uint32_t kCatchUpLimitMs = 300;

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

// Where one source's sound goes, placed frame by frame from the file's
// start.
class Track {
public:
  virtual ~Track() = default;
  virtual bool write(const std::int16_t* samples, std::size_t frames) = 0;
  virtual bool writeSilence(std::int64_t frames) = 0;
  virtual std::int64_t framesWritten() const = 0;
};

// One source: its sound is the file's.
class FileTrack final : public Track {
public:
  explicit FileTrack(audio::WavWriter& file) : file_(file) {}
  bool write(const std::int16_t* samples, std::size_t frames) override { return file_.write(samples, frames); }
  bool writeSilence(std::int64_t frames) override { return file_.writeSilence(frames); }
  std::int64_t framesWritten() const override { return file_.framesWritten(); }

private:
  audio::WavWriter& file_;
};

// Two sources summed into the file, clipped to 16 bits. Each part's sound
// waits until the other part has reached the same frame.
class Mix {
public:
  class Part final : public Track {
  public:
    explicit Part(Mix& mix) : mix_(mix) {}
    bool write(const std::int16_t* samples, std::size_t frames) override {
      waiting_.insert(waiting_.end(), samples, samples + frames * mix_.channels_);
      written_ += static_cast<std::int64_t>(frames);
      return mix_.drain();
    }
    bool writeSilence(std::int64_t frames) override {
      waiting_.insert(waiting_.end(), static_cast<std::size_t>(std::max<std::int64_t>(0, frames)) * mix_.channels_, 0);
      written_ += std::max<std::int64_t>(0, frames);
      return mix_.drain();
    }
    std::int64_t framesWritten() const override { return written_; }

  private:
    friend class Mix;
    Mix& mix_;
    std::deque<std::int16_t> waiting_;  // not in the file yet
    std::int64_t written_ = 0;
  };

  Mix(audio::WavWriter& file, std::uint16_t channels) : file_(file), channels_(channels) {}
  Part& part(int i) { return parts_[i]; }

private:
  bool drain() {
    const std::size_t n = std::min(parts_[0].waiting_.size(), parts_[1].waiting_.size());
    if (n == 0) return true;
    mixed_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const int sum = parts_[0].waiting_[i] + parts_[1].waiting_[i];
      mixed_[i] = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
    }
    for (Part& p : parts_) p.waiting_.erase(p.waiting_.begin(), p.waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    return file_.write(mixed_.data(), n / channels_);
  }

  audio::WavWriter& file_;
  std::uint16_t channels_;
  Part parts_[2]{Part(*this), Part(*this)};
  std::vector<std::int16_t> mixed_;
};

namespace {

// The captures a choice is made of: both for the microphone and the desktop
// together, else the one.
std::vector<audio::SourceChoice> partsOf(const audio::SourceChoice& choice) {
  if (choice.kind == audio::SourceKind::MicAndDesktop) {
    return {{audio::SourceKind::Desktop, {}}, {audio::SourceKind::Microphone, {}}};
  }
  return {choice};
}

// Opens every part of the choice, the later ones in the format of the
// first (the server converts them), so that they can be mixed.
std::vector<std::unique_ptr<audio::ICapture>> openParts(audio::IAudioSystem& system, const audio::SourceChoice& choice,
                                                        std::string& error) {
  std::vector<std::unique_ptr<audio::ICapture>> captures;
  for (const audio::SourceChoice& part : partsOf(choice)) {
    auto capture = captures.empty() ? system.open(part, error) : system.openAs(part, captures[0]->format(), error);
    if (!capture) return {};
    if (!captures.empty() && capture->format().rate != captures[0]->format().rate) {
      error = "the sources' sample rates differ";
      return {};
    }
    captures.push_back(std::move(capture));
  }
  return captures;
}

// A chunk of `from` channels as `to` channels (1 or 2): mono doubled,
// stereo averaged.
void convertChannels(std::vector<std::int16_t>& samples, std::uint16_t from, std::uint16_t to) {
  if (from == to) return;
  std::vector<std::int16_t> out;
  const std::size_t frames = samples.size() / from;
  out.reserve(frames * to);
  for (std::size_t f = 0; f < frames; ++f) {
    if (from == 1) out.insert(out.end(), to, samples[f]);
    else out.push_back(static_cast<std::int16_t>((samples[2 * f] + samples[2 * f + 1]) / 2));
  }
  samples.swap(out);
}

}  // namespace

struct SoundRecorder::Chunk {
  std::vector<std::int16_t> samples;
  std::uint32_t readAtMs = 0;
  std::int64_t latencyUs = 0;
};

// One source's sound, placed on the video's clock.
struct SoundRecorder::Writing {
  Writing(std::unique_ptr<audio::ICapture> c, const audio::PcmFormat& f, Track& t)
      : capture(std::move(c)), format(f), out(t), timeline(f.rate) {}

  // The first reason counts: what fails after it follows from it.
  void lose(std::string why, double atSeconds) {
    if (!lostWhy.empty()) return;
    lostWhy = std::move(why);
    lostAtSeconds = atSeconds;
  }
  // Silence up to `ms` after frame 0.
  void padTo(double ms) {
    const std::int64_t pad = SoundPaddingFor(out.framesWritten(), ms, format.rate);
    if (!out.writeSilence(pad)) writeFailed = true;
    silenceFrames += pad;
  }

  std::unique_ptr<audio::ICapture> capture;  // null once the source has ended
  audio::PcmFormat format;  // of the file; the capture's channels may differ
  Track& out;
  SoundSyncState sync;
  CaptureTimeline timeline;
  std::deque<Chunk> pending;         // read while frame 0 was not taken yet
  std::vector<std::int16_t> repeat;  // a chunk's first sample frame, repeated
  std::uint32_t lastDataMs = 0;      // when the source last brought sound
  float level = 0.0f;                // of its latest sound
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
        auto captures = system ? openParts(*system, choice, error) : decltype(openParts(*system, choice, error)){};
        std::vector<float> levels(captures.size(), 0.0f);
        std::vector<std::int16_t> samples;
        const auto timeout = static_cast<std::uint32_t>(kReadTimeoutMs / std::max<std::size_t>(1, captures.size()));
        bool ended = captures.empty();
        while (!ended && !stop_) {
          // Both sources of a mix show: the meter follows the louder.
          for (std::size_t i = 0; i < captures.size() && !ended; ++i) {
            samples.clear();
            std::int64_t latency = 0;
            const audio::ReadStatus st = captures[i]->read(samples, timeout, latency);
            if (st == audio::ReadStatus::Ended) ended = true;
            if (st == audio::ReadStatus::Data) levels[i] = audio::peakLevel(samples.data(), samples.size());
          }
          level_.store(*std::max_element(levels.begin(), levels.end()));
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
  audio::WavWriter file;
  std::unique_ptr<Mix> mix;
  std::unique_ptr<FileTrack> single;
  std::vector<std::unique_ptr<Writing>> sources;
  std::string error;
  try {
    sources = openSources(choice, wavPath, file, mix, single, error);
  } catch (...) {
    error = reasonOf(std::current_exception());
    sources.clear();
  }
  if (sources.empty()) {
    result_.missing = SoundNotRecordedText(choice, error);
    if (onStartFailure) onStartFailure(SoundStartFailureText(error));
    return;
  }

  // From here on a failure ends the sound, never the file: what was written
  // stays, and silence follows it for as long as the video goes on.
  std::uint32_t lastFlushMs = clock_->nowMs();
  try {
    captureUntilStop(sources, file, lastFlushMs);
    catchUpToTheEnd(sources);
  } catch (...) {
    for (auto& w : sources) w->lose(reasonOf(std::current_exception()), secondsSinceOrigin());
  }
  for (auto& w : sources) w->capture.reset();
  level_ = 0.0f;
  try {
    silenceUntilStop(sources, file, lastFlushMs);
    // Sound still on its way at the end.
    if (haveOrigin_) {
      for (auto& w : sources) writePending(*w);
    }
  } catch (...) {
    for (auto& w : sources) w->lose(reasonOf(std::current_exception()), secondsSinceOrigin());
  }
  bool writeFailed = !endWithTheVideo(sources, file);

  result_.frames = file.framesWritten();
  result_.recorded = haveOrigin_ && result_.frames > 0;
  const Writing* lost = nullptr;
  for (const auto& w : sources) {
    result_.silenceFrames = std::max(result_.silenceFrames, w->silenceFrames);
    writeFailed = writeFailed || w->writeFailed;
    if (!w->lostWhy.empty() && (!lost || w->lostAtSeconds < lost->lostAtSeconds)) lost = w.get();
  }
  if (lost) result_.notice = SoundLostText(lost->lostAtSeconds, lost->lostWhy);
  else if (writeFailed) result_.notice = SoundWriteFailedText();
  result_.missing = result_.notice;
}

std::vector<std::unique_ptr<SoundRecorder::Writing>> SoundRecorder::openSources(
    const audio::SourceChoice& choice, const std::string& wavPath, audio::WavWriter& file, std::unique_ptr<Mix>& mix,
    std::unique_ptr<FileTrack>& single, std::string& error) {
  std::vector<std::unique_ptr<Writing>> sources;
  if (!system_) {
    error = "no sound server";
    return sources;
  }
  auto captures = openParts(*system_, choice, error);
  if (captures.empty()) return sources;
  const audio::PcmFormat format = captures[0]->format();
  if (!file.open(wavPath, format, error)) return sources;
  if (captures.size() == 1) {
    single = std::make_unique<FileTrack>(file);
    sources.push_back(std::make_unique<Writing>(std::move(captures[0]), format, *single));
    return sources;
  }
  mix = std::make_unique<Mix>(file, format.channels);
  for (std::size_t i = 0; i < captures.size() && i < 2; ++i) {
    sources.push_back(std::make_unique<Writing>(std::move(captures[i]), format, mix->part(static_cast<int>(i))));
  }
  return sources;
}

void SoundRecorder::captureUntilStop(std::vector<std::unique_ptr<Writing>>& sources, audio::WavWriter& file,
                                     std::uint32_t& lastFlushMs) {
  Chunk chunk;
  const auto timeout = static_cast<std::uint32_t>(kReadTimeoutMs / sources.size());
  for (;;) {
    bool alive = false;
    for (auto& w : sources) {
      if (stop_ || w->writeFailed) return;
      if (w->capture) {
        readOnce(*w, chunk, timeout);
        alive = alive || w->capture;
      } else if (haveOrigin_) {
        // A source that has gone is silence beside the ones still there.
        w->padTo(static_cast<std::int32_t>(clock_->nowMs() - originMs_.load()));
      }
    }
    float level = 0.0f;
    for (const auto& w : sources) level = std::max(level, w->level);
    level_.store(level, std::memory_order_relaxed);
    flushEvery(file, lastFlushMs);
    if (!alive) return;
  }
}

// The video has ended: what each source captured before its end and still
// holds is read too, for a bounded time, so that the file's last moments are
// the sound of them and not silence put in its place. The sources are read
// in turn, as while recording, so that one that is late leaves the others
// their share of the time.
void SoundRecorder::catchUpToTheEnd(std::vector<std::unique_ptr<Writing>>& sources) {
  if (!stop_ || !haveOrigin_) return;
  const double endMs = static_cast<std::int32_t>(endMs_.load() - originMs_.load());
  const std::int64_t endFrame = FramesForMs(endMs, sources.front()->format.rate);  // one format for all
  const auto timeout = static_cast<std::uint32_t>(kReadTimeoutMs / sources.size());
  const std::uint32_t since = clock_->nowMs();
  Chunk chunk;
  while (static_cast<std::int32_t>(clock_->nowMs() - since) < static_cast<std::int32_t>(kCatchUpLimitMs)) {
    bool behind = false;
    for (auto& w : sources) {
      if (!w->capture || w->writeFailed || w->out.framesWritten() >= endFrame) continue;
      behind = true;
      readOnce(*w, chunk, timeout);
    }
    if (!behind) return;
  }
}

void SoundRecorder::readOnce(Writing& w, Chunk& chunk, std::uint32_t timeoutMs) {
  chunk.samples.clear();
  const audio::ReadStatus st = w.capture->read(chunk.samples, timeoutMs, chunk.latencyUs);
  chunk.readAtMs = clock_->nowMs();
  if (st == audio::ReadStatus::Data) {
    convertChannels(chunk.samples, w.capture->format().channels, w.format.channels);
    w.level = audio::peakLevel(chunk.samples.data(), chunk.samples.size());
    w.lastDataMs = chunk.readAtMs;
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
    w.lose(w.capture->endReason(), secondsSinceOrigin());
    w.capture.reset();
    w.level = 0.0f;
  }
}

// The header's sizes now and then, so that a killed program leaves a
// playable file.
void SoundRecorder::flushEvery(audio::WavWriter& file, std::uint32_t& lastFlushMs) {
  const std::uint32_t now = clock_->nowMs();
  if (static_cast<std::int32_t>(now - lastFlushMs) < static_cast<std::int32_t>(kFlushEveryMs)) return;
  file.flush();
  lastFlushMs = now;
}

// Every source is gone: silence as the time passes, so that the file keeps
// the video's length even if the program is killed.
void SoundRecorder::silenceUntilStop(std::vector<std::unique_ptr<Writing>>& sources, audio::WavWriter& file,
                                     std::uint32_t& lastFlushMs) {
  auto failed = [&] {
    return std::any_of(sources.begin(), sources.end(), [](const auto& w) { return w->writeFailed; });
  };
  while (!stop_ && !failed()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadTimeoutMs));
    if (!haveOrigin_) continue;
    const std::uint32_t now = clock_->nowMs();
    for (auto& w : sources) w->padTo(static_cast<std::int32_t>(now - originMs_.load()));
    flushEvery(file, lastFlushMs);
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
  bool ok = w.out.writeSilence(plan.silenceBefore);
  w.silenceFrames += plan.silenceBefore;
  if (plan.repeatFirst > 0 && plan.kept(frames) > 0) {
    const std::int16_t* first = c.samples.data() + plan.dropFront * channels;
    w.repeat.clear();
    for (std::int64_t i = 0; i < plan.repeatFirst; ++i) w.repeat.insert(w.repeat.end(), first, first + channels);
    ok = ok && w.out.write(w.repeat.data(), static_cast<std::size_t>(plan.repeatFirst));
  } else if (plan.repeatFirst > 0) {
    ok = ok && w.out.writeSilence(plan.repeatFirst);
  }
  ok = ok && w.out.write(c.samples.data() + plan.dropFront * channels, static_cast<std::size_t>(plan.kept(frames)));
  if (!ok) w.writeFailed = true;
}

// Silence up to the video's end and nothing after it: both streams end
// together. Then the file is closed, its header brought up to date. False
// when the file could not be finished.
bool SoundRecorder::endWithTheVideo(std::vector<std::unique_ptr<Writing>>& sources, audio::WavWriter& file) {
  bool ok = true;
  if (haveOrigin_) {
    const double ms = static_cast<std::int32_t>(endMs_.load() - originMs_.load());
    for (auto& w : sources) w->padTo(ms);
    if (!file.truncate(FramesForMs(ms, sources.front()->format.rate))) ok = false;
  }
  return file.close() && ok;
}

double SoundRecorder::secondsSinceOrigin() const {
  if (!haveOrigin_) return 0.0;
  return static_cast<std::int32_t>(clock_->nowMs() - originMs_.load()) / 1000.0;
}

}  // namespace lumora::capture
