// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: start/stop, the options and collapse buttons, the four
// settings pages that write straight into the camera, the live preview and
// the status bar with the save progress.
//
// Handlers are split by concern: main_window.cpp (creation, destruction,
// activation, collapse, options), main_window_settings.cpp (the settings
// pages), main_window_recording.cpp (start/stop, camera events, progress).
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "capture/camera.h"
#include "capture/output_format.h"
#include "capture/services.h"
#include "ui_main_window.h"

class QFileDialog;
class QShortcut;
class QTimer;

namespace lumora::ui {

class TfrmMain;
class DialogPopupGuard;

// ---- Globals of the main window's unit --------------------------------
extern TfrmMain* frmMain;
extern capture::TScreenCamera* Camera;
extern bool Collapsed;
// The path chosen in the save dialog, its folder (ending in '/', case as
// chosen) and the session's own file name; the camera's save target
// takes the path and the name for the final save.
extern QString SaveFileName;
extern QString SaveDirectory;
extern QString SessionFileName;

// Captions the handlers compare against.
inline const QString kStartCaption = QStringLiteral("Старт");
inline const QString kStopCaption = QStringLiteral("Стоп");
// The pause button says what it will do.
inline const QString kPauseCaption = QStringLiteral("Пауза");
inline const QString kResumeCaption = QStringLiteral("Продолжить");
// The region modes' items, and why following the mouse may be unavailable.
inline constexpr int kFollowMouseItem = 1;
inline constexpr int kFixedRegionItem = 2;
inline const QString kNoPointerHint = QStringLiteral(
    "Недоступно: рабочий стол не сообщает программам, где находится указатель мыши "
    "(его портал записи экрана не предлагает режим курсора metadata).");
inline const QString kWaitForSaveText = QStringLiteral("Подождите: сохраняется предыдущая запись");
inline const QString kCountdownText = QStringLiteral("Отсчёт перед записью: %1");
inline const QString kCountdownCancelledText = QStringLiteral("Отсчёт отменён: ничего не записано");
inline const QString kHotKeysTakenText =
    QStringLiteral("Shift+Esc и Esc заняты другой программой: остановите запись кнопкой «Стоп»");

class TfrmMain : public QWidget, public Ui::TfrmMain {
  Q_OBJECT
public:
  // Creates the camera with `services` (FormCreate) and binds its events.
  explicit TfrmMain(capture::Services services, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // ---- Creation and window events (main_window.cpp) -------------------
  void FormCreate(QObject* Sender);
  void FormDestroy(QObject* Sender);
  void FormClose(QObject* Sender);
  void FormActivate(QObject* Sender);
  void AdvGlowButton2Click(QObject* Sender);
  void AdvGlowButton3Click(QObject* Sender);

  // ---- Settings pages (main_window_settings.cpp) ----------------------
  void RadioGroup1Click(QObject* Sender);
  void Edit1Change(QObject* Sender);
  void Edit2Change(QObject* Sender);
  void Edit3Change(QObject* Sender);
  void Edit4Change(QObject* Sender);
  void Edit1KeyPress(QObject* Sender, QChar& Key);
  void Edit2KeyPress(QObject* Sender, QChar& Key);
  void Edit3KeyPress(QObject* Sender, QChar& Key);
  void Edit4KeyPress(QObject* Sender, QChar& Key);
  void AdvTrackBar1Change(QObject* Sender);
  void AdvTrackBar2Change(QObject* Sender);
  void CheckBox1Click(QObject* Sender);
  void CheckBox2Click(QObject* Sender);
  void CheckBox3Click(QObject* Sender);
  void CheckBox4Click(QObject* Sender);
  void CheckBox5Click(QObject* Sender);
  void CheckBox6Click(QObject* Sender);
  void CheckBox8Click(QObject* Sender);
  void CheckBox9Click(QObject* Sender);
  void Edit5Change(QObject* Sender);
  void Edit6Change(QObject* Sender);
  void Edit7Change(QObject* Sender);

  // ---- Recording control and camera events (main_window_recording.cpp)
  void AdvGlowButton1Click(QObject* Sender);
  void BPauseClick(QObject* Sender);
  void BCancelClick(QObject* Sender);
  void AdvOfficePage1Show(QObject* Sender);
  void CameraError(capture::TScreenCamera* Sender, const std::string& Message);
  void CameraUpdate(capture::TScreenCamera* Sender);  // any thread
  void CameraRecordStart(capture::TScreenCamera* Sender);
  void CameraRecordStop(capture::TScreenCamera* Sender);
  void CameraPreview(capture::TScreenCamera* Sender, const QImage* Bitmap, bool PreviewActive, bool Recording);
  // Any thread; waits for the main thread's answer.
  void CameraSaveProgress(capture::TScreenCamera* Sender, std::int32_t Percent, bool& Continue);

  // ---- What tests and the application may replace ---------------------
  // Asks for the output path; empty when the user cancels. `previous` is
  // the path chosen last time (empty the first time).
  std::function<std::optional<QString>(const QString& previous)> chooseSaveFile;
  // The local date and time the session's name is made from.
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  // The decimal separator of the user's locale.
  QString DecimalSeparator;
  // Called once when the user closes the window, before the close switches
  // the preview off: what the window shows then is what is kept.
  std::function<void()> closing;

  QFileDialog* SaveDialog1 = nullptr;

  // The region and duration as last read from the edits.
  std::int32_t regionLeft() const { return FRegionLeft; }
  std::int32_t regionTop() const { return FRegionTop; }
  std::int32_t regionWidth() const { return FRegionWidth; }
  std::int32_t regionHeight() const { return FRegionHeight; }
  bool cancelSaveRequested() const { return FCancelSave; }
  // The status bar's whole text (the label may show it cut, with the whole
  // text as its tool tip) and the last engine error of this session.
  const QString& statusText() const { return statusText_; }
  const QString& sessionError() const { return sessionError_; }
  // Seconds left of the countdown before the recording; 0 when none runs.
  int countdownLeft() const { return countdownLeft_; }

protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void connectHandlers();
  // Says in the status bar when a recording (or a region being drawn) runs
  // without its hot keys because another program holds them.
  void warnOfTakenHotKeys();
  // Starts the session at once, or after the countdown the options set;
  // Esc or "Стоп" during the countdown cancels it, with nothing recorded.
  void startAfterCountdown(const std::string& path);
  bool cancelCountdown();
  void countdownTick();
  void bindCameraEvents();
  void linkFinalSave();
  std::optional<QString> runSaveDialog(const QString& previous);

  // Settings helpers.
  void regionEditChange(QLineEdit* sender, int which);
  void digitsOnly(QChar& Key);
  bool readInt(QLineEdit* edit, std::int32_t& value);
  bool buildDuration();
  bool copyRegion();
  int screenWidth() const;
  int screenHeight() const;

  // Recording helpers.
  void showInfo(const QString& compressorName, bool withHotKeys);
  bool saveProgressStep(std::int32_t Percent);
  void startSession(QObject* Sender);
  void stopSession();
  // The pause button beside Старт: shown while a recording runs, its
  // caption, the status bar and the information page following the pause.
  void showPauseState();
  void resetStatusBar();
  void setStatusText(const QString& text);
  void layoutStatusBar();
  void showError(const QString& message);
  void refuseStart(const QString& why);
  void warnOfLargeGif(capture::TOutputFormat format);
  void offerDiscardedTake();  // main_window_recording.cpp

  capture::Services services_;
  DialogPopupGuard* popupGuard_ = nullptr;  // owned by SaveDialog1
  std::int32_t FRegionLeft = 0;
  std::int32_t FRegionTop = 0;
  std::int32_t FRegionWidth = 0;
  std::int32_t FRegionHeight = 0;
  capture::TDurationLimit FDuration{};
  bool FCancelSave = false;
  QTimer* countdownTimer_ = nullptr;  // main thread: runs while a countdown does
  QShortcut* countdownEsc_ = nullptr;
  int countdownLeft_ = 0;
  std::string countdownPath_;
  bool closeWhenIdle_ = false;  // main thread: a close waits for the session's end
  bool conversionErrorQueued_ = false;
  QString sessionCodecName_;  // as the last information update brought it
  QString statusText_;        // main thread: what the status label says, whole
  QString sessionError_;      // main thread: the last error since the last start
  QPushButton* BRestore = nullptr;  // "Вернуть": shown while a discarded take can come back
};

// Client size the window takes for an outer size given with the frame of
// the original desktop (4 pixels left and right, 30 above, 4 below).
QSize clientSizeForOuter(int outerWidth, int outerHeight);

// Font substitutes for the forms' "MS Sans Serif" where it is missing.
void installFormFonts();

}  // namespace lumora::ui
