#include "capture/sound_recorder.h"

#include <chrono>
#include <cstdio>
#include <deque>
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

struct Chunk {
  std::vector<std::int16_t> samples;
  std::uint32_t readAtMs = 0;
  std::int64_t latencyUs = 0;
};

}  // namespace

std::string SoundStartFailureText(const std::string& why) {
  return "Звук не записывается (" + why + "): видео записывается без звука.";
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
  thread_ = std::thread([this, system = std::move(system), choice] {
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
    level_ = 0.0f;
  });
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
  if (thread_.joinable()) return;
  system_ = std::move(system);
  clock_ = std::move(clock);
  stop_ = false;
  haveOrigin_ = false;
  result_ = Result{};
  level_ = 0.0f;
  thread_ = std::thread([this, choice, wavPath, onStartFailure] { run(choice, wavPath, onStartFailure); });
}

void SoundRecorder::setOrigin(std::uint32_t originMs) {
  originMs_ = originMs;
  haveOrigin_ = true;
}

SoundRecorder::Result SoundRecorder::stop(std::uint32_t endMs) {
  endMs_ = endMs;
  stop_ = true;
  if (!thread_.joinable()) return Result{};
  thread_.join();
  return result_;
}

void SoundRecorder::run(audio::SourceChoice choice, std::string wavPath, Notice onStartFailure) {
  sys::nameThisThread("lumora-sound");
  std::string error;
  std::unique_ptr<audio::ICapture> capture = system_ ? system_->open(choice, error) : nullptr;
  if (!system_) error = "no sound server";
  if (!capture) {
    if (onStartFailure) onStartFailure(SoundStartFailureText(error));
    return;
  }
  const audio::PcmFormat format = capture->format();
  audio::WavWriter writer;
  if (!writer.open(wavPath, format, error)) {
    if (onStartFailure) onStartFailure(SoundStartFailureText(error));
    return;
  }

  const std::uint32_t channels = format.channels;
  SoundSyncState sync;
  CaptureTimeline timeline(format.rate);
  std::deque<Chunk> pending;
  std::vector<std::int16_t> repeat;
  bool writeFailed = false;
  auto writeChunk = [&](const Chunk& c) {
    const std::int64_t frames = static_cast<std::int64_t>(c.samples.size() / channels);
    const double endMs = timeline.chunkEnd(ChunkEndMs(c.readAtMs, originMs_.load(), 0), c.latencyUs, frames);
    const SoundChunkPlan plan = PlanSoundChunk(sync, frames, endMs, format.rate);
    bool ok = writer.writeSilence(plan.silenceBefore);
    result_.silenceFrames += plan.silenceBefore;
    if (plan.repeatFirst > 0 && plan.kept(frames) > 0) {
      const std::int16_t* first = c.samples.data() + plan.dropFront * channels;
      repeat.clear();
      for (std::int64_t i = 0; i < plan.repeatFirst; ++i) repeat.insert(repeat.end(), first, first + channels);
      ok = ok && writer.write(repeat.data(), static_cast<std::size_t>(plan.repeatFirst));
    } else if (plan.repeatFirst > 0) {
      ok = ok && writer.writeSilence(plan.repeatFirst);
    }
    ok = ok && writer.write(c.samples.data() + plan.dropFront * channels, static_cast<std::size_t>(plan.kept(frames)));
    if (!ok) writeFailed = true;
  };

  std::uint32_t lastFlush = clock_->nowMs();
  std::string lostWhy;
  double lostAtSeconds = 0;
  Chunk chunk;
  while (!stop_ && !writeFailed) {
    chunk.samples.clear();
    const audio::ReadStatus st = capture->read(chunk.samples, kReadTimeoutMs, chunk.latencyUs);
    chunk.readAtMs = clock_->nowMs();
    if (st == audio::ReadStatus::Data) {
      level_.store(audio::peakLevel(chunk.samples.data(), chunk.samples.size()), std::memory_order_relaxed);
      if (!haveOrigin_) {
        pending.push_back(chunk);
        while (!pending.empty() &&
               static_cast<std::int32_t>(chunk.readAtMs - pending.front().readAtMs) > static_cast<std::int32_t>(kPendingLimitMs)) {
          pending.pop_front();
        }
      } else {
        for (const Chunk& p : pending) writeChunk(p);
        pending.clear();
        writeChunk(chunk);
      }
    } else if (st == audio::ReadStatus::Ended) {
      lostWhy = capture->endReason();
      lostAtSeconds = haveOrigin_ ? static_cast<std::int32_t>(chunk.readAtMs - originMs_.load()) / 1000.0 : 0.0;
      break;
    }
    if (static_cast<std::int32_t>(chunk.readAtMs - lastFlush) >= static_cast<std::int32_t>(kFlushEveryMs)) {
      writer.flush();
      lastFlush = chunk.readAtMs;
    }
  }
  capture.reset();
  level_ = 0.0f;

  // The source is gone: silence as the time passes, so that the file keeps
  // the video's length even if the program is killed.
  while (!stop_ && !writeFailed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadTimeoutMs));
    if (!haveOrigin_) continue;
    const std::uint32_t now = clock_->nowMs();
    const double ms = static_cast<std::int32_t>(now - originMs_.load());
    const std::int64_t pad = SoundPaddingFor(writer.framesWritten(), ms, format.rate);
    if (!writer.writeSilence(pad)) writeFailed = true;
    result_.silenceFrames += pad;
    if (static_cast<std::int32_t>(now - lastFlush) >= static_cast<std::int32_t>(kFlushEveryMs)) {
      writer.flush();
      lastFlush = now;
    }
  }

  if (haveOrigin_) {
    // Sound still on its way at the end; then silence up to the video's end.
    for (const Chunk& p : pending) writeChunk(p);
    const double ms = static_cast<std::int32_t>(endMs_.load() - originMs_.load());
    const std::int64_t pad = SoundPaddingFor(writer.framesWritten(), ms, format.rate);
    if (!writer.writeSilence(pad)) writeFailed = true;
    result_.silenceFrames += pad;
    // Sound read after the video's end goes: both streams end together.
    if (!writer.truncate(FramesForMs(ms, format.rate))) writeFailed = true;
  }
  if (!writer.close()) writeFailed = true;
  result_.frames = writer.framesWritten();
  result_.recorded = haveOrigin_ && result_.frames > 0;
  if (!lostWhy.empty()) result_.notice = SoundLostText(lostAtSeconds, lostWhy);
  else if (writeFailed) result_.notice = SoundWriteFailedText();
}

}  // namespace lumora::capture
