// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/options_dialog.h"

#include <QKeyEvent>
#include <algorithm>
#include <QLabel>
#include <QShowEvent>

#include "ui/conversions.h"
#include "ui/main_window.h"
#include "ui/settings_store.h"

namespace lumora::ui {

// Stands between the user and the camera's video settings: showing the dialog loads its controls
// from the camera, and accepting it writes them back. Cancelling writes nothing, and the next
// showing overwrites what was left in the controls. The priority and filter lists are the
// exception and write as soon as they change. In automatic mode interval and frame rate drive each
// other as 1000 divided by the other. The pointer here leads to the dialog constructed last and is
// cleared when that one is destroyed.
TfrmOption* frmOption = nullptr;

// Handlers are connected after setupUi, so the form's initial values do not set them off.
TfrmOption::TfrmOption(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  // The customize hint replaces the default decorations with those listed; a maximize button is
  // left out, as the size is fixed.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(438, 449);
  move(385, 263);
  for (QLabel* label : findChildren<QLabel*>())
    if (label->property("autoSize").toBool()) label->adjustSize();

  // `activated` is sent for the user's choice only, not for setCurrentIndex, so code that selects
  // an entry must call UpdateQualityControls itself.
  connect(VideoCompressor, &QComboBox::activated, this, [this] { VideoCompressorClick(VideoCompressor); });
  connect(VideoQuality, &QSlider::valueChanged, this, [this] { VideoQualityChange(VideoQuality); });
  connect(TrackBarRecord, &QSlider::valueChanged, this, [this] { TrackBarRecordChange(TrackBarRecord); });
  connect(TrackBarPlayback, &QSlider::valueChanged, this, [this] { TrackBarPlaybackChange(TrackBarPlayback); });
  connect(AutoMode, &QCheckBox::toggled, this, [this] { AutoModeClick(AutoMode); });
  // Unlike `activated`, this signal also follows changes made by code, which is how applySettings
  // gets both lists into the camera.
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { ComboBox1Change(ComboBox1); });
  connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this] { ComboBox2Change(ComboBox2); });
  connect(AdvGlowButton1, &QPushButton::clicked, this, [this] { AdvGlowButton1Click(AdvGlowButton1); });
  connect(AdvGlowButton2, &QPushButton::clicked, this, [this] { AdvGlowButton2Click(AdvGlowButton2); });
  connect(AdvGlowButton3, &QPushButton::clicked, this, [this] { AdvGlowButton3Click(AdvGlowButton3); });
  // The hidden "OK" button: result first, then the apply, then the close.
  connect(Button2, &QPushButton::clicked, this, [this] {
    setResult(QDialog::Accepted);
    Button2Click(Button2);
    accept();
  });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(Button3); });
  connect(ResetButton, &QPushButton::clicked, this, [this] { ResetButtonClick(ResetButton); });

  frmOption = this;
  // The two lists write into the camera the moment they change; the camera
  // takes what they show from the start too, so that the recording runs at
  // the priority the dialog shows.
  applyLists();
}

void TfrmOption::applyLists() {
  ComboBox1Change(ComboBox1);
  ComboBox2Change(ComboBox2);
}

TfrmOption::~TfrmOption() {
  // The test keeps a later dialog's pointer intact when an older one goes.
  if (frmOption == this) frmOption = nullptr;
}

void TfrmOption::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system, for instance on restoring a minimized window.
  // Loading then would discard edits not yet accepted.
  if (!event->spontaneous()) FormShow(this);
}

void TfrmOption::keyPressEvent(QKeyEvent* event) {
  // Esc is the cancel button's key.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    Button3->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfrmOption::fillCompressors(const std::vector<std::string>& names) {
  VideoCompressor->clear();
  for (const std::string& name : names) VideoCompressor->addItem(QString::fromStdString(name));
  // Qt selects the first entry added to an empty list, so the selection has to be cleared after
  // filling.
  VideoCompressor->setCurrentIndex(-1);
}

void TfrmOption::FormShow(QObject*) {
  if (!Camera) return;
  fillCompressors(Camera->ListCompressors());
  VideoCompressor->setCurrentIndex(Camera->Settings.FCompressorIndex.load());
  // Position changes run the change handlers (and the coupling) as the
  // user's do.
  TrackBarRecord->setValue(Camera->Settings.FRecordInterval.load());
  // In automatic mode the rate has the last word: an interval of 50 first sets the rate to 20,
  // then a stored rate of 25 moves the interval to 40.
  TrackBarPlayback->setValue(Camera->Settings.FPlaybackRate.load());
  EditKeyFrames->setText(QString::number(Camera->Settings.FKeyFrameEvery.load()));
  // The camera keeps the quality in hundredths of a slider step: 7550 shows as 75, and accepting
  // stores 7500.
  VideoQuality->setValue(Camera->Settings.FQuality.load() / 100);
  CountdownEdit->setValue(countdownSeconds_);
  UpdateQualityControls();
}

