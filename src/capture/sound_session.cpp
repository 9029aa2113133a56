// SPDX-License-Identifier: GPL-3.0-or-later
// The sound of a session, as the frame loop starts and ends it.
#include "capture/camera.h"
#include "capture/sound_recorder.h"
#include "capture/sound_sync.h"

namespace lumora::capture {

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
  sound_.start(services_.audio, services_.clock, Settings.FSoundSource, tempAudioFile_,
               [this](const std::string& text) { tellUser(text); });
}

void TScreenCamera::setSoundOrigin(std::uint32_t originMs) {
  if (sound_.started()) sound_.setOrigin(originMs);
}

void TScreenCamera::finishSound(std::uint32_t endMs) {
  if (!sound_.started()) return;
  const SoundRecorder::Result r = sound_.stop(endMs);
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
