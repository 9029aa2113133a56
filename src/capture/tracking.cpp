// SPDX-License-Identifier: GPL-3.0-or-later
// The 20 ms tracking tick, the preview switch and the minimise hook.
#include "capture/camera.h"
#include "capture/computations.h"
#include "capture/hot_key_policy.h"

namespace lumora::capture {

namespace {
const QString kPreviewLabel = QStringLiteral("Предпросмотр..., Esc - Отмена");
const QString kRecordingLabel = QStringLiteral("Esc - Отмена, Shift+Esc - Сохранить");
}  // namespace

// The three mode flags follow the region mode; any other mode leaves them.
void TScreenCamera::applyModeFlags() {
  switch (Settings.FRegionMode.load()) {
    case TRegionMode::Drawn: FSelectAtStart = true; FFollowMouse = false; FFullScreen = false; break;
    case TRegionMode::FollowMouse: FSelectAtStart = false; FFollowMouse = true; FFullScreen = false; break;
    case TRegionMode::Fixed: FSelectAtStart = false; FFollowMouse = false; FFullScreen = false; break;
    case TRegionMode::FullScreen: FSelectAtStart = false; FFollowMouse = false; FFullScreen = true; break;
    default: break;
  }
}

void TScreenCamera::TrackTick() {
  // A session that ended on its own (an error on the recording thread)
  // gives the keys back here.
  SyncHotKeys();

  // A region drawn for this recording stays fixed while it records.
  const bool recording = FState.recording();
  if (!recording) {
    applyModeFlags();
  } else if (Settings.FRegionMode == TRegionMode::Drawn) {
    Settings.FRegionMode = TRegionMode::Fixed;
    FSelectAtStart = false;
    FFollowMouse = false;
    FFullScreen = false;
  }

  // Nothing to show.
  if (!SelectionPending && !FPreviewOn && (!recording || FFullScreen)) {
    FFlashingWnd->hideWindow();
    if (FOnPreview) FOnPreview(this, nullptr, false, recording);
    return;
  }

  // The region.
  const int screenWidth = services_.screen ? services_.screen->width() : FScreenWidth;
  const int screenHeight = services_.screen ? services_.screen->height() : FScreenHeight;
  if (FFullScreen) {
    FLeft = 0;
    FTop = 0;
    FWidth = screenWidth;
    FHeight = screenHeight;
  } else if (FSelectAtStart) {
    ShowSelectionScreen();
    FSelectionForm->showTopmost();
    return;
  } else if (FFollowMouse) {
    int x = 0, y = 0;
    if (services_.screen && services_.screen->cursorPos(x, y)) {
      const Position p = FollowMouseClamp(x, y, FWidth, FHeight, screenWidth, screenHeight);
      FLeft = p.left;
      FTop = p.top;
    }
  }

  // The frame.
  if (Settings.FShowFrame) {
    const QString& label = (FPreviewOn && !recording) ? kPreviewLabel : kRecordingLabel;
    FFlashingWnd->SetupRegion(FLeft, FTop, FWidth, FHeight, Settings.FDrawCross, label);
    FFlashingWnd->PaintFrame(label);
    FFlashingWnd->showTopmost();
  } else {
    FFlashingWnd->hideWindow();
  }

  // The preview.
  if (FOnPreview) {
    if (FPreviewOn && recording) {
      // The frame the recording grabbed last; the screen is not copied
      // again here.
      preview_.take(FPreviewBitmap);
      FOnPreview(this, FPreviewBitmap.isNull() ? nullptr : &FPreviewBitmap, true, recording);
    } else if (FPreviewOn) {
      QImage* bitmap = GrabPreview(FLeft, FTop, FWidth, FHeight, Settings.FColorFilter);
      FOnPreview(this, bitmap, true, recording);
    } else {
      FOnPreview(this, nullptr, false, recording);
    }
  }
}

void TScreenCamera::SetPreview(bool On) {
  if (On) {
    FPreviewOn = true;
    FTrackTimer->start();
    SyncHotKeys();
    return;
  }
  FPreviewOn = false;
  SyncHotKeys();
  if (FState.recording()) return;
  FTrackTimer->stop();
  FFlashingWnd->hideWindow();
  if (FOnPreview) FOnPreview(this, nullptr, false, false);
}

void TScreenCamera::AppMinimize() {
  // The frame window does not go down with the application.
  if (FFlashingWnd->shownByTick()) FFlashingWnd->showTopmost();
}

}  // namespace lumora::capture
