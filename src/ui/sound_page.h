// The "Звук" page of the main window's pager: the sound source of the next
// recording, a level meter, and why the choice is off for a time-lapse.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "capture/camera.h"
#include "capture/sound_recorder.h"

namespace lumora::ui {

class SoundPage : public QWidget {
  Q_OBJECT
public:
  // Main thread. `camera` outlives the page.
  SoundPage(capture::TScreenCamera* camera, QWidget* parent = nullptr);
  ~SoundPage() override;

  QComboBox* sourceBox() const { return box_; }
  QProgressBar* meter() const { return meter_; }
  QLabel* hint() const { return hint_; }
  // Fills the list again from the sound server.
  void reloadSources();

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void choose(int index);
  void tick();
  void restartMonitor();

  capture::TScreenCamera* camera_;
  QComboBox* box_;
  QProgressBar* meter_;
  QLabel* hint_;
  QTimer timer_;
  std::unique_ptr<capture::SoundLevelMonitor> monitor_;  // while the page shows and nothing records
};

}  // namespace lumora::ui
