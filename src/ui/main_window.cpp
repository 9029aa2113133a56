// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include "platform/dialogs/user_dialogs.h"
#include "platform/main_thread/main_thread_calls.h"
#include "ui/controls.h"
#include "ui/options_dialog.h"
#include "ui/sound_page.h"
#include "ui/status_bar.h"
#include "ui/tray.h"

namespace lumora::ui {

// Runs the recorder's window around one capture camera. The constructor builds the widgets,
// FormCreate makes the camera and hands it callbacks, and connectHandlers then ties the widgets to
// their handlers. startAfterCountdown leads to StartRecording, either at once or after the ticks
// of a timer that a click or Esc cancels. While a session is busy, a close is put off until
// SessionEnded comes. Camera and frmMain are globals that start as null, and the window's end
// clears them, so several methods test Camera first.
TfrmMain* frmMain = nullptr;
capture::TScreenCamera* Camera = nullptr;
bool Collapsed = false;
QString SaveFileName;
QString SaveDirectory;
QString SessionFileName;

namespace {
// The window owns the camera's message boxes when they are the desktop's.
void setQuestionOwner(const capture::Services& services, QWidget* owner) {
  // Only the desktop's own question boxes take an owner; with another kind, or none, the cast
  // gives null and nothing happens.
  if (auto* questions = dynamic_cast<platform::QtQuestions*>(services.questions.get())) questions->setOwner(owner);
}

constexpr int kFrameWidth = 8;    // left + right border of the original frame
constexpr int kFrameHeight = 34;  // caption + top and bottom border
constexpr int kStatusBarHeight = 16;

void sizeLabelsToText(QWidget* root) {
  for (QLabel* label : root->findChildren<QLabel*>())
    if (label->property("autoSize").toBool()) label->adjustSize();
}
}  // namespace

// The save dialog's name completion pops a list up, a window of its own
// that takes the keyboard and the mouse while it is shown. It belongs to
// the dialog: shown while the dialog is not (the list of a folder that
// finished loading late), it goes at once.
class DialogPopupGuard : public QObject {
public:
  explicit DialogPopupGuard(QWidget* dialog) : QObject(dialog), dialog_(dialog) {}

  // Watches every completion list the dialog has now.
  void watch() {
    // Installing the filter again on a list already watched doesn't double it, so this can run
    // before each showing of the dialog and catch lists made since.
    for (QCompleter* completer : dialog_->findChildren<QCompleter*>())
      if (QAbstractItemView* popup = completer->popup()) popup->installEventFilter(this);
  }

  // Hides every completion list of the dialog.
  void hideAll() {
    for (QCompleter* completer : dialog_->findChildren<QCompleter*>())
      if (QAbstractItemView* popup = completer->popup(); popup && popup->isVisible()) popup->hide();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !dialog_->isVisible()) {
      // Queued, so that the list is hidden after its show event is done and not in the middle of
      // it; with the popup as context, the call lapses if the popup goes first.
      if (auto* popup = qobject_cast<QWidget*>(watched))
        QMetaObject::invokeMethod(popup, [popup] { popup->hide(); }, Qt::QueuedConnection);
    }
    return false;
  }

private:
  QWidget* dialog_;
};

QSize clientSizeForOuter(int outerWidth, int outerHeight) {
  // An outer size of 500 by 545 gives a client area of 492 by 511.
  return {outerWidth - kFrameWidth, outerHeight - kFrameHeight};
}

void installFormFonts() {
  // A font of the same point size: the condensed face keeps the captions
  // inside the controls' bounds best.
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow"),
                              QStringLiteral("Arial Narrow"), QStringLiteral("DejaVu Sans"),
                              QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
}

TfrmMain::TfrmMain(capture::Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(clientSizeForOuter(500, 545));
  move(297, 210);
  sizeLabelsToText(this);
  setStatusText(LStatus->text());

  UpDownTop->setAssociate(Edit1);
  UpDownLeft->setAssociate(Edit2);
  UpDownWidth->setAssociate(Edit3);
  UpDownHeight->setAssociate(Edit4);
  UpDown1->setAssociate(Edit5);
  UpDown2->setAssociate(Edit6);
  UpDown3->setAssociate(Edit7);

  DecimalSeparator = QLocale::system().decimalPoint();
  SaveDialog1 = new QFileDialog(this);
  popupGuard_ = new DialogPopupGuard(SaveDialog1);
  chooseSaveFile = [this](const QString& previous) { return runSaveDialog(previous); };

  frmMain = this;
  FormCreate(this);
  // Follows FormCreate, which adds the sound tab: the tabs are measured as they stand now.
  fitTabsToBar(AdvOfficePager1);
  // Comes after FormCreate, so that values changed in the widgets until now don't run these
  // handlers.
  connectHandlers();
  // A new resolution bounds the region at once.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    connect(screen, &QScreen::geometryChanged, this, [this] {
      // The screen is refreshed before FormActivate takes the maxima from it.
      if (Camera && Camera->services().screen) Camera->services().screen->refresh();
      FormActivate(this);
    });
}

