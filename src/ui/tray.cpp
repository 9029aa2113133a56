// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tray.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include "capture/computations.h"

namespace lumora::ui {

namespace {

const QString kStopText = QStringLiteral("Стоп");
const QString kDiscardText = QStringLiteral("Отменить");

// A red dot: what a recording looks like in every tray.
QIcon recordingIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(120, 0, 0), 2));
  p.setBrush(QColor(220, 0, 0));
  p.drawEllipse(QRectF(4, 4, 24, 24));
  return QIcon(pixmap);
}

}  // namespace

RecordingTray::RecordingTray(capture::TScreenCamera* camera, QObject* parent)
    : QObject(parent),
      trayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      camera_(camera),
      menu_(std::make_unique<QMenu>()) {
  stop_ = menu_->addAction(kStopText);
  // A pause, once recordings can pause, goes between the two.
  discard_ = menu_->addAction(kDiscardText);
  connect(stop_, &QAction::triggered, this, [this] {
    if (camera_) endAsHotKey(camera_->FHotKey1);
  });
  connect(discard_, &QAction::triggered, this, [this] {
    if (camera_) endAsHotKey(camera_->FHotKey2);
  });
  if (!camera) return;
  // The tracking tick runs through every recording: it notices the start
  // and the end within a tick. The clock's second moves the tool tip on.
  connect(camera->FTrackTimer, &QTimer::timeout, this, [this] { tick(); });
  connect(camera->FClockTimer, &QTimer::timeout, this, [this] { refresh(); });
  connect(camera, &capture::TScreenCamera::SessionEnded, this, [this] { refresh(); });
}

// The icon goes before its menu.
RecordingTray::~RecordingTray() { delete icon_; }

bool RecordingTray::shown() const { return icon_ && icon_->isVisible(); }

void RecordingTray::tick() {
  const bool recording = camera_ && camera_->FState.recording();
  if (recording != recording_) refresh();
}

void RecordingTray::refresh() {
  recording_ = camera_ && camera_->FState.recording();
  if (!recording_) {
    if (icon_) icon_->hide();
    return;
  }
  toolTip_ = QStringLiteral("Запись: ") +
             QString::fromStdString(capture::ElapsedText(camera_->ClockHours, camera_->ClockMinutes, camera_->ClockSeconds));
  if (!icon_) {
    if (!trayAvailable || !trayAvailable()) return;
    icon_ = new QSystemTrayIcon(recordingIcon(), this);
    icon_->setContextMenu(menu_.get());
  }
  icon_->setToolTip(toolTip_);
  if (!icon_->isVisible()) icon_->show();
}

void RecordingTray::endAsHotKey(std::int32_t hotKey) {
  capture::TMessage message;
  message.Msg = capture::WM_HOTKEY;
  message.WParam = hotKey;
  camera_->HotKeyWndProc(message);
  refresh();
}

}  // namespace lumora::ui
