// SPDX-License-Identifier: GPL-3.0-or-later
// The sign in the desktop's tray that a recording runs, for when the frame
// around the region is not to be seen (the window minimised, a desktop that
// cannot show it): an icon with the elapsed time as its tool tip and a menu
// that pauses the recording and ends it as the hot keys do. Where the desktop has no
// tray, nothing is shown.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/camera.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace lumora::ui {

class RecordingTray : public QObject {
  Q_OBJECT
public:
  // Follows `camera`'s recordings; main thread.
  RecordingTray(capture::TScreenCamera* camera, QObject* parent);
  ~RecordingTray() override;

  // Whether the desktop has a tray now; asked when a recording needs the
  // icon, again each second while it has none.
  std::function<bool()> trayAvailable;

  // The icon is in the tray (shown while a recording runs, where there is
  // a tray).
  bool shown() const;
  // "Запись: h:m:s", the time the recording has run ("Пауза: h:m:s" while
  // it is paused).
  QString toolTip() const { return toolTip_; }
  QMenu* menu() const { return menu_.get(); }
  QAction* stopAction() const { return stop_; }
  QAction* discardAction() const { return discard_; }
  // "Пауза", or "Продолжить" while the recording is paused.
  QAction* pauseAction() const { return pause_; }
  // Null while no recording runs, or while the desktop has no tray.
  QSystemTrayIcon* icon() const { return icon_; }

  // Shows or hides the icon as the camera's state says and sets its tool
  // tip from the camera's clock.
  void refresh();

private:
  // The tracking tick: starts watching a recording that has started.
  void tick();
  // Ends the recording as the hot key `hotKey` (the camera's id) does.
  void endAsHotKey(std::int32_t hotKey);

  QPointer<capture::TScreenCamera> camera_;
  std::unique_ptr<QMenu> menu_;
  QAction* stop_ = nullptr;
  QAction* pause_ = nullptr;
  QAction* discard_ = nullptr;
  QSystemTrayIcon* icon_ = nullptr;
  QString toolTip_;
  QString askedAt_;  // the tool tip when the desktop was last asked for a tray
  QTimer* watch_ = nullptr;  // runs while a recording does
};

}  // namespace lumora::ui