void TfrmOption::setCountdownSeconds(int seconds) {
  // 90 becomes 60, and a negative number becomes 0.
  countdownSeconds_ = std::clamp(seconds, 0, kMaxCountdownSeconds);
  CountdownEdit->setValue(countdownSeconds_);
}

void TfrmOption::ResetButtonClick(QObject*) {
  // A default-constructed set goes through the same path as kept settings, so it takes effect at
  // once, without "OK".
  if (frmMain) applySettings(KeptSettings{}, *frmMain, *this);
}

void TfrmOption::UpdateLabels() {
  labelmspFrecord->setText(QStringLiteral("%1 мс").arg(TrackBarRecord->value()));
  labelFPSPlayback->setText(QStringLiteral("%1 fps").arg(TrackBarPlayback->value()));
  LabelQuality->setText(QString::number(VideoQuality->value()));
}

void TfrmOption::UpdateQualityControls() {
  const bool selected = VideoCompressor->currentIndex() >= 0;
  VideoQuality->setEnabled(selected);
  Label1->setEnabled(selected);
  LabelQuality->setEnabled(selected);
}

void TfrmOption::VideoCompressorClick(QObject*) { UpdateQualityControls(); }

void TfrmOption::VideoQualityChange(QObject*) { UpdateLabels(); }

void TfrmOption::TrackBarRecordChange(QObject*) {
  // The two handlers call each other until a value no longer changes, as setValue then sends no
  // signal. An interval of 300 gives rate 3, which moves the interval to 333; that gives 3 again
  // and the exchange ends. Each value is a divisor, so both sliders need a minimum above zero.
  if (AutoMode->isChecked()) TrackBarPlayback->setValue(1000 / TrackBarRecord->value());
  UpdateLabels();
}

void TfrmOption::TrackBarPlaybackChange(QObject*) {
  if (AutoMode->isChecked()) TrackBarRecord->setValue(1000 / TrackBarPlayback->value());
  UpdateLabels();
}

void TfrmOption::AutoModeClick(QObject*) {
  // On switching to automatic the rate wins: 25 sets the interval to 40.
  if (AutoMode->isChecked()) TrackBarRecord->setValue(1000 / TrackBarPlayback->value());
}

void TfrmOption::ComboBox1Change(QObject*) {
  if (Camera) Camera->Settings.FThreadPriority = ComboBox1->currentIndex();
}

void TfrmOption::ComboBox2Change(QObject*) {
  if (Camera) Camera->Settings.FColorFilter = ComboBox2->currentIndex();
}

void TfrmOption::AdvGlowButton1Click(QObject*) {
  // The index travels in one byte: no selection arrives as 255, beyond
  // every list, and opens nothing.
  if (Camera) Camera->ShowCompressorConfig(static_cast<std::uint8_t>(VideoCompressor->currentIndex()), this);
}

// Goes through the hidden button, so that result, apply and close stay in one place.
void TfrmOption::AdvGlowButton2Click(QObject*) { Button2->click(); }

void TfrmOption::Button2Click(QObject*) {
  UpdateLabels();
  if (!Camera) return;
  Camera->Settings.FCompressorIndex = VideoCompressor->currentIndex();
  Camera->Settings.FQuality = VideoQuality->value() * 100;
  std::int32_t keyFrames = 0;
  // Compressor and quality are stored by now; if this text is unreadable, key frames, countdown,
  // interval and rate keep their former values.
  if (!strToInt(EditKeyFrames->text(), keyFrames)) {
    reportConversionError(this, EditKeyFrames->text());
    return;
  }
  Camera->Settings.FKeyFrameEvery = keyFrames;
  countdownSeconds_ = CountdownEdit->value();
  Camera->Settings.FRecordInterval = TrackBarRecord->value();
  Camera->Settings.FPlaybackRate = TrackBarPlayback->value();
}

// What the two lists have already written to the camera is not taken back.
void TfrmOption::AdvGlowButton3Click(QObject*) { reject(); }

void TfrmOption::Button3Click(QObject*) { reject(); }

}  // namespace lumora::ui
