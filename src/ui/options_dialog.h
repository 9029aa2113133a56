// SPDX-License-Identifier: GPL-3.0-or-later
// The options dialog: compressor and quality, key frames, capture interval
// and frame rate (coupled in the automatic mode), the recording thread's
// priority and the colour filter. Created once, hidden, and shown modally
// by the main window; its controls keep their states between showings.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "ui_options_dialog.h"

namespace lumora::ui {

class TfrmOption;
extern TfrmOption* frmOption;

// The longest countdown before a recording's first frame.
inline constexpr int kMaxCountdownSeconds = 60;

class TfrmOption : public QDialog, public Ui::TfrmOption {
  Q_OBJECT
public:
  explicit TfrmOption(QWidget* parent = nullptr);
  ~TfrmOption() override;

  void FormShow(QObject* Sender);
  void VideoCompressorClick(QObject* Sender);
  void VideoQualityChange(QObject* Sender);
  void TrackBarRecordChange(QObject* Sender);
  void TrackBarPlaybackChange(QObject* Sender);
  void AutoModeClick(QObject* Sender);
  void ComboBox1Change(QObject* Sender);
  void ComboBox2Change(QObject* Sender);
  void AdvGlowButton1Click(QObject* Sender);
  void AdvGlowButton2Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void AdvGlowButton3Click(QObject* Sender);
  void Button3Click(QObject* Sender);

  void UpdateLabels();
  void UpdateQualityControls();

  // Replaces the entries of VideoCompressor with `names`; none selected.
  void fillCompressors(const std::vector<std::string>& names);
  // Writes what the priority and filter lists show into the camera.
  void applyLists();

  // Seconds counted down before a recording's first frame; 0 for none.
  // Written by "ОК" (and by kept settings), like the other values.
  int countdownSeconds() const { return countdownSeconds_; }
  void setCountdownSeconds(int seconds);

  // "Сбросить настройки": both windows go back to the forms' values.
  void ResetButtonClick(QObject* Sender);

protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  int countdownSeconds_ = 0;
};

}  // namespace lumora::ui