TfrmMain::~TfrmMain() {
  FormDestroy(this);
  // Another window may have put itself there since; its pointer stays.
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::FormCreate(QObject*) {
  FCancelSave = false;
  Camera = new capture::TScreenCamera(this, services_);
  connect(Camera, &capture::TScreenCamera::SessionEnded, this, [this] {
    showPauseState();
    // A close that closeEvent put off is asked for again here, once the session is over.
    if (closeWhenIdle_) close();
    offerDiscardedTake();
  });
  connect(Camera, &capture::TScreenCamera::PauseChanged, this, [this] { showPauseState(); });
  setQuestionOwner(services_, this);
  bindCameraEvents();
  linkFinalSave();
  AdvOfficePager1->addTab(new SoundPage(Camera, AdvOfficePager1), QStringLiteral("Звук"));
  new RecordingTray(Camera, this);
  if (frmOption) frmOption->applyLists();  // a dialog made before the camera
  Edit1->setEnabled(true);
  Edit2->setEnabled(true);
  // A region that follows the mouse needs to know where the mouse is.
  if (services_.screen && !services_.screen->tellsPointer()) {
    QRadioButton* follow = RadioGroup1->button(kFollowMouseItem);
    follow->setEnabled(false);
    follow->setToolTip(kNoPointerHint);
  }
}

void TfrmMain::FormDestroy(QObject*) {
  if (!Camera) return;
  // The recording thread must be gone before the camera goes.
  Camera->FinishAndWait();
  // The question boxes are reached through the services and may outlive this window, so they must
  // not keep it as their owner.
  setQuestionOwner(services_, nullptr);
  delete Camera;
  // screenWidth, closeEvent and others test Camera for null, so it must not keep the old address.
  Camera = nullptr;
}

void TfrmMain::FormClose(QObject*) { CheckBox8->setChecked(false); }

void TfrmMain::closeEvent(QCloseEvent* event) {
  // The first request tells the listener; the repeated close after SessionEnded skips it, as
  // closeWhenIdle_ is then set.
  if (!closeWhenIdle_ && closing) closing();
  FormClose(this);
  // A running session ends keeping its video, and the window goes once it
  // is saved. The close never waits for it here: it may come inside a
  // message box's event loop (a termination signal) while the session's
  // thread waits for that box.
  if (Camera && Camera->SessionBusy()) {
    // Set before stopSession, so that a session ending within that call already finds it. A busy
    // session that is not recording needs no stop: its end alone closes the window.
    closeWhenIdle_ = true;
    if (Camera->FState.recording()) stopSession();
    event->ignore();
    return;
  }
  event->accept();
}

void TfrmMain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The event comes for losing activation as well as gaining it; only gaining it reads the
  // screen's size again.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate(this);
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Panel2->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
  layoutStatusBar();
}

void TfrmMain::FormActivate(QObject*) {
  UpDownTop->setMaximum(screenWidth());
  UpDownLeft->setMaximum(screenHeight());
  UpDownWidth->setMaximum(screenWidth());
  UpDownHeight->setMaximum(screenHeight());
}

int TfrmMain::screenWidth() const {
  // The live screen is asked first; without one the camera's stored size serves, and without a
  // camera the result is 0.
  if (Camera && Camera->services().screen) return Camera->services().screen->width();
  return Camera ? Camera->FScreenWidth : 0;
}

int TfrmMain::screenHeight() const {
  if (Camera && Camera->services().screen) return Camera->services().screen->height();
  return Camera ? Camera->FScreenHeight : 0;
}

void TfrmMain::AdvGlowButton2Click(QObject*) {
  if (frmOption) frmOption->exec();
}

void TfrmMain::AdvGlowButton3Click(QObject*) {
  if (!Collapsed) {
    setFixedSize(clientSizeForOuter(500, 184));
    Panel2->hide();
    AdvGlowButton3->setText(QStringLiteral("Развернуть"));
    Collapsed = true;
  } else {
    setFixedSize(clientSizeForOuter(500, 545));
    Panel2->show();
    AdvGlowButton3->setText(QStringLiteral("Свернуть"));
    Collapsed = false;
  }
}

