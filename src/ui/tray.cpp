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
const QString kPauseText = QStringLiteral("Пауза");
const QString kResumeText = QStringLiteral("Продолжить");
// How often a shown icon looks at the recording: the tool tip's second
// moves on in time, and the icon goes soon after the recording ends.
constexpr int kWatchMs = 200;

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
  pause_ = menu_->addAction(kPauseText);
  discard_ = menu_->addAction(kDiscardText);
  connect(pause_, &QAction::triggered, this, [this] {
    if (camera_) camera_->TogglePause();
  });
  connect(stop_, &QAction::triggered, this, [this] {
    if (camera_) endAsHotKey(camera_->FHotKey1);
  });
  connect(discard_, &QAction::triggered, this, [this] {
    if (camera_) endAsHotKey(camera_->FHotKey2);
  });
  watch_ = new QTimer(this);
  watch_->setInterval(kWatchMs);
  connect(watch_, &QTimer::timeout, this, [this] { refresh(); });
  if (!camera) return;
  // The tracking tick runs from every start: it notices a recording within
  // a tick. It may stop as soon as the recording ends, so the end is for
  // the tray's own watch to notice.
  connect(camera->FTrackTimer, &QTimer::timeout, this, [this] { tick(); });
  connect(camera, &capture::TScreenCamera::SessionEnded, this, [this] { refresh(); });
  connect(camera, &capture::TScreenCamera::PauseChanged, this, [this] { refresh(); });
}

// The icon goes before its menu.
RecordingTray::~RecordingTray() { delete icon_; }

bool RecordingTray::shown() const { return icon_ && icon_->isVisible(); }

void RecordingTray::tick() {
  if (!watch_->isActive() && camera_ && camera_->FState.recording()) refresh();
}

void RecordingTray::refresh() {
  if (!camera_ || !camera_->FState.recording()) {
    watch_->stop();
    // Made anew for the next recording: a hidden icon's window would stay
    // in the tray while the end's message box runs its own event loop.
    delete icon_;
    icon_ = nullptr;
    askedAt_.clear();
    return;
  }
  if (!watch_->isActive()) watch_->start();
  const bool paused = camera_->FState.paused();
  pause_->setText(paused ? kResumeText : kPauseText);
  toolTip_ = (paused ? QStringLiteral("Пауза: ") : QStringLiteral("Запись: ")) +
             QString::fromStdString(capture::ElapsedText(camera_->ClockHours, camera_->ClockMinutes, camera_->ClockSeconds));
  if (!icon_) {
    // Asked once for each second of the recording's clock.
    if (askedAt_ == toolTip_) return;
    askedAt_ = toolTip_;
    if (!trayAvailable || !trayAvailable()) return;
    icon_ = new QSystemTrayIcon(recordingIcon(), this);
    icon_->setContextMenu(menu_.get());
  }
  if (icon_->toolTip() != toolTip_) icon_->setToolTip(toolTip_);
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
