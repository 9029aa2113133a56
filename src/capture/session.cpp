// SPDX-License-Identifier: GPL-3.0-or-later
// One recording session: compressor choice, the temporary file, the frame
// loop (frame_loop.cpp), the final file and the clean-up.
#include <QDateTime>
#include <cstring>

#include "capture/camera.h"
#include "capture/computations.h"
#include "capture/record_thread.h"
#include "capture/recording_session.h"
#include "platform/main_thread/main_thread_calls.h"
#include "platform/vfw/icm.h"

namespace lumora::capture {

namespace {

constexpr const char* kTooOld = "Ошибка: версия Video for Windows слишком старая!";
constexpr const char* kNoCodecChosen = "Вы не выбрали кодек, использовать кодек по умолчанию?";
constexpr const char* kCannotOpenCodec =
    "Ошибка: нельзя записать AVI файл, использую данный кодек.\r\nИспользовать кодек по умолчанию? ";
constexpr const char* kCodecRefuses =
    "Ошибка: ошибка в работе данного кодека...\r\nИспользовать кодек по умолчанию? ";
constexpr const char* kCannotWriteWithCodec =
    "Ошибка: нельзя записать AVI файл, используя данный кодек.\r\nИспользовать кодек по умолчанию? ";
constexpr const char* kAborted = "Прервано пользователем!";
constexpr const char* kMsvcFailed = "Ошибка создания AVI файла с кодеком Microsoft Video.";
// Room beyond one frame that a disk with space left still has.
constexpr std::int64_t kWriteReserve = 1 << 20;

}  // namespace

// ---- The camera's side ------------------------------------------------

TRecordResult TScreenCamera::RecordAVI(const std::string& FileName) {
  RecordingSession session(*this, FileName);
  return session.run();
}

TScreenCamera::SessionOrder TScreenCamera::takeSessionOrder() {
  if (sessionOrder_.handed) return sessionOrder_;
  // Called without StartRecording (on the caller's own thread): the
  // catalogue is read here, by the thread that owns it.
  SessionOrder order;
  order.compressorIndex = Settings.FCompressorIndex;
  if (order.compressorIndex >= 0 && order.compressorIndex < FCompressorCount) {
    order.entryValid = true;
    order.entry = FCompressors[static_cast<std::size_t>(order.compressorIndex)];
  }
  return order;
}

void TScreenCamera::stopTrackAndHideFrame() {
  platform::postToMainThread(
      [this] {
        if (FPreviewOn) return;
        FTrackTimer->stop();
        FFlashingWnd->hideWindow();
      },
      this);
}

void TScreenCamera::startClockTimer() {
  QTimer* t = FClockTimer;
  // A recording paused before its first frame starts its clock when it
  // goes on.
  platform::postToMainThread(
      [this, t] {
        clockWanted_ = true;
        if (!t->isActive() && !FState.paused()) t->start(clockLeftMs_);
      },
      t);
}

void TScreenCamera::stopClockTimer() {
  QTimer* t = FClockTimer;
  platform::postToMainThread(
      [this, t] {
        clockWanted_ = false;
        t->stop();
      },
      t);
}

// A recording that could not be finished stays on disk under a name of its
// own, and the user is told where: frames already recorded are never thrown
// away without a word.
void TScreenCamera::keepFailedRecording(const std::string& why) {
  if (!sys::fileExists(tempVideoFile_)) return;
  const std::string dir = tempVideoFile_.substr(0, tempVideoFile_.rfind('/') + 1);
  const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
  std::string kept = dir + "recording-" + stamp + ".avi";
  for (int n = 2; sys::fileExists(kept); ++n) kept = dir + "recording-" + stamp + "-" + std::to_string(n) + ".avi";
  if (!sys::renameFile(tempVideoFile_, kept)) kept = tempVideoFile_;
  keptRecording_ = kept;
  std::string text = why + " Записанные кадры сохранены в файле:\n" + kept;
  // The sound goes into the same file; only when that cannot be done (the
  // disk is full) does it stay beside the video, as a file of its own.
  if (sys::fileExists(tempAudioFile_) && !JoinIntoOneFile(kept, tempAudioFile_)) {
    std::string keptSound = kept.substr(0, kept.size() - 4) + ".wav";
    if (kept == tempVideoFile_ || !sys::renameFile(tempAudioFile_, keptSound)) keptSound = tempAudioFile_;
    text += "\nЗвук записи: " + keptSound;
  }
  if (services_.questions) services_.questions->inform(text, "Notice");
}

// ---- The take an Esc threw away ----------------------------------------------

namespace {
constexpr const char* kDiscardedVideoName = "~discarded.avi";
constexpr const char* kDiscardedSoundName = "~discarded.wav";
}  // namespace

// A take a copy that did not end normally held in this folder is no one's
// to bring back.
void TScreenCamera::dropStaleDiscarded() {
  if (tempVideoFile_.empty()) return;
  const std::string dir = tempVideoFile_.substr(0, tempVideoFile_.rfind('/') + 1);
  for (const char* name : {kDiscardedVideoName, kDiscardedSoundName}) {
    if (sys::fileExists(dir + name)) sys::deleteFile(dir + name);
  }
}

void TScreenCamera::holdDiscarded(const std::string& fileName) {
  dropDiscarded();
  if (!sys::fileExists(tempVideoFile_)) return;
  const std::string dir = tempVideoFile_.substr(0, tempVideoFile_.rfind('/') + 1);
  DiscardedTake take;
  take.video = dir + kDiscardedVideoName;
  take.fileName = fileName;
  take.target = saveTarget();
  if (!sys::renameFile(tempVideoFile_, take.video)) return;
  if (Session->FHasAudio && sys::renameFile(tempAudioFile_, dir + kDiscardedSoundName)) take.sound = dir + kDiscardedSoundName;
  discarded_ = std::move(take);
}

void TScreenCamera::dropDiscarded() {
  if (!discarded_) return;
  for (const std::string& f : {discarded_->video, discarded_->sound}) {
    if (!f.empty() && sys::fileExists(f)) sys::deleteFile(f);
  }
  discarded_.reset();
}

bool TScreenCamera::RestoreDiscarded() {
  if (!discarded_ || SessionBusy() || FState.recording() || SelectionPending) return false;
  const DiscardedTake take = *discarded_;
  if (!sys::renameFile(take.video, tempVideoFile_)) return false;
  discarded_.reset();
  if (sys::fileExists(tempAudioFile_)) sys::deleteFile(tempAudioFile_);
  Session->FHasAudio = !take.sound.empty() && sys::renameFile(take.sound, tempAudioFile_);
  OutputFileName = take.fileName;
  sessionOrder_ = SessionOrder{};
  sessionOrder_.target = take.target;
  sessionOrder_.handed = true;
  // Straight to the save: the take was told to end long ago.
  FState.begin();
  FState.requestStop(TStopMode::Keep);
  launchThread(new TRecordAVIThread(this, TRecordAVIThread::Work::SaveDiscarded));
  return true;
}

// Recording thread: the held take's save, as a session's own save would
// have gone.
void TScreenCamera::saveDiscarded() {
  keptRecording_.clear();
  sessionErrorEnded_ = false;
  sessionStop_ = TStopMode::Keep;
  FState.beginSaving();
  vfw::AVIFileInit();
  const SaveOutcome outcome = makeTemporaryAviOutput(*this)->save(OutputFileName);
  vfw::AVIFileExit();
  if (outcome == SaveOutcome::ReopenFailed) return;
  for (const std::string& f : {tempVideoFile_, tempAudioFile_}) {
    if (sys::fileExists(f)) sys::deleteFile(f);
  }
}

FrameCounts TScreenCamera::Counts() const {
  FrameCounts c;
  c.grabbed = Session->FFramesGrabbed;
  c.written = Session->FFramesWritten;
  c.droppedLate = Session->FFramesDroppedLate;
  c.droppedFull = Session->FFramesDroppedFull;
  return c;
}

// ---- The session's steps ------------------------------------------------

RecordingSession::RecordingSession(TScreenCamera& camera, const std::string& fileName)
    : cam_(camera),
      fileName_(fileName),
      order_(camera.takeSessionOrder()),
      output_(makeTemporaryAviOutput(camera)) {}

TRecordResult RecordingSession::run() {
  const bool repeatWithDefault = cam_.repeatWithDefault_;
  cam_.repeatWithDefault_ = false;
  cam_.sessionErrorEnded_ = false;
  cam_.keptRecording_.clear();
  cam_.sessionStop_ = TStopMode::None;

  if (checkVersion() == Step::GaveUp) return TRecordResult::GaveUp;
  if (grabProbe() == Step::GaveUp) return TRecordResult::GaveUp;
  if (repeatWithDefault) {
    takeDefault();
  } else if (settleCompressor() == Step::GaveUp) {
    return TRecordResult::GaveUp;
  }
  if (fitDefaultCompressor() == Step::GaveUp) return TRecordResult::GaveUp;

  // Every frame of this session has the probe frame's size, whatever the
  // region's size fields say later: the stream's format cannot change.
  frameWidth_ = DibHeaderOf(probe_.get()).biWidth;
  frameHeight_ = DibHeaderOf(probe_.get()).biHeight;

  // The stream is told the row order of the frames it will take.
  rowOrder_ = chooseRowOrder();
  if (rowOrder_ == platform::RowOrder::TopDown) {
    auto* header = reinterpret_cast<vfw::BITMAPINFOHEADER*>(probe_.get());
    header->biHeight = -header->biHeight;
  }

  // The temporary file and the frames, both released before the save.
  vfw::AVIFileInit();
  vfw::HRESULT lastResult = output_->open(probe_.get(), FormatBytes(probe_.get()));
  probe_.reset();
  if (lastResult == vfw::AVIERR_OK) lastResult = recordFrames();
  output_->close();
  cam_.stopClockTimer();

  // A write that failed part-way leaves a file that ends where the disk
  // allowed: keep it for the user instead of deleting it below, and say
  // when the disk is full (room for one more frame is what was missing).
  if (writeFailed_ && cam_.Session->FFramesWritten > 0) {
    const std::int64_t frameBytes = std::int64_t{4} * frameWidth_ * frameHeight_;
    cam_.keepFailedRecording("Запись не удалось сохранить полностью." +
                             FullDiskText(cam_.TempVideoFile(), frameBytes + kWriteReserve));
  }

  if (lastResult == vfw::AVIERR_OK && cam_.sessionStop_ == TStopMode::Keep) {
    cam_.FState.beginSaving();
    if (output_->save(fileName_) == SaveOutcome::ReopenFailed) {
      // The recording could not be read back: it stays where it is kept
      // and the session ends here, as an error ends it.
      cam_.sessionErrorEnded_ = true;
      return TRecordResult::Done;
    }
  }

  // A take thrown away by Esc stays within reach until the next start.
  if (lastResult == vfw::AVIERR_OK && cam_.sessionStop_ == TStopMode::Discard) cam_.holdDiscarded(fileName_);

  vfw::AVIFileExit();
  removeTemporaryFiles();
  return result(lastResult);
}

RecordingSession::Step RecordingSession::giveUp() {
  cam_.FState.giveUp();
  if (!cam_.FPreviewOn) cam_.stopTrackAndHideFrame();
  probe_.reset();
  return Step::GaveUp;
}

void RecordingSession::takeDefault() {
  cam_.FCompressorHandler = HandlerMSVC;
  cam_.FCompressorName = DefaultCompressorName;
}

// Asks whether to take the default compressor instead; No gives up.
RecordingSession::Step RecordingSession::offerDefault(const char* question) {
  if (cam_.askQuestion(question)) {
    takeDefault();
    return Step::Go;
  }
  cam_.raiseError(kAborted);
  return giveUp();
}

RecordingSession::Step RecordingSession::checkVersion() {
  if ((vfw::VideoForWindowsVersion() >> 16) >= 0x010A) return Step::Go;
  cam_.raiseError(kTooOld);
  return giveUp();
}

RecordingSession::Step RecordingSession::grabProbe() {
  probe_.reset(cam_.GrabFormat(cam_.FLeft, cam_.FTop, cam_.FWidth, cam_.FHeight, cam_.Settings.FColorFilter));
  return probe_ ? Step::Go : giveUp();
}

RecordingSession::Step RecordingSession::settleCompressor() {
  if (order_.compressorIndex == -1) return offerDefault(kNoCodecChosen);

  std::unique_ptr<QueryCompressor> hic;
  if (order_.entryValid) hic = std::make_unique<QueryCompressor>(order_.entry.fccType, order_.entry.fccHandler);
  if (!hic || !*hic) return offerDefault(kCannotOpenCodec);

  bool grabFailed = false;
  const bool accepted = probeAlignment(hic->get(), grabFailed);
  hic.reset();  // closed on every way out of the probe
  if (grabFailed) return giveUp();
  if (accepted) {
    cam_.FCompressorHandler = order_.entry.fccHandler;
    cam_.FCompressorName = WideToUtf8(order_.entry.szDescription, 128);
    return Step::Go;
  }
  if (offerDefault(kCodecRefuses) == Step::GaveUp) return Step::GaveUp;
  // The stream's format must describe the frames the loop writes, which
  // keep the region's own size.
  return grabProbe();
}

// The default compressor codes whole 4 x 4 blocks: a region it refuses is
// widened the same way as for a chosen compressor, rather than failing the
// whole recording.
RecordingSession::Step RecordingSession::fitDefaultCompressor() {
  if (cam_.FCompressorHandler != HandlerMSVC) return Step::Go;
  QueryCompressor hic(vfw::ICTYPE_VIDEO, HandlerMSVC);
  if (!hic) return Step::Go;
  bool grabFailed = false;
  probeAlignment(hic.get(), grabFailed);
  return grabFailed ? giveUp() : Step::Go;
}

// Looks for a frame size the compressor accepts: the region as it is, then
// aligned to 2, 4 and 8 pixels. An accepted aligned size becomes the
// region's. The probe frame is grabbed again for every size tried.
bool RecordingSession::probeAlignment(vfw::HIC hic, bool& grabFailed) {
  auto accepts = [&] {
    return vfw::ICSendMessage(hic, vfw::ICM_COMPRESS_QUERY, reinterpret_cast<std::intptr_t>(probe_.get()), 0) ==
           vfw::ICERR_OK;
  };
  grabFailed = false;
  std::int32_t d = 1;
  std::int32_t cw = cam_.FWidth, ch = cam_.FHeight;
  bool accepted = accepts();
  while (!accepted) {
    d *= 2;
    if (d > 8) break;
    cw = AlignedCandidate(cam_.FWidth, d, cam_.FScreenWidth);
    ch = AlignedCandidate(cam_.FHeight, d, cam_.FScreenHeight);
    probe_.reset(cam_.GrabFormat(cam_.FLeft, cam_.FTop, cw, ch, cam_.Settings.FColorFilter));
    if (!probe_) {
      grabFailed = true;
      return false;
    }
    accepted = accepts();
  }
  if (accepted && d > 1) {
    cam_.FWidth = cw;
    cam_.FHeight = ch;
  }
  return accepted;
}

void RecordingSession::removeTemporaryFiles() {
  for (const std::string& f : {cam_.TempVideoFile(), cam_.TempAudioFile()}) {
    if (sys::fileExists(f)) sys::deleteFile(f);
  }
}

TRecordResult RecordingSession::result(vfw::HRESULT lastResult) {
  if (lastResult == vfw::AVIERR_OK) return TRecordResult::Done;
  // The file could not be written (a full disk): the compressor is not to
  // blame, another one would fail the same way, and the write error stays
  // the last word.
  if (lastResult == vfw::AVIERR_FILEWRITE) {
    giveUp();
    return TRecordResult::GaveUp;
  }
  if (cam_.FCompressorHandler == HandlerMSVC) {
    cam_.raiseError(kMsvcFailed);
    giveUp();
    return TRecordResult::GaveUp;
  }
  if (offerDefault(kCannotWriteWithCodec) == Step::GaveUp) return TRecordResult::GaveUp;
  cam_.repeatWithDefault_ = true;
  return TRecordResult::RepeatWithDefault;
}

}  // namespace lumora::capture
