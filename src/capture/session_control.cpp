// SPDX-License-Identifier: GPL-3.0-or-later
// Starting and ending sessions: the start and stop operations, the hot
// keys, the elapsed clock and the recording thread.
#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <exception>

#include "capture/camera.h"
#include "capture/computations.h"
#include "capture/hot_key_policy.h"
#include "capture/record_thread.h"

namespace lumora::capture {

void TScreenCamera::StartRecording(const std::string& FileName) {
  // A session runs already, or the last one is still finishing (saving):
  // a second thread would share its temporary file.
  if (FState.recording()) return;
  if (FRecordThread != nullptr) return;
  // No folder for the temporary file: the reason, and nothing started.
  if (tempVideoFile_.empty()) {
    raiseError("Нет папки для временного файла записи: " + sys::privateFolder().problem +
               "; укажите другую папку в переменной окружения TMPDIR.");
    if (Settings.FSaveTarget.SetStartCaption) Settings.FSaveTarget.SetStartCaption("Старт");
    return;
  }
  savedFile_.clear();
  dropDiscarded();

  OutputFileName = FileName;
  RestoreAfterCopy = Settings.FRestoreAfter.load();
  if (Settings.FMinimizeOnStart && services_.app) services_.app->minimize();
  ClockSeconds = 0;
  ClockMinutes = 0;
  ClockHours = 0;
  clockWanted_ = false;
  clockLeftMs_ = kClockTickMs;
  FTrackTimer->start();
  applyModeFlags();
  // The resolution may have changed since the last start.
  if (services_.screen) {
    services_.screen->setCursorRecorded(Settings.FRecordCursor);
    services_.screen->refresh();
    FScreenBitCount = services_.screen->bitsPerPixel();
    FScreenWidth = services_.screen->width();
    FScreenHeight = services_.screen->height();
  }

  // The region is drawn first; its confirmation starts again.
  if (FSelectAtStart) {
    SelectionPending = true;
    SyncHotKeys();
    return;
  }

  SelectionPending = false;
  if (FFullScreen && services_.screen) {
    FLeft = 0;
    FTop = 0;
    FWidth = services_.screen->width();
    FHeight = services_.screen->height();
  }

  // The thread runs only once the camera knows of it, and with what it
  // needs from the catalogue and the window in hand.
  sessionOrder_ = SessionOrder{};
  sessionOrder_.compressorIndex = Settings.FCompressorIndex;
  if (sessionOrder_.compressorIndex >= 0 && sessionOrder_.compressorIndex < FCompressorCount) {
    sessionOrder_.entryValid = true;
    sessionOrder_.entry = FCompressors[static_cast<std::size_t>(sessionOrder_.compressorIndex)];
  }
  sessionOrder_.target = Settings.FSaveTarget;
  preview_.clear();
  Session = std::make_shared<TSessionRecord>();
  sessionOrder_.handed = true;
  displayLost_ = false;
  FState.begin();
  launchThread(new TRecordAVIThread(this));
}

void TScreenCamera::launchThread(TRecordAVIThread* thread) {
  FRecordThread = thread;
  connect(thread, &QThread::finished, this, [this] { RecordThreadTerminate(); }, Qt::QueuedConnection);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  SyncHotKeys();
  thread->start();
}

void TScreenCamera::StopRecording() {
  FState.requestStop(TStopMode::Keep);
  SetPreview(false);
  SyncHotKeys();
}

bool TScreenCamera::EndRecording(TStopMode how) {
  if (!FState.requestStop(how)) return false;
  SetPreview(false);
  SyncHotKeys();
  return true;
}

bool TScreenCamera::HotKeysHeld() const {
  return services_.hotkeys && services_.hotkeys->held(FHotKey1) && services_.hotkeys->held(FHotKey2);
}

void TScreenCamera::SyncHotKeys() {
  if (!services_.hotkeys) return;
  const bool wanted = HotKeysWanted(FState.recording(), SelectionPending, FPreviewOn);
  if (wanted != hotKeysTaken_) {
    hotKeysTaken_ = wanted;
    if (wanted) {
      // A key another program holds is simply missing (HotKeysHeld says so).
      services_.hotkeys->registerHotKey(FHotKey1, platform::MOD_SHIFT, platform::VK_ESCAPE);
      services_.hotkeys->registerHotKey(FHotKey2, 0, platform::VK_ESCAPE);
    } else {
      services_.hotkeys->unregisterHotKey(FHotKey1);
      services_.hotkeys->unregisterHotKey(FHotKey2);
    }
  }
  // Pause has nothing to act on but a running recording.
  const bool pauseWanted = FState.recording();
  if (pauseWanted != pauseKeysTaken_) {
    pauseKeysTaken_ = pauseWanted;
    if (pauseWanted) {
      services_.hotkeys->registerHotKey(FHotKeyPause, 0, platform::VK_PAUSE);
      services_.hotkeys->registerHotKey(FHotKeyShiftPause, platform::MOD_SHIFT, platform::VK_PAUSE);
    } else {
      services_.hotkeys->unregisterHotKey(FHotKeyPause);
      services_.hotkeys->unregisterHotKey(FHotKeyShiftPause);
    }
  }
}

PauseAnswer TScreenCamera::SetPaused(bool pause) {
  const PauseAnswer answer = FState.setPaused(pause);
  if (answer != PauseAnswer::Done) return answer;
  // The clock counts recorded time only: what was left of its second when
  // the recording paused is what it waits once it goes on.
  if (pause) {
    if (FClockTimer->isActive()) clockLeftMs_ = std::max(0, FClockTimer->remainingTime());
    FClockTimer->stop();
  } else if (clockWanted_) {
    FClockTimer->start(clockLeftMs_);
  }
  emit PauseChanged(pause);
  return answer;
}

void TScreenCamera::HotKeyWndProc(TMessage& Message) {
  if (Message.Msg != WM_HOTKEY) {
    Message.Result = 0;
    return;
  }
  const std::intptr_t id = Message.WParam;
  if (services_.hotkeys && (id == FHotKeyPause || id == FHotKeyShiftPause)) {
    TogglePause();
    return;
  }
  // The first stop of a recording decides how it ends: an Esc that comes
  // while a kept recording still writes its last frames changes nothing.
  if (id == FHotKey1 && FState.requestStop(TStopMode::Keep)) SetPreview(false);
  if (id == FHotKey2) {
    EscapePressed();
    return;
  }
  SyncHotKeys();
}

void TScreenCamera::EscapePressed() {
  if (FState.requestStop(TStopMode::Discard)) SetPreview(false);
  FSelectionForm->hideWindow();
  // A line counts as visible by its own state: once the form is hidden
  // every child reports itself invisible, and a line left shown would
  // come back with the form at the old rectangle.
  for (overlay::ICrossLine* line : FCrossLines) {
    if (line && !line->isHidden()) line->hide();
  }
  SelectionPending = false;
  if (Settings.FRestoreAfter && services_.app) services_.app->restore();
  if (FPreviewOn && !FState.recording()) SetPreview(false);
  SyncHotKeys();
}

void TScreenCamera::ClockTimerTick() {
  // The rest of a second cut by a pause has passed: whole seconds again.
  if (clockLeftMs_ != kClockTickMs) {
    clockLeftMs_ = kClockTickMs;
    FClockTimer->setInterval(kClockTickMs);
  }
  ClockSeconds += 1;
  if (ClockSeconds == 60) {
    ClockSeconds = 0;
    ClockMinutes += 1;
    if (ClockMinutes == 60) {
      ClockHours += 1;
      ClockMinutes = 0;
    }
  }
  FElapsedText = ElapsedText(ClockHours, ClockMinutes, ClockSeconds);
  if (Settings.FDuration.Enabled && Settings.FDuration.Hours == ClockHours && Settings.FDuration.Minutes == ClockMinutes &&
      Settings.FDuration.Seconds == ClockSeconds) {
    StopRecording();
  }
}

void TScreenCamera::RecordThreadTerminate() {
  (void)threadsEnded_.load(std::memory_order_acquire);
  FState.end();
  FRecordThread = nullptr;
  sessionOrder_ = SessionOrder{};
  SyncHotKeys();
  emit SessionEnded();
}

void TScreenCamera::FinishAndWait() {
  if (SelectionPending) {
    SelectionPending = false;
    FSelectionForm->hideWindow();
    SyncHotKeys();
  }
  if (FState.recording()) StopRecording();
  while (FRecordThread != nullptr) {
    // The thread may wait for the main thread (a question, the save's
    // progress), so events go on being processed while we wait.
    FRecordThread->wait(20);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

void TScreenCamera::FinishWithoutEventLoop() {
  FState.requestStop(TStopMode::Keep);
  if (FRecordThread != nullptr) FRecordThread->wait();
}

TRecordAVIThread::TRecordAVIThread(TScreenCamera* camera, Work work) : FCamera(camera), FWork(work) {}

void TRecordAVIThread::run() {
  TScreenCamera& cam = *FCamera;
  struct Ended {
    std::atomic<std::uint32_t>& count;
    ~Ended() { count.fetch_add(1, std::memory_order_release); }
  } ended{cam.threadsEnded_};
  try {
    if (FWork == Work::SaveDiscarded) {
      cam.saveDiscarded();
      return;
    }
    // Again while the session asks to be repeated with the default
    // compressor.
    while (cam.RecordAVI(cam.OutputFileName) == TRecordResult::RepeatWithDefault) {
    }
    // The recording could not be read back for the save: it was kept and
    // reported, and nothing else of the session's end happens.
    if (cam.sessionErrorEnded_) return;
    // Esc: nothing of the session may remain. The output file is not the
    // session's to delete: a session ended by Esc never wrote it, and a
    // file there is either the user's or one finished before an Esc
    // pressed during the save.
    if (cam.sessionStop_ == TStopMode::Discard) {
      if (sys::fileExists(cam.TempVideoFile())) sys::deleteFile(cam.TempVideoFile());
      if (sys::fileExists(cam.TempAudioFile())) sys::deleteFile(cam.TempAudioFile());
    }
    if (cam.RestoreAfterCopy && cam.services().app) cam.services().app->restore();
  } catch (const std::exception& e) {
    // Whatever failed, the frames recorded so far stay on disk and the user
    // learns where.
    cam.FState.giveUp();
    cam.raiseError(e.what());
    cam.keepFailedRecording();
  } catch (...) {
    cam.FState.giveUp();
    cam.keepFailedRecording();
  }
}

}  // namespace lumora::capture
