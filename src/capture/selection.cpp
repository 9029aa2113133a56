// SPDX-License-Identifier: GPL-3.0-or-later
// The selection screen: the user drags the rectangle to record and confirms
// it with Ctrl and a left click. Positions come with the form's mouse events.
#include "capture/camera.h"

namespace lumora::capture {

// Turns mouse events on the selection form into the region held in FLeft, FTop, FWidth and
// FHeight. A press stores one corner, moves store the opposite one, and the release orders the two
// into position and size. SelectionDrawn, set while dragging, lets a Ctrl click accept the region
// and start a waiting recording.
void TScreenCamera::ShowSelectionScreen() {
  const int w = services_.screen ? services_.screen->width() : FScreenWidth;
  const int h = services_.screen ? services_.screen->height() : FScreenHeight;
  FSelectionForm->setGeometry(0, 0, w, h);
  FSelectionForm->drawTexts();
}

// Places the cross-hair of lines `first` (vertical) and `first + 1`
// (horizontal) at (x, y).
static void placeCrossHair(overlay::ISelectionScreen* form, std::array<overlay::ICrossLine*, 4>& lines, int first,
                           int x, int y) {
  overlay::ICrossLine* vertical = lines[static_cast<std::size_t>(first)];
  overlay::ICrossLine* horizontal = lines[static_cast<std::size_t>(first + 1)];
  vertical->resize(2, form->geometry().height());
  horizontal->resize(form->geometry().width(), 2);
  vertical->move(x, 0);
  horizontal->move(0, y);
}

// Shows lines 0 and 1 at (x, y) and hides lines 2 and 3.
static void aimWithFirstCrossHair(overlay::ISelectionScreen* form, std::array<overlay::ICrossLine*, 4>& lines, int x,
                                  int y) {
  lines[0]->show();
  lines[1]->show();
  lines[2]->hide();
  lines[3]->hide();
  placeCrossHair(form, lines, 0, x, y);
}

void TScreenCamera::SelectionMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  if ((Shift & Qt::ControlModifier) && Button == Qt::LeftButton && SelectionDrawn) {
    for (overlay::ICrossLine* line : FCrossLines) line->hide();
    SelectionDrawn = false;
    // Set ahead of StartRecording, which calls applyModeFlags and waits for a drawn region again
    // while FSelectAtStart holds.
    Settings.FRegionMode = TRegionMode::Fixed;
    FSelectionForm->hideWindow();
    if (SelectionPending) {
      SelectionPending = false;
      if (!OutputFileName.empty()) StartRecording(OutputFileName);
    }
    // Needed even when no recording starts: SyncHotKeys reads SelectionPending, which may just
    // have been cleared.
    SyncHotKeys();
    return;
  }
  if (Button == Qt::LeftButton) {
    SelectionDragging = true;
    // A new press drops the old rectangle; until a move draws another, a Ctrl click starts a drag
    // instead of confirming.
    SelectionDrawn = false;
    aimWithFirstCrossHair(FSelectionForm, FCrossLines, X, Y);
    SelX1 = X;
    SelY1 = Y;
    SelX2 = SelY2 = 0;
  }
}

void TScreenCamera::SelectionMouseMove(int X, int Y) {
  FSelectionForm->setTranslucent();
  FSelectionForm->setLinesColorLime();
  if (SelectionDragging) {
    for (overlay::ICrossLine* line : FCrossLines) line->show();
    placeCrossHair(FSelectionForm, FCrossLines, 2, X, Y);
    SelX2 = X;
    SelY2 = Y;
    SelectionDrawn = true;
  } else if (!SelectionDrawn) {
    aimWithFirstCrossHair(FSelectionForm, FCrossLines, X, Y);
  }
}

void TScreenCamera::SelectionMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  SelectionDragging = false;
  // The drag may go either way: X from 300 to 100 gives FLeft 100 and FWidth 200.
  if (SelX1 < SelX2) {
    FLeft = SelX1;
    FWidth = SelX2 - SelX1;
  } else {
    FLeft = SelX2;
    FWidth = SelX1 - SelX2;
  }
  if (SelY1 < SelY2) {
    FTop = SelY1;
    FHeight = SelY2 - SelY1;
  } else {
    FTop = SelY2;
    FHeight = SelY1 - SelY2;
  }
}

}  // namespace lumora::capture
