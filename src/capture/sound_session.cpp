// SPDX-License-Identifier: GPL-3.0-or-later
// The sound of a session, as the frame loop starts and ends it.
#include "capture/camera.h"
#include "capture/sound_recorder.h"
#include "capture/sound_sync.h"

#include <cmath>

namespace lumora::capture {

namespace {

namespace audio = platform::audio;

// The sound's clock is the session's media time: it stands still while the
// recording is paused, so the sound goes on where it stopped. Sleeping is
// real time.
class MediaClock final : public sys::IClock {
public:
  MediaClock(std::shared_ptr<sys::IClock> clock, std::shared_ptr<const TSessionRecord> session)
      : clock_(std::move(clock)), session_(std::move(session)) {}
  std::uint32_t nowMs() override { return session_->FTimeline.clockLessCuts(clock_->nowMs()); }
  void sleepMs(std::uint32_t ms) override { clock_->sleepMs(ms); }

private:
  std::shared_ptr<sys::IClock> clock_;
  std::shared_ptr<const TSessionRecord> session_;
};

// A capture whose sound captured during the session's pauses is left out:
// what remains reaches the recorder as one unbroken stream, its latency
// counted in media time.
class PausedCut final : public audio::ICapture {
public:
  PausedCut(std::unique_ptr<audio::ICapture> capture, std::shared_ptr<sys::IClock> clock,
            std::shared_ptr<const TSessionRecord> session)
      : capture_(std::move(capture)), clock_(std::move(clock)), session_(std::move(session)) {}
  audio::PcmFormat format() const override { return capture_->format(); }
  std::string endReason() const override { return capture_->endReason(); }

  audio::ReadStatus read(std::vector<std::int16_t>& out, std::uint32_t timeoutMs, std::int64_t& latencyUs) override {
    read_.clear();
    const audio::ReadStatus st = capture_->read(read_, timeoutMs, latencyUs);
    if (st != audio::ReadStatus::Data) return st;
    const std::uint32_t readAtMs = clock_->nowMs();
    if (!haveBase_) {
      baseMs_ = readAtMs;
      haveBase_ = true;
    }
    const audio::PcmFormat f = capture_->format();
    const std::size_t channels = f.channels == 0 ? 1 : f.channels;
    const auto frames = static_cast<std::int64_t>(read_.size() / channels);
    // When the chunk was captured, as the sound's own placing finds it: a
    // read that came late must not move the cut.
    if (!captured_) captured_ = std::make_unique<CaptureTimeline>(f.rate);
    const double endFromBaseMs = captured_->chunkEnd(
        static_cast<double>(static_cast<std::int32_t>(readAtMs - baseMs_)), latencyUs, frames);
    std::uint32_t originMs = 0;
    const std::vector<ClockSpan> pauses = session_->FTimeline.cuts(originMs);
    if (pauses.empty()) {
      out.insert(out.end(), read_.begin(), read_.end());
      return st;
    }
    const double nowMs = static_cast<double>(static_cast<std::int32_t>(readAtMs - originMs));
    const double endMs = endFromBaseMs + static_cast<double>(static_cast<std::int32_t>(baseMs_ - originMs));
    const std::vector<FrameRun> runs = RecordedRuns(frames, endMs, f.rate, pauses);
    if (runs.empty()) return audio::ReadStatus::Idle;
    for (const FrameRun& r : runs) {
      const auto first = read_.begin() + static_cast<std::ptrdiff_t>(r.first * static_cast<std::int64_t>(channels));
      out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(r.count * static_cast<std::int64_t>(channels)));
    }
    // The newest sample kept, and how long ago that was in media time.
    const double keptEndMs = endMs - static_cast<double>(frames - (runs.back().first + runs.back().count)) * 1000.0 / f.rate;
    latencyUs = std::llround((MediaTimeAt(nowMs, pauses) - MediaTimeAt(keptEndMs, pauses)) * 1000.0);
    return st;
  }

private:
  std::unique_ptr<audio::ICapture> capture_;
  std::shared_ptr<sys::IClock> clock_;
  std::shared_ptr<const TSessionRecord> session_;
  // The sound thread's.
  std::vector<std::int16_t> read_;
  std::unique_ptr<CaptureTimeline> captured_;
  std::uint32_t baseMs_ = 0;  // the clock at the first read
  bool haveBase_ = false;
};

// The sound server, its captures cut by the session's pauses.
class PausedCutAudio final : public audio::IAudioSystem {
public:
  PausedCutAudio(std::shared_ptr<audio::IAudioSystem> system, std::shared_ptr<sys::IClock> clock,
                 std::shared_ptr<const TSessionRecord> session)
      : system_(std::move(system)), clock_(std::move(clock)), session_(std::move(session)) {}
  bool listSources(std::vector<audio::SourceInfo>& out, std::string& error) override {
    return system_->listSources(out, error);
  }
  std::unique_ptr<audio::ICapture> open(const audio::SourceChoice& choice, std::string& error) override {
    return cut(system_->open(choice, error));
  }
  std::unique_ptr<audio::ICapture> openAs(const audio::SourceChoice& choice, const audio::PcmFormat& format,
                                          std::string& error) override {
    return cut(system_->openAs(choice, format, error));
  }

private:
  std::unique_ptr<audio::ICapture> cut(std::unique_ptr<audio::ICapture> capture) {
    if (!capture) return capture;
    return std::make_unique<PausedCut>(std::move(capture), clock_, session_);
  }
  std::shared_ptr<audio::IAudioSystem> system_;
  std::shared_ptr<sys::IClock> clock_;
  std::shared_ptr<const TSessionRecord> session_;
};

}  // namespace