void TfrmMain::bindCameraEvents() {
  using capture::TScreenCamera;
  Camera->FOnError = [this](TScreenCamera* s, const std::string& m) { CameraError(s, m); };
  Camera->FOnUpdate = [this](TScreenCamera* s) { CameraUpdate(s); };
  // What became of the sound, in the status bar (from any thread).
  Camera->FOnNotice = [this](TScreenCamera*, const std::string& m) {
    // Copied before posting: the posted call can run after this callback has returned, when the
    // reference m may no longer hold.
    const QString text = QString::fromStdString(m);
    platform::postToMainThread(
        [this, text] {
          LStatus->setEnabled(true);
          setStatusText(StatusLine(text));
        },
        this);
  };
  Camera->FOnRecordStart = [this](TScreenCamera* s) { CameraRecordStart(s); };
  Camera->FOnRecordStop = [this](TScreenCamera* s) { CameraRecordStop(s); };
  Camera->FOnPreview = [this](TScreenCamera* s, const QImage* b, bool active, bool recording) {
    CameraPreview(s, b, active, recording);
  };
  Camera->FOnSaveProgress = [this](TScreenCamera* s, std::int32_t percent, bool& go) {
    CameraSaveProgress(s, percent, go);
  };
}

void TfrmMain::linkFinalSave() {
  // Called by the final save, possibly on the recording thread: the
  // window's own thread makes the change.
  Camera->Settings.FSaveTarget.SetStartCaption = [this](const std::string& caption) {
    const QString text = QString::fromStdString(caption);
    platform::callOnMainThread([this, text] { AdvGlowButton1->setText(text); }, this);
  };
}

void TfrmMain::connectHandlers() {
  connect(AdvGlowButton1, &QPushButton::clicked, this, [this] {
    // During a countdown the same button cancels it, and the click must not go on to start
    // another.
    if (cancelCountdown()) return;
    AdvGlowButton1Click(AdvGlowButton1);
    // A start put off by the countdown has nothing to check yet; countdownTick asks again once
    // StartRecording has been called.
    warnOfTakenHotKeys();
  });
  connect(AdvGlowButton2, &QPushButton::clicked, this, [this] { AdvGlowButton2Click(AdvGlowButton2); });
  connect(AdvGlowButton3, &QPushButton::clicked, this, [this] { AdvGlowButton3Click(AdvGlowButton3); });
  connect(BPause, &QPushButton::clicked, this, [this] { BPauseClick(BPause); });
  connect(BCancel, &QPushButton::clicked, this, [this] { BCancelClick(BCancel); });
  connect(AdvOfficePager1, &QTabWidget::currentChanged, this, [this](int index) {
    if (AdvOfficePager1->widget(index) == AdvOfficePage1) AdvOfficePage1Show(AdvOfficePage1);
  });

  connect(RadioGroup1, &RadioGroup::click, this, [this] { RadioGroup1Click(RadioGroup1); });
  // textChanged fires for text set by the program too, so a step of an UpDown, which writes its
  // edit, runs the same handler as typing.
  connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(Edit1); });
  connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(Edit2); });
  connect(Edit3, &QLineEdit::textChanged, this, [this] { Edit3Change(Edit3); });
  connect(Edit4, &QLineEdit::textChanged, this, [this] { Edit4Change(Edit4); });
  new KeyPressHook(Edit1, [this](QChar& key) { Edit1KeyPress(Edit1, key); });
  new KeyPressHook(Edit2, [this](QChar& key) { Edit2KeyPress(Edit2, key); });
  new KeyPressHook(Edit3, [this](QChar& key) { Edit3KeyPress(Edit3, key); });
  new KeyPressHook(Edit4, [this](QChar& key) { Edit4KeyPress(Edit4, key); });
  connect(AdvTrackBar1, &AdvTrackBar::change, this, [this] { AdvTrackBar1Change(AdvTrackBar1); });
  connect(AdvTrackBar2, &AdvTrackBar::change, this, [this] { AdvTrackBar2Change(AdvTrackBar2); });
  // toggled also follows setChecked in code: the uncheck of CheckBox8 in FormClose runs
  // CheckBox8Click if the box was checked.
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(CheckBox1); });
  connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(CheckBox2); });
  connect(CheckBox3, &QCheckBox::toggled, this, [this] { CheckBox3Click(CheckBox3); });
  connect(CheckBox4, &QCheckBox::toggled, this, [this] { CheckBox4Click(CheckBox4); });
  connect(CheckBox5, &QCheckBox::toggled, this, [this] { CheckBox5Click(CheckBox5); });
  connect(CheckBox6, &QCheckBox::toggled, this, [this] { CheckBox6Click(CheckBox6); });
  connect(CheckBox8, &QCheckBox::toggled, this, [this] { CheckBox8Click(CheckBox8); });
  connect(CheckBox9, &QCheckBox::toggled, this, [this] { CheckBox9Click(CheckBox9); });
  connect(Edit5, &QLineEdit::textChanged, this, [this] { Edit5Change(Edit5); });
  connect(Edit6, &QLineEdit::textChanged, this, [this] { Edit6Change(Edit6); });
  connect(Edit7, &QLineEdit::textChanged, this, [this] { Edit7Change(Edit7); });
}

