// The selection screen: the user drags the rectangle to record and confirms
// it with Ctrl and a left click. Positions come from the system cursor.
#include "capture/camera.h"

namespace lumora::capture {

namespace {

void cursorPos(const Services& s, int& x, int& y) {
  x = 0;
  y = 0;
  if (s.screen) s.screen->cursorPos(x, y);
}

}  // namespace

void TScreenCamera::ShowSelectionScreen() {
  const int w = services_.screen ? services_.screen->width() : FScreenWidth;
  const int h = services_.screen ? services_.screen->height() : FScreenHeight;
  FSelectionForm->setGeometry(0, 0, w, h);
  FSelectionForm->drawTexts();
}

// Places the cross-hair of lines `first` (vertical) and `first + 1`
// (horizontal) at the cursor.
static void placeCrossHair(const Services& s, overlay::ISelectionScreen* form,
                           std::array<overlay::ICrossLine*, 4>& lines,
                           int first) {
  overlay::ICrossLine* vertical = lines[static_cast<std::size_t>(first)];
  overlay::ICrossLine* horizontal = lines[static_cast<std::size_t>(first + 1)];
  int x = 0, y = 0;
  vertical->resize(2, form->geometry().height());
  horizontal->resize(form->geometry().width(), 2);
  cursorPos(s, x, y);
  vertical->move(x, 0);
  cursorPos(s, x, y);
  horizontal->move(0, y);
}

// Shows lines 0 and 1 at the cursor and hides lines 2 and 3.
static void aimWithFirstCrossHair(const Services& s, overlay::ISelectionScreen* form,
                                  std::array<overlay::ICrossLine*, 4>& lines) {
  lines[0]->show();
  lines[1]->show();
  lines[2]->hide();
  lines[3]->hide();
  placeCrossHair(s, form, lines, 0);
}

void TScreenCamera::SelectionMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift) {
  if ((Shift & Qt::ControlModifier) && Button == Qt::LeftButton && SelectionDrawn) {
    for (overlay::ICrossLine* line : FCrossLines) line->hide();
    SelectionDrawn = false;
    FRegionMode = TRegionMode::Fixed;
    FSelectionForm->hideWindow();
    if (SelectionPending) {
      SelectionPending = false;
      if (!OutputFileName.empty()) StartRecording(OutputFileName);
    }
    SyncHotKeys();
    return;
  }
  if (Button == Qt::LeftButton) {
    SelX1 = SelY1 = SelX2 = SelY2 = 0;
    SelectionDragging = true;
    SelectionDrawn = false;
    aimWithFirstCrossHair(services_, FSelectionForm, FCrossLines);
    int x = 0, y = 0;
    cursorPos(services_, x, y);
    SelX1 = x;
    cursorPos(services_, x, y);
    SelY1 = y;
  }
}

void TScreenCamera::SelectionMouseMove() {
  FSelectionForm->setTranslucent();
  FSelectionForm->setLinesColorLime();
  if (SelectionDragging) {
    for (overlay::ICrossLine* line : FCrossLines) line->show();
    placeCrossHair(services_, FSelectionForm, FCrossLines, 2);
    int x = 0, y = 0;
    cursorPos(services_, x, y);
    SelX2 = x;
    SelY2 = y;
    SelectionDrawn = true;
  } else if (!SelectionDrawn) {
    aimWithFirstCrossHair(services_, FSelectionForm, FCrossLines);
  }
}

void TScreenCamera::SelectionMouseUp(Qt::MouseButton, Qt::KeyboardModifiers) {
  SelectionDragging = false;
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