const char* const kSoundTimeLapseText =
    "Звук не записывается: при замедленной или ускоренной съёмке он не совпал бы с картинкой.";
const char* const kSoundTimeLapseWhy = "при замедленной или ускоренной съёмке он не совпал бы с картинкой";

void TScreenCamera::startSound() {
  Session->FHasAudio = false;
  if (sys::fileExists(tempAudioFile_)) sys::deleteFile(tempAudioFile_);
  if (Settings.FSoundSource.kind == platform::audio::SourceKind::None) return;
  if (!SoundFitsTiming(Settings.FRecordInterval, Settings.FPlaybackRate)) {
    Session->FSoundMissing = SoundNotRecordedText(Settings.FSoundSource, kSoundTimeLapseWhy);
    tellUser(kSoundTimeLapseText);
    return;
  }
  std::shared_ptr<audio::IAudioSystem> system;
  if (services_.audio) system = std::make_shared<PausedCutAudio>(services_.audio, services_.clock, Session);
  sound_.start(std::move(system), std::make_shared<MediaClock>(services_.clock, Session), Settings.FSoundSource,
               tempAudioFile_,
               [this](const std::string& text) { tellUser(text); });
}

void TScreenCamera::setSoundOrigin(std::uint32_t originMs) {
  if (sound_.started()) sound_.setOrigin(originMs);
}

void TScreenCamera::finishSound(std::uint32_t endMs) {
  if (!sound_.started()) return;
  // The end in the sound's own (media) time.
  const SoundRecorder::Result r = sound_.stop(Session->FTimeline.clockLessCuts(endMs));
  Session->FHasAudio = r.recorded;
  if (!r.missing.empty()) Session->FSoundMissing = r.missing;
  if (!r.notice.empty()) tellUser(r.notice);
}

void TScreenCamera::soundNotSaved(const std::string& text) {
  Session->FSoundMissing = text;
  tellUser(text);
}

float TScreenCamera::SoundLevel() const { return sound_.level(); }

void TScreenCamera::tellUser(const std::string& text) {
  if (FOnNotice) FOnNotice(this, text);
  else if (services_.questions) services_.questions->inform(text, "Notice");
}

}  // namespace lumora::capture
