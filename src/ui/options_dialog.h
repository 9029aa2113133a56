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

protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace lumora::ui
