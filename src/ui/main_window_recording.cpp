// SPDX-License-Identifier: GPL-3.0-or-later
// Start and stop, the information page, the live preview and the save
// progress. Camera events that arrive on the recording thread hand their
// control changes to the window's own thread.
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "capture/output_format.h"
#include "platform/main_thread/main_thread_calls.h"
#include "ui/controls.h"
#include "ui/info_text.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/session_name.h"
#include "ui/status_bar.h"

namespace lumora::ui {

namespace {
const QString kDefaultCompressor = QStringLiteral("Microsoft Video 1");
const QString kIdleStatus = QStringLiteral("Статус");
const QString kSavingStatus = QStringLiteral("Сохранение...");
const QString kDiscardedStatus = QStringLiteral("Запись отменена");
const QString kPausedStatus = QStringLiteral("Пауза");
constexpr int kInfoPage = 3;

// Why a file cannot be made at `path`, for the user; empty when it can.
QString TargetProblemSentence(const QString& path, const sys::TargetCheck& c) {
  const QString folder = QString::fromStdString(c.folder);
  const QString why = c.error ? QStringLiteral(" (%1)").arg(QString::fromStdString(sys::errnoText(c.error))) : QString();
  const QString cannot = QStringLiteral("Нельзя записать видео в %1: ").arg(path);
  switch (c.problem) {
    case sys::TargetProblem::Usable: return {};
    case sys::TargetProblem::IsFolder: return cannot + QStringLiteral("это папка.");
    case sys::TargetProblem::NotRegularFile:
      return cannot + QStringLiteral("это не обычный файл (устройство, канал или сокет). Выберите другое имя.");
    case sys::TargetProblem::FolderMissing: return cannot + QStringLiteral("папки %1 нет.").arg(folder);
    case sys::TargetProblem::FolderNotAFolder: return cannot + QStringLiteral("%1 не папка.").arg(folder);
    case sys::TargetProblem::FolderNotWritable:
      return cannot + QStringLiteral("в папку %1 нельзя записывать%2. Выберите другую папку.").arg(folder, why);
    case sys::TargetProblem::NameTooLong: return cannot + QStringLiteral("имя слишком длинное для файловой системы.");
    case sys::TargetProblem::Unusable: break;
  }
  return cannot + QStringLiteral("файл нельзя создать%1.").arg(why);
}

// Why a file of `format` cannot hold what the camera's compressor makes, for
// the user; empty when it can. No compressor chosen means the default one.
QString FormatProblemSentence(const capture::TScreenCamera& camera, capture::TOutputFormat format) {
  const std::int32_t index = camera.Settings.FCompressorIndex;
  const bool chosen = index >= 0 && index < camera.FCompressorCount;
  const vfw::FOURCC handler = chosen ? camera.FCompressors[static_cast<std::size_t>(index)].fccHandler : capture::HandlerMSVC;
  if (capture::FormatCarries(format, handler)) return {};
  const QString name = chosen ? QString::fromStdString(capture::WideToUtf8(
                                    camera.FCompressors[static_cast<std::size_t>(index)].szDescription, 128))
                              : kDefaultCompressor;
  return QStringLiteral("В файл %1 нельзя записать видео кодека «%2»: сохраните запись как Matroska (*.mkv) "
                        "или выберите в настройках кодек H.264.")
      .arg(QString::fromLatin1(capture::FormatName(format)), name);
}
}  // namespace

// A GIF of a large region gets unreasonable: said before recording, where
// the region's size is known already (a drawn one is not).
void TfrmMain::warnOfLargeGif(capture::TOutputFormat format) {
  const capture::TRegionMode mode = Camera->Settings.FRegionMode;
  if (format != capture::TOutputFormat::Gif || mode == capture::TRegionMode::Drawn) return;
  const bool full = mode == capture::TRegionMode::FullScreen;
  const int w = full ? Camera->FScreenWidth : Camera->FWidth.load();
  const int h = full ? Camera->FScreenHeight : Camera->FHeight.load();
  if (!capture::GifTooLarge(w, h) || !services_.questions) return;
  services_.questions->inform(QStringLiteral("GIF размером %1x%2 получится очень большим (GIF подходит для областей "
                                             "до 1280x720): для такой записи лучше подходит MP4.")
                                  .arg(w)
                                  .arg(h)
                                  .toStdString(),
                              "Notice");
}

// ---- Start / stop ---------------------------------------------------------

void TfrmMain::AdvGlowButton1Click(QObject* Sender) {
  if (!Camera) return;
  // A compressor list never filled (or nothing chosen in it) takes the
  // default compressor when it is installed.
  if (frmOption && frmOption->VideoCompressor->currentText().isEmpty()) {
    frmOption->fillCompressors(Camera->ListCompressors());
    frmOption->VideoCompressor->setCurrentIndex(frmOption->VideoCompressor->findText(kDefaultCompressor));
    Camera->Settings.FCompressorIndex = frmOption->VideoCompressor->currentIndex();
  }

  if (AdvGlowButton1->text() != kStartCaption) {
    stopSession();
    return;
  }
  startSession(Sender);
}

void TfrmMain::stopSession() {
  AdvGlowButton1->setText(kStartCaption);
  Camera->StopRecording();
  showPauseState();
  CheckBox8->setChecked(false);
  AdvGlowButton2->setEnabled(true);
}

void TfrmMain::startSession(QObject* Sender) {
  // The previous session still saves its file: a second session beside it
  // would share its temporary file.
  if (Camera->SessionBusy()) {
    setStatusText(kWaitForSaveText);
    QTimer::singleShot(3000, this, [this] {
      if (statusText_ == kWaitForSaveText && !BCancel->isEnabled()) resetStatusBar();
    });
    return;
  }
  // What failed last time is shown until now.
  sessionError_.clear();
  resetStatusBar();

  if (AdvOfficePager1->currentIndex() != kInfoPage) AdvOfficePager1->setCurrentIndex(kInfoPage);
  AdvGlowButton1->setText(kStopCaption);
  RadioGroup1Click(Sender);

  // A region of no pixels cannot be recorded: the field to mend is named.
  const capture::TRegionMode mode = Camera->Settings.FRegionMode;
  if (mode == capture::TRegionMode::FollowMouse || mode == capture::TRegionMode::Fixed) {
    const QString field = Camera->FWidth <= 0 ? QStringLiteral("Ширина") : QStringLiteral("Высота");
    if (Camera->FWidth <= 0 || Camera->FHeight <= 0) {
      refuseStart(QStringLiteral("%1 области записи равна 0: укажите в поле «%1» число больше нуля.").arg(field));
      return;
    }
  }

  const std::optional<QString> chosen = chooseSaveFile ? chooseSaveFile(SaveFileName) : std::nullopt;
  if (!chosen) {
    offerDiscardedTake();  // a take thrown away before is still there
    return;
  }
  // Before anything is recorded: a recording that could not be saved at the
  // end would only have wasted the user's time.
  if (const QString why = TargetProblemSentence(*chosen, sys::checkNewFileTarget(chosen->toStdString()));
      !why.isEmpty()) {
    refuseStart(why);
    return;
  }
  const capture::TOutputFormat format = capture::OutputFormatOf(chosen->toStdString());
  if (const QString why = FormatProblemSentence(*Camera, format); !why.isEmpty()) {
    refuseStart(why);
    return;
  }
  warnOfLargeGif(format);
  SaveFileName = *chosen;
  setWindowTitle(SaveFileName);

  const qsizetype slash = SaveFileName.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return;
  SaveDirectory = SaveFileName.left(slash + 1);
  SessionFileName = sessionName(now(), DecimalSeparator) + QString::fromLatin1(capture::FormatExtension(format));
  Camera->Settings.FSaveTarget.SaveFileName = SaveFileName.toStdString();
  Camera->Settings.FSaveTarget.SessionFileName = SessionFileName.toStdString();

  // By its full path: the session's file lies in the chosen folder
  // whatever the working directory is. A take thrown away before goes
  // with this start.
  if (BRestore) BRestore->hide();
  startAfterCountdown((SaveDirectory + SessionFileName).toStdString());
  AdvGlowButton2->setEnabled(false);
}

void TfrmMain::BPauseClick(QObject*) {
  if (Camera) Camera->TogglePause();
}

void TfrmMain::showPauseState() {
  const bool recording = Camera && Camera->FState.recording();
  const bool paused = recording && Camera->FState.paused();
  BPause->setText(paused ? kResumeCaption : kPauseCaption);
  BPause->setVisible(recording);
  Label10->setVisible(!recording);
  // "Пауза" stands in the status bar while paused; an error or a notice
  // that came meanwhile replaces it.
  if (paused && statusText_ == kIdleStatus) setStatusText(kPausedStatus);
  if (!paused && statusText_ == kPausedStatus) setStatusText(kIdleStatus);
  if (recording) showInfo(sessionCodecName_, false);
}

// Nothing is recorded: the reason goes to the status bar and a message, and
// the button reads "Старт" again.
void TfrmMain::refuseStart(const QString& why) {
  AdvGlowButton1->setText(kStartCaption);
  sessionError_ = StatusLine(why);
  resetStatusBar();
  if (services_.questions) services_.questions->inform(why.toStdString(), "Notice");
}

// ---- A take thrown away by Esc ----------------------------------------------

void TfrmMain::offerDiscardedTake() {
  if (!Camera || Camera->SessionBusy() || !Camera->HasDiscardedRecording()) {
    if (BRestore) BRestore->hide();
    return;
  }
  if (!BRestore) {
    BRestore = new QPushButton(QStringLiteral("Вернуть"), Panel2);
    BRestore->setAutoDefault(false);
    connect(BRestore, &QPushButton::clicked, this, [this] {
      BRestore->hide();
      layoutStatusBar();
      if (!Camera->RestoreDiscarded()) resetStatusBar();
    });
  }
  BRestore->show();
  setStatusText(kDiscardedStatus);
}

// ---- Information page -----------------------------------------------------

void TfrmMain::showInfo(const QString& compressorName, bool withHotKeys) {
  if (!Camera) return;
  QString text = infoText(compressorName, QString::fromStdString(Camera->FElapsedText), Camera->Session->FLastFrameGap.load(),
                          Camera->Session->FFramesWritten.load(), DecimalSeparator);
  if (const std::int32_t dropped = Camera->Counts().dropped(); dropped > 0) text += QStringLiteral("\r\n") + droppedLine(dropped);
  if (Camera->FState.paused()) text += QStringLiteral("\r\n") + pausedLine();
  if (withHotKeys) text += QStringLiteral("\r\n") + hotKeyLine();
  Label1->setText(text);
}

void TfrmMain::AdvOfficePage1Show(QObject*) {
  if (!Camera) return;
  // While a session runs its thread may be writing the codec's name: the
  // page then shows the name its last update brought.
  if (!Camera->SessionBusy()) sessionCodecName_ = QString::fromStdString(Camera->FCompressorName);
  showInfo(sessionCodecName_, true);
}

void TfrmMain::CameraUpdate(capture::TScreenCamera* Sender) {
  // The recording thread writes the codec's name, so it reads it here; the
  // clock and the counters are read by the window's thread.
  const QString codec = QString::fromStdString(Sender->FCompressorName);
  platform::callOnMainThread(
      [this, codec] {
        sessionCodecName_ = codec;
        showInfo(codec, false);
      },
      this);
}

void TfrmMain::CameraError(capture::TScreenCamera*, const std::string& Message) {
  // Raised on whichever thread failed: the window's own thread shows it.
  const QString text = QString::fromStdString(Message);
  platform::callOnMainThread([this, text] { showError(text); }, this);
}

void TfrmMain::showError(const QString& message) {
  const QString line = StatusLine(message);
  if (line.isEmpty()) return;
  sessionError_ = line;
  // A running save keeps its "Сохранение..." and shows the error when it ends.
  if (!BCancel->isEnabled()) resetStatusBar();
}
// The frame loop began or ended (recording thread): the pause button
// follows on the window's thread.
void TfrmMain::CameraRecordStart(capture::TScreenCamera*) {
  platform::postToMainThread([this] { showPauseState(); }, this);
}
void TfrmMain::CameraRecordStop(capture::TScreenCamera*) {
  platform::postToMainThread([this] { showPauseState(); }, this);
}

// ---- Preview ----------------------------------------------------------------

void TfrmMain::CameraPreview(capture::TScreenCamera*, const QImage* Bitmap, bool PreviewActive, bool) {
  // A change of the box runs its click handler, which may raise this event
  // again, nested; that call finds the box in its state already.
  CheckBox8->setChecked(PreviewActive);
  if (Bitmap && !Bitmap->isNull())
    Image1->setPicture(*Bitmap);
  else
    Image1->clearPicture();
}

// ---- Save progress ------------------------------------------------------------

void TfrmMain::CameraSaveProgress(capture::TScreenCamera*, std::int32_t Percent, bool& Continue) {
  // Waits for the window's thread, which keeps taking input between two
  // calls, so a press of BCancel is answered by the next one.
  bool answer = true;
  platform::runOnMainThread([this, Percent, &answer] { answer = saveProgressStep(Percent); });
  Continue = answer;
}

void TfrmMain::resetStatusBar() {
  // Idle, or what failed since the last start.
  LStatus->setEnabled(!sessionError_.isEmpty());
  BCancel->setEnabled(false);
  setStatusText(sessionError_.isEmpty() ? kIdleStatus : sessionError_);
  Progress->setValue(0);
}

void TfrmMain::setStatusText(const QString& text) {
  statusText_ = text;
  layoutStatusBar();
}

void TfrmMain::layoutStatusBar() {
  const QFontMetrics metrics = LStatus->fontMetrics();
  // A pixel to spare: the label's own text is measured a little wider.
  const int textWidth = metrics.horizontalAdvance(statusText_) + 1;
  const StatusBarGeometry g = StatusBarLayout(Panel2->width(), textWidth);
  LStatus->setGeometry(kStatusLabelLeft, LStatus->y(), g.labelWidth, LStatus->height());
  Progress->setGeometry(g.progressLeft, Progress->y(), g.progressWidth, Progress->height());
  // "Вернуть" stands at the right end, in the progress bar's place, which
  // has nothing to show while no save runs.
  const bool restoreShown = BRestore && !BRestore->isHidden();
  Progress->setVisible(!restoreShown);
  if (restoreShown) {
    const int right = Panel2->width() - kStatusRightMargin;
    BRestore->setGeometry(right - kRestoreButtonWidth, BCancel->y(), kRestoreButtonWidth, BCancel->height());
  }
  if (g.elided) {
    LStatus->setText(metrics.elidedText(statusText_, Qt::ElideRight, g.labelWidth));
    LStatus->setToolTip(statusText_);
  } else {
    LStatus->setText(statusText_);
    LStatus->setToolTip(QString());
  }
}

bool TfrmMain::saveProgressStep(std::int32_t Percent) {
  if (FCancelSave) {
    FCancelSave = false;
    resetStatusBar();
    return false;
  }
  if (!BCancel->isEnabled()) {
    BCancel->setEnabled(true);
    LStatus->setEnabled(true);
    setStatusText(kSavingStatus);
  }
  Progress->setValue(std::clamp(Percent, 0, 100));
  if (Percent == 100) {
    FCancelSave = false;
    resetStatusBar();
  }
  return true;
}

void TfrmMain::BCancelClick(QObject*) { FCancelSave = true; }

}  // namespace lumora::ui