void TfrmMain::startAfterCountdown(const std::string& path) {
  const int seconds = frmOption ? frmOption->countdownSeconds() : 0;
  if (seconds <= 0) {
    Camera->StartRecording(path);
    return;
  }
  if (!countdownTimer_) {
    countdownTimer_ = new QTimer(this);
    countdownTimer_->setInterval(1000);
    connect(countdownTimer_, &QTimer::timeout, this, [this] { countdownTick(); });
    countdownEsc_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Esc cancels from any window of the application, not just this one, so the shortcut is
    // enabled only while a countdown runs; otherwise it would take the key from the others.
    countdownEsc_->setContext(Qt::ApplicationShortcut);
    connect(countdownEsc_, &QShortcut::activated, this, [this] { cancelCountdown(); });
  }
  // With 3 seconds the text shows 3 at once, then 2 and 1; the third tick brings 0 and starts the
  // recording.
  countdownLeft_ = seconds;
  countdownPath_ = path;
  countdownEsc_->setEnabled(true);
  LStatus->setEnabled(true);
  setStatusText(kCountdownText.arg(countdownLeft_));
  countdownTimer_->start();
}

void TfrmMain::countdownTick() {
  if (--countdownLeft_ > 0) {
    setStatusText(kCountdownText.arg(countdownLeft_));
    return;
  }
  // The timer stops before StartRecording, as a further tick would start a recording with the same
  // path again. countdownLeft_ is 0 by now, which makes cancelCountdown return false and the next
  // click an ordinary one.
  countdownTimer_->stop();
  countdownEsc_->setEnabled(false);
  // The reset comes first, so that it can't wipe a message set during the start or by the hot key
  // warning.
  resetStatusBar();
  Camera->StartRecording(countdownPath_);
  warnOfTakenHotKeys();
}

bool TfrmMain::cancelCountdown() {
  // A count above 0 is the sign of a running countdown; the test also guards the timer and the
  // shortcut below, which don't exist before the first one.
  if (countdownLeft_ <= 0) return false;
  countdownLeft_ = 0;
  countdownTimer_->stop();
  countdownEsc_->setEnabled(false);
  // The countdown ended without StartRecording, so no session's end will put the buttons back.
  AdvGlowButton1->setText(kStartCaption);
  AdvGlowButton2->setEnabled(true);
  resetStatusBar();
  setStatusText(kCountdownCancelledText);
  return true;
}

void TfrmMain::warnOfTakenHotKeys() {
  if (!Camera) return;
  const bool wanted = Camera->FState.recording() || Camera->SelectionPending;
  // The keys matter only while recording or while a selection is pending; a camera that holds them
  // needs no warning.
  if (!wanted || Camera->HotKeysHeld()) return;
  LStatus->setEnabled(true);
  setStatusText(kHotKeysTakenText);
}

std::optional<QString> TfrmMain::runSaveDialog(const QString& previous) {
  QFileDialog* d = SaveDialog1;
  // popupGuard_ looks for completers among the dialog's children, which Qt's own dialog has and a
  // native one doesn't.
  d->setOption(QFileDialog::DontUseNativeDialog, true);
  d->setOption(QFileDialog::DontConfirmOverwrite, true);
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setFileMode(QFileDialog::AnyFile);
  // AVI first, as it always was; a name typed without an extension takes
  // the one of the type chosen in the list.
  d->setNameFilters({QStringLiteral("video file (*.avi)"), QStringLiteral("MP4 (*.mp4)"),
                     QStringLiteral("Matroska (*.mkv)"), QStringLiteral("GIF (*.gif)")});
  // The dialog is reused, so a suffix left by an earlier choice is put back to match the first
  // filter.
  d->setDefaultSuffix(QStringLiteral("avi"));
  // Without this each call would add one more handler to the same dialog.
  disconnect(d, &QFileDialog::filterSelected, nullptr, nullptr);
  connect(d, &QFileDialog::filterSelected, d, [d](const QString& filter) {
    const qsizetype star = filter.indexOf(QStringLiteral("*."));
    // For "Matroska (*.mkv)" star is 10 and the bracket is at 15, so 3 characters are taken from
    // 12 on: mkv.
    if (star >= 0) d->setDefaultSuffix(filter.mid(star + 2, filter.indexOf(QLatin1Char(')'), star) - star - 2));
  });
  if (!previous.isEmpty()) d->selectFile(previous);
  popupGuard_->watch();
  const int result = d->exec();
  popupGuard_->hideAll();
  if (result != QDialog::Accepted) return std::nullopt;
  const QStringList files = d->selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
  return files.first();
}

}  // namespace lumora::ui
