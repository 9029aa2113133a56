// SPDX-License-Identifier: GPL-3.0-or-later
// The "Звук" page of the main window's pager: the sound source of the next
// recording, a level meter, and why the choice is off for a time-lapse.
//
// The sound server may take seconds to answer (or not answer at all until
// its client gives up), so the page never asks it on the main thread: the
// list of sources comes from a thread of the page's own and shows when it
// arrives, a meter opens its source on its own thread, and a meter that is
// let go is destroyed on the page's thread.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

#include "capture/camera.h"
#include "capture/sound_recorder.h"

namespace lumora::ui {

class SoundServerWorker;

class SoundPage : public QWidget {
  Q_OBJECT
public:
  // Main thread. `camera` outlives the page. The destructor waits for a
  // call to the sound server that is under way.
  SoundPage(capture::TScreenCamera* camera, QWidget* parent = nullptr);
  ~SoundPage() override;

  QComboBox* sourceBox() const { return box_; }
  QProgressBar* meter() const { return meter_; }
  QLabel* hint() const { return hint_; }
  // Says that the sound server does not answer, while it does not.
  QLabel* serverState() const { return serverState_; }
  // Shows the list again with the sources known so far, and asks the sound
  // server for them anew; its answer updates the list when it comes.
  void reloadSources();

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void fillBox();
  void askForSources();
  void sourcesArrived(bool serverUp, std::vector<platform::audio::SourceInfo> sources, const std::string& error);
  void choose(int index);
  void tick();
  void restartMonitor();
  void letMonitorGo();

  capture::TScreenCamera* camera_;
  QComboBox* box_;
  QProgressBar* meter_;
  QLabel* hint_;
  QLabel* serverState_;
  QTimer timer_;
  // Main thread only, all of them.
  std::vector<platform::audio::SourceInfo> known_;  // the server's sources, as it last answered
  bool asking_ = false;                             // a question for the sources is under way
  int ticksSinceAsked_ = 0;                         // so that a server that goes or comes shows
  std::unique_ptr<capture::SoundLevelMonitor> monitor_;  // while the page shows and nothing records
  std::unique_ptr<SoundServerWorker> worker_;
};

}  // namespace lumora::ui
