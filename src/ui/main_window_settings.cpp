// SPDX-License-Identifier: GPL-3.0-or-later
// The settings pages: region mode, region position and size, duration
// limit, option check boxes and the preview switch. Every handler writes
// straight into the camera.
#include <QRadioButton>
#include <QTimer>

#include "ui/controls.h"
#include "ui/conversions.h"
#include "ui/main_window.h"

namespace lumora::ui {

// Carries the main window's settings controls into the camera. Number fields are parsed here: text
// that is no number makes the caller stop, and the message is queued instead of shown inside a
// change handler. RadioGroup1Click is the full pass over check boxes, duration and region mode,
// while the smaller handlers pass on their own part. Region fields and sliders write to each
// other, so a single edit can run several handlers nested before the values settle. The region is
// gathered in the window's FRegion members first and reaches the camera only when all four numbers
// are readable.
bool TfrmMain::readInt(QLineEdit* edit, std::int32_t& value) {
  if (strToInt(edit->text(), value)) return true;
  // Reported once the handlers that ran into it have returned.
  if (!conversionErrorQueued_) {
    // While a report is queued, further unreadable fields return false without queueing another,
    // so a pass over several fields gives one message.
    conversionErrorQueued_ = true;
    // Copied now, since the field may hold other text by the time the timer fires.
    const QString text = edit->text();
    // With the window as context object, Qt drops the call if the window is destroyed first.
    QTimer::singleShot(0, this, [this, text] {
      // Cleared before the report, so that a failure during or after the message can queue its
      // own.
      conversionErrorQueued_ = false;
      reportConversionError(this, text);
    });
  }
  return false;
}

// ---- Apply all settings ---------------------------------------------------

void TfrmMain::RadioGroup1Click(QObject*) {
  // The check boxes and the preview go first, so they reach the camera even when a number further
  // down cannot be read.
  if (!Camera) return;
  Camera->Settings.FRecordCursor = CheckBox1->isChecked();
  Camera->Settings.FCompress = CheckBox2->isChecked();
  Camera->Settings.FShowFrame = CheckBox3->isChecked();
  Camera->Settings.FDrawCross = CheckBox4->isChecked();
  Camera->Settings.FMinimizeOnStart = CheckBox5->isChecked();
  Camera->Settings.FRestoreAfter = CheckBox6->isChecked();

  Camera->SetPreview(CheckBox8->isChecked());

  // An unreadable duration ends the pass here: region mode and enabled fields stay as they were.
  if (!buildDuration()) return;

  const auto enableRegion = [this](bool position, bool size, bool frame) {
    Edit1->setEnabled(position);
    Edit2->setEnabled(position);
    Edit3->setEnabled(size);
    Edit4->setEnabled(size);
    CheckBox3->setEnabled(frame);
    CheckBox4->setEnabled(frame);
  };
  switch (RadioGroup1->itemIndex()) {
    case 0:
      enableRegion(false, false, true);
      // The drawn region is chosen only by a start.
      if (AdvGlowButton1->text() == kStopCaption) Camera->Settings.FRegionMode = capture::TRegionMode::Drawn;
      break;
    case kFollowMouseItem:
      // A kept choice the desktop cannot follow: the region stays where it is.
      if (!RadioGroup1->button(kFollowMouseItem)->isEnabled()) {
        RadioGroup1->setItemIndex(kFixedRegionItem);
        // The nested call makes the whole pass for the fixed item. Without the return after it,
        // this pass would go on and set the follow mode over it.
        RadioGroup1Click(RadioGroup1);
        return;
      }
      enableRegion(false, true, true);
      // The mode changes only after the four numbers were accepted; otherwise the camera keeps its
      // former mode and rectangle.
      if (!copyRegion()) return;
      Camera->Settings.FRegionMode = capture::TRegionMode::FollowMouse;
      break;
    case 2:
      enableRegion(true, true, true);
      if (!copyRegion()) return;
      Camera->Settings.FRegionMode = capture::TRegionMode::Fixed;
      break;
    case 3:
      enableRegion(false, false, false);
      Camera->Settings.FRegionMode = capture::TRegionMode::FullScreen;
      break;
    default:
      break;
  }

  // Each pair of arrows follows its field. Edit1, which holds the left position, belongs to
  // UpDownTop, and Edit2 to UpDownLeft; regionEditChange pairs them the same way.
  UpDownTop->setEnabled(Edit1->isEnabled());
  UpDownLeft->setEnabled(Edit2->isEnabled());
  UpDownWidth->setEnabled(Edit3->isEnabled());
  UpDownHeight->setEnabled(Edit4->isEnabled());
}

// The camera gets the rectangle in one go after the last field parsed. If Edit3 is unreadable,
// FRegionLeft and FRegionTop are already new, but the camera still holds its old four values.
bool TfrmMain::copyRegion() {
  std::int32_t v = 0;
  if (!readInt(Edit1, v)) return false;
  FRegionLeft = v;
  if (!readInt(Edit2, v)) return false;
  FRegionTop = v;
  if (!readInt(Edit3, v)) return false;
  FRegionWidth = v;
  if (!readInt(Edit4, v)) return false;
  FRegionHeight = v;
  Camera->FLeft = FRegionLeft;
  Camera->FTop = FRegionTop;
  Camera->FWidth = FRegionWidth;
  Camera->FHeight = FRegionHeight;
  return true;
}

// Each number is narrowed to one byte, so it has to fit 0 to 255. The camera receives the
// structure only when all three fields were readable; without a camera the window's own copy is
// still filled.
bool TfrmMain::buildDuration() {
  std::int32_t hours = 0, minutes = 0, seconds = 0;
  FDuration.Enabled = CheckBox9->isChecked();
  if (!readInt(Edit5, hours)) return false;
  FDuration.Hours = static_cast<std::uint8_t>(hours);
  if (!readInt(Edit6, minutes)) return false;
  FDuration.Minutes = static_cast<std::uint8_t>(minutes);
  if (!readInt(Edit7, seconds)) return false;
  FDuration.Seconds = static_cast<std::uint8_t>(seconds);
  if (Camera) Camera->Settings.FDuration = FDuration;
  return true;
}

// ---- Region edits -----------------------------------------------------------

void TfrmMain::regionEditChange(QLineEdit* sender, int which) {
  if (!Camera) return;
  // Runs the same handler, nested, before going on.
  if (sender->text().isEmpty()) sender->setText(QStringLiteral("0"));

  // Both arrays use the order of `which`: left, top, width, height.
  QLineEdit* const edits[4] = {Edit1, Edit2, Edit3, Edit4};
  UpDown* const arrows[4] = {UpDownTop, UpDownLeft, UpDownWidth, UpDownHeight};
  for (int i = 0; i < 4; ++i) {
    std::int32_t v = 0;
    if (!readInt(edits[i], v)) return;
    // Replacing the text runs the handler again, nested. With a maximum of 1920, an entry of 5000
    // becomes 1920, and the nested run finds nothing more to cut, so the recursion ends.
    if (v > arrows[i]->maximum()) edits[i]->setText(QString::number(arrows[i]->maximum()));
  }

  // The fields are parsed again because the loop's values are out of date once a text was cut.
  std::int32_t v = 0;
  if (!readInt(Edit1, v)) return;
  FRegionLeft = v;
  if (!readInt(Edit2, v)) return;
  FRegionTop = v;
  if (!readInt(Edit3, v)) return;
  FRegionWidth = v;
  if (!readInt(Edit4, v)) return;
  FRegionHeight = v;

  // Only the slider of the edited field moves. Its change handler writes the slider's position
  // back into the field.
  if (which == 0) AdvTrackBar1->setPosition(FRegionLeft);
  if (which == 1) AdvTrackBar2->setPosition(FRegionTop);

  // Whatever the nested handlers left in the fields is what the camera gets.
  Camera->FLeft = FRegionLeft;
  Camera->FTop = FRegionTop;
  Camera->FWidth = FRegionWidth;
  Camera->FHeight = FRegionHeight;
}

void TfrmMain::Edit1Change(QObject*) { regionEditChange(Edit1, 0); }
void TfrmMain::Edit2Change(QObject*) { regionEditChange(Edit2, 1); }
void TfrmMain::Edit3Change(QObject*) { regionEditChange(Edit3, 2); }
void TfrmMain::Edit4Change(QObject*) { regionEditChange(Edit4, 3); }

// Backspace and the ASCII digits pass; any other key is turned into the null character, which
// marks it as refused. A minus sign is refused too, so typing cannot enter a negative number.
void TfrmMain::digitsOnly(QChar& Key) {
  if (Key == QChar(8)) return;
  if (Key >= QLatin1Char('0') && Key <= QLatin1Char('9')) return;
  Key = QChar(0);
}

void TfrmMain::Edit1KeyPress(QObject*, QChar& Key) { digitsOnly(Key); }
void TfrmMain::Edit2KeyPress(QObject*, QChar& Key) { digitsOnly(Key); }
void TfrmMain::Edit3KeyPress(QObject*, QChar& Key) { digitsOnly(Key); }
void TfrmMain::Edit4KeyPress(QObject*, QChar& Key) { digitsOnly(Key); }

// ---- X and Y sliders ----------------------------------------------------------

void TfrmMain::AdvTrackBar1Change(QObject*) {
  std::int32_t width = 0;
  if (!readInt(Edit3, width)) return;
  // The range is renewed before the position is read, so that the region stays on the screen: 1920
  // pixels less a width of 400 leave positions up to 1520.
  AdvTrackBar1->setMax(screenWidth() - width);
  Edit1->setText(QString::number(AdvTrackBar1->position()));
}

void TfrmMain::AdvTrackBar2Change(QObject*) {
  std::int32_t height = 0;
  if (!readInt(Edit4, height)) return;
  AdvTrackBar2->setMax(screenHeight() - height);
  Edit2->setText(QString::number(AdvTrackBar2->position()));
}

// ---- Option check boxes ---------------------------------------------------------

void TfrmMain::CheckBox1Click(QObject*) {
  if (Camera) Camera->Settings.FRecordCursor = CheckBox1->isChecked();
}
void TfrmMain::CheckBox2Click(QObject*) {
  if (Camera) Camera->Settings.FCompress = CheckBox2->isChecked();
}
void TfrmMain::CheckBox3Click(QObject*) {
  if (Camera) Camera->Settings.FShowFrame = CheckBox3->isChecked();
}
void TfrmMain::CheckBox4Click(QObject*) {
  if (Camera) Camera->Settings.FDrawCross = CheckBox4->isChecked();
}
void TfrmMain::CheckBox5Click(QObject*) {
  if (Camera) Camera->Settings.FMinimizeOnStart = CheckBox5->isChecked();
}
void TfrmMain::CheckBox6Click(QObject*) {
  if (Camera) Camera->Settings.FRestoreAfter = CheckBox6->isChecked();
}

void TfrmMain::CheckBox8Click(QObject* Sender) {
  if (!Camera) return;
  RadioGroup1Click(Sender);
  // This call comes after the pass has copied duration and region; the one inside RadioGroup1Click
  // comes before them.
  Camera->SetPreview(CheckBox8->isChecked());
}

// ---- Duration limit ---------------------------------------------------------------

void TfrmMain::CheckBox9Click(QObject*) {
  // The fields are switched only if all three numbers could be read.
  if (!buildDuration()) return;
  const bool on = CheckBox9->isChecked();
  // Fields and arrows are different classes; the casts give the list a single element type.
  for (QWidget* w : {static_cast<QWidget*>(Edit5), static_cast<QWidget*>(UpDown1), static_cast<QWidget*>(Edit6),
                     static_cast<QWidget*>(UpDown2), static_cast<QWidget*>(Edit7), static_cast<QWidget*>(UpDown3)})
    w->setEnabled(on);
}

void TfrmMain::Edit5Change(QObject*) { buildDuration(); }
void TfrmMain::Edit6Change(QObject*) { buildDuration(); }
void TfrmMain::Edit7Change(QObject*) { buildDuration(); }

}  // namespace lumora::ui
