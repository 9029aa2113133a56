// SPDX-License-Identifier: GPL-3.0-or-later
// The settings pages of the main window: what each control writes into
// the camera, and the chain of clamps between the region edits, their
// arrows and the X and Y sliders.
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QFile>
#include <QRadioButton>
#include <QTabBar>
#include <QToolButton>

#include "fixture.h"
#include "platform/hotkeys/hotkeys.h"
#include "platform/vfw/icm.h"
#include "platform/vfw/vfw_types.h"
#include "ui/controls.h"
#include "ui/settings_store.h"

namespace lumora::testing {
namespace {

using SettingsTest = WindowTest;

// The four flags set first are the opposite of what the form's boxes show, so the values expected
// below can only come from RadioGroup1Click copying the controls.
TEST_F(SettingsTest, FirstApplyWritesTheFormsValues) {
  // The camera's own defaults hold until the first apply.
  cam().Settings.FDrawCross = true;
  cam().Settings.FMinimizeOnStart = true;
  cam().Settings.FRestoreAfter = true;
  cam().Settings.FRecordCursor = true;
  w().RadioGroup1Click(w().AdvGlowButton1);
  EXPECT_FALSE(cam().Settings.FRecordCursor);
  EXPECT_FALSE(cam().Settings.FCompress);
  EXPECT_TRUE(cam().Settings.FShowFrame);
  EXPECT_FALSE(cam().Settings.FDrawCross);
  EXPECT_FALSE(cam().Settings.FMinimizeOnStart);
  EXPECT_FALSE(cam().Settings.FRestoreAfter);
  EXPECT_FALSE(cam().FPreviewOn);
  EXPECT_FALSE(cam().Settings.FDuration.Enabled);
  EXPECT_EQ(cam().Settings.FDuration.Hours + cam().Settings.FDuration.Minutes + cam().Settings.FDuration.Seconds, 0);
  // Item 2 is the one the form loads with, and item number and camera mode agree here.
  EXPECT_EQ(static_cast<int>(cam().Settings.FRegionMode.load()), 2);
  EXPECT_EQ(cam().FLeft, 0);
  EXPECT_EQ(cam().FTop, 0);
  EXPECT_EQ(cam().FWidth, 640);
  EXPECT_EQ(cam().FHeight, 480);
  EXPECT_TRUE(w().Edit1->isEnabled());
  EXPECT_TRUE(w().Edit2->isEnabled());
}

TEST_F(SettingsTest, FormAsLoaded) {
  EXPECT_EQ(w().windowTitle().toStdString(), "lumora video  SHIFT+ESC - сохранить, ESC - отмена");
  EXPECT_EQ(w().size(), QSize(492, 511));
  EXPECT_EQ(w().AdvGlowButton1->text().toStdString(), "Старт");
  EXPECT_EQ(w().RadioGroup1->itemIndex(), 2);
  EXPECT_EQ(w().RadioGroup1->items().value(1).toStdString(), "Регион, перемещающийся вслед за мышкой ");
  EXPECT_EQ(w().AdvOfficePager1->currentIndex(), 0);
  EXPECT_EQ(w().AdvOfficePager1->count(), 5);  // the form's four and the sound page
  EXPECT_EQ(w().AdvOfficePager1->tabText(3).toStdString(), "Инфо");
  EXPECT_EQ(w().AdvTrackBar1->max(), 10);  // the slider's own default
  EXPECT_EQ(w().AdvTrackBar2->max(), 544);
  EXPECT_EQ(w().Edit3->maxLength(), 4);
  EXPECT_TRUE(w().CheckBox3->isChecked());
  // The window is not shown yet, so isVisible() would be false for every control. isVisibleTo()
  // asks whether the box would show together with the window.
  EXPECT_FALSE(w().CheckBox4->isVisibleTo(&w()));
  EXPECT_FALSE(w().BCancel->isEnabled());
  EXPECT_FALSE(w().LStatus->isEnabled());
  EXPECT_EQ(w().LStatus->text().toStdString(), "Статус");
  EXPECT_FALSE(w().Edit5->isEnabled());
  EXPECT_TRUE(w().Edit5->isReadOnly());
  EXPECT_FALSE(w().UpDown1->isEnabled());
  EXPECT_EQ(w().UpDown1->maximum(), 99);
  EXPECT_EQ(w().UpDown2->maximum(), 59);
  EXPECT_EQ(w().CheckBox6->toolTip().toStdString(), "Восстановить приложение после записи");
  EXPECT_EQ(w().font().pointSize(), 8);
}

// The screen is 1920 by 1080. UpDownTop ends at the screen's width and UpDownLeft at its height,
// which is the reverse of what the names suggest.
TEST_F(SettingsTest, ActivationBoundsTheArrowsByTheScreen) {
  EXPECT_EQ(w().UpDownTop->maximum(), 1920);
  EXPECT_EQ(w().UpDownLeft->maximum(), 1080);
  EXPECT_EQ(w().UpDownWidth->maximum(), 1920);
  EXPECT_EQ(w().UpDownHeight->maximum(), 1080);
}

TEST_F(SettingsTest, WidthAboveTheScreenIsCutAtTheFourthDigit) {
  w().show();
  typeOver(w().Edit3, "5000");
  EXPECT_EQ(w().Edit3->text().toStdString(), "1920");
  EXPECT_EQ(cam().FWidth, 1920);
  // The first four digits are cut to 1920 as before. That already fills the edit, so the last 0
  // finds no room and the text stays 1920.
  typeOver(w().Edit3, "50000");  // the edit takes four characters
  EXPECT_EQ(w().Edit3->text().toStdString(), "1920");
}

TEST_F(SettingsTest, EmptiedEditReadsZero) {
  w().show();
  w().Edit3->setFocus();
  w().Edit3->selectAll();
  // With everything selected, one Backspace empties the edit. The empty text is turned into 0 and
  // written to the camera, while the height keeps its 480.
  QTest::keyClick(w().Edit3, Qt::Key_Backspace);
  EXPECT_EQ(w().Edit3->text().toStdString(), "0");
  EXPECT_EQ(cam().FWidth, 0);
  EXPECT_EQ(cam().FHeight, 480);
}

TEST_F(SettingsTest, XIsClampedToTheScreenMinusTheWidthOnceTheSliderMoved) {
  w().show();
  typeOver(w().Edit1, "1");  // the slider's first change sets its range
  EXPECT_EQ(w().AdvTrackBar1->max(), 1280);
  // The limit is 1920 - 640 = 1280. On the way to 1900 the texts 1, 19 and 190 pass unchanged and
  // only the fourth digit is cut.
  typeOver(w().Edit1, "1900");
  EXPECT_EQ(w().Edit1->text().toStdString(), "1280");
  EXPECT_EQ(cam().FLeft, 1280);
  EXPECT_EQ(w().regionLeft(), 1280);
  EXPECT_EQ(w().AdvTrackBar1->position(), 1280);
}

// The counterpart of the test above. The text 25 meets the loaded maximum of 10 and is cut to it;
// the same change then widens the range to 1280, too late for this value.
TEST_F(SettingsTest, BeforeItsFirstChangeTheXSliderEndsAtTen) {
  w().Edit1->setText("25");  // reaches the edit in one piece, as a paste does
  EXPECT_EQ(w().Edit1->text().toStdString(), "10");
  EXPECT_EQ(cam().FLeft, 10);
  EXPECT_EQ(w().AdvTrackBar1->max(), 1280);
}

TEST_F(SettingsTest, YFollowsTheHeight) {
  w().show();
  // The first digit already replaces the slider's loaded maximum of 544, so the text ends at 600
  // and not at 544.
  typeOver(w().Edit2, "1000");
  EXPECT_EQ(w().Edit2->text().toStdString(), "600");  // 1080 - 480
  EXPECT_EQ(cam().FTop, 600);
  // The limit for Y would now be 1080 - 1080 = 0, but a change of the height alone does not apply
  // it.
  typeOver(w().Edit4, "1080");
  EXPECT_EQ(cam().FHeight, 1080);
  EXPECT_EQ(cam().FTop, 600);  // a later, larger height does not move Y
}

TEST_F(SettingsTest, SliderMovesWriteTheEdit) {
  w().AdvTrackBar1->setPosition(5);
  EXPECT_EQ(w().Edit1->text().toStdString(), "5");
  EXPECT_EQ(cam().FLeft, 5);
  // The move to 5 was the slider's first change and set its range, so this one stops at 1280 and
  // not at 10.
  w().AdvTrackBar1->setPosition(1500);  // clamped to 1920 - 640
  EXPECT_EQ(w().Edit1->text().toStdString(), "1280");
  EXPECT_EQ(cam().FLeft, 1280);
  // A larger width lowers the range at the slider's next change.
  w().Edit3->setText("1000");
  // The old range up to 1280 still accepts 1000. The change then sets the maximum to 1920 - 1000 =
  // 920 and pulls both the position and the edit back to it.
  w().AdvTrackBar1->setPosition(1000);
  EXPECT_EQ(w().AdvTrackBar1->max(), 920);
  EXPECT_EQ(w().Edit1->text().toStdString(), "920");
  EXPECT_EQ(cam().FLeft, 920);
}

TEST_F(SettingsTest, OnlyDigitsAndBackspaceAreTyped) {
  w().show();
  // The clipboard holds digits on purpose: a refused Ctrl+V then shows that the key itself is
  // blocked, not that the pasted text was unfit.
  QApplication::clipboard()->setText("77");
  for (QLineEdit* e : {w().Edit1, w().Edit2, w().Edit3, w().Edit4}) {
    const QString before = e->text();
    e->setFocus();
    // The cursor goes to the end with nothing selected, so a key that got through would lengthen
    // the text and be noticed.
    e->end(false);
    QTest::keyClicks(e, "a-. ");
    QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(e->text(), before) << e->objectName().toStdString();
  }
  // Backspace must still get through the key filter. It removes the only digit, and the empty edit
  // reads 0 again.
  typeOver(w().Edit4, "3");
  QTest::keyClick(w().Edit4, Qt::Key_Backspace);
  EXPECT_EQ(w().Edit4->text().toStdString(), "0");
}

TEST_F(SettingsTest, ArrowsWritePlainDigitsWithinTheirRange) {
  // From 1919 one step reaches the maximum and a second one changes nothing. The text must be 1920
  // without a thousands separator, because the edit is read back as a number.
  w().Edit3->setText("1919");
  w().UpDownWidth->step(+1);
  EXPECT_EQ(w().Edit3->text().toStdString(), "1920");
  w().UpDownWidth->step(+1);
  EXPECT_EQ(w().Edit3->text().toStdString(), "1920");
  EXPECT_EQ(cam().FWidth, 1920);
  w().show();
  w().Edit4->setFocus();
  // The Down key in the edit works its arrows: 480 becomes 479.
  QTest::keyClick(w().Edit4, Qt::Key_Down);
  EXPECT_EQ(w().Edit4->text().toStdString(), "479");
  // The range is 16-bit signed.
  w().UpDownWidth->setMaximum(40000);
  // 40000 does not fit into 16 signed bits and wraps to -25536.
  EXPECT_EQ(w().UpDownWidth->maximum(), 40000 - 65536);
}

TEST_F(SettingsTest, PastedTextThatIsNoNumberIsReportedOnce) {
  cam().FLeft = 3;
  // setText() bypasses the key filter, which is how a letter gets into the edit at all. The 3 put
  // into FLeft beforehand shows that a failed conversion writes nothing.
  w().Edit1->setText("1a");
  EXPECT_EQ(cam().FLeft, 3);
  // The report does not come from within setText() but later, so the test has to wait for it.
  ASSERT_TRUE(waitFor([&] { return !conversionErrors.empty(); }, 2000));
  // One more round of events gives a second report the chance to arrive before the list is
  // compared with exactly one entry.
  QCoreApplication::processEvents();
  EXPECT_EQ(conversionErrors, std::vector<std::string>{"'1a' не является допустимым целым числом"});
}

// One row for each item of RadioGroup1: which groups of controls are enabled after the click and
// what reaches the camera. The three flags stand for the position edits with their arrows, the
// size edits with theirs, and CheckBox3 with CheckBox4.
struct ModeCase {
  int item;
  bool position, size, frame;
  int modeAfter;  // -1: unchanged
  // Whether the click also copies the edits into the camera's region. It is separate from
  // modeAfter because item 3 sets the mode but leaves the region alone.
  bool regionCopied;
};

TEST_F(SettingsTest, RegionModeEnablesItsControlsAndReachesTheCamera) {
  const ModeCase cases[] = {
      {0, false, false, true, -1, false},
      {1, false, true, true, 1, true},
      {2, true, true, true, 2, true},
      {3, false, false, false, 3, false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.item);
    cam().Settings.FRegionMode = static_cast<capture::TRegionMode>(7);
    cam().FLeft = 77;
    cam().FWidth = 77;
    // Another item has to be selected first, or the click on c.item might change nothing. Item 0
    // is reached from item 1, the others from item 0.
    w().RadioGroup1->setItemIndex(c.item == 0 ? 1 : 0);
    // That selection may itself have written to the camera, so the markers are set again. No row
    // yields mode 7 or a coordinate of 77, so a marker still in place means that nothing was
    // written.
    cam().Settings.FRegionMode = static_cast<capture::TRegionMode>(7);
    cam().FLeft = 77;
    cam().FWidth = 77;
    w().RadioGroup1->button(c.item)->click();
    EXPECT_EQ(w().Edit1->isEnabled(), c.position);
    EXPECT_EQ(w().Edit2->isEnabled(), c.position);
    EXPECT_EQ(w().UpDownTop->isEnabled(), c.position);
    EXPECT_EQ(w().UpDownLeft->isEnabled(), c.position);
    EXPECT_EQ(w().Edit3->isEnabled(), c.size);
    EXPECT_EQ(w().Edit4->isEnabled(), c.size);
    EXPECT_EQ(w().UpDownWidth->isEnabled(), c.size);
    EXPECT_EQ(w().UpDownHeight->isEnabled(), c.size);
    EXPECT_EQ(w().CheckBox3->isEnabled(), c.frame);
    EXPECT_EQ(w().CheckBox4->isEnabled(), c.frame);
    EXPECT_TRUE(w().AdvTrackBar1->isEnabled());
    // For item 0 the camera must still hold the marker 7: choosing it reaches the camera only at a
    // start, as the next test shows.
    EXPECT_EQ(static_cast<int>(cam().Settings.FRegionMode.load()), c.modeAfter < 0 ? 7 : c.modeAfter);
    EXPECT_EQ(cam().FLeft, c.regionCopied ? 0 : 77);
    EXPECT_EQ(cam().FWidth, c.regionCopied ? 640 : 77);
    EXPECT_TRUE(cam().Settings.FShowFrame);  // taken from the box even when disabled
  }
}

TEST_F(SettingsTest, DrawnRegionModeReachesTheCameraOnlyWhenStarting) {
  const capture::TRegionMode before = cam().Settings.FRegionMode;
  w().RadioGroup1->button(0)->click();
  EXPECT_EQ(cam().Settings.FRegionMode, before);
  // The test imitates a start by giving the button its running caption and passing it as the
  // sender. The same selection that was held back above is now written as mode 0.
  w().AdvGlowButton1->setText("Стоп");
  w().RadioGroup1Click(w().AdvGlowButton1);
  EXPECT_EQ(static_cast<int>(cam().Settings.FRegionMode.load()), 0);
}

TEST_F(SettingsTest, DurationBoxEnablesItsControlsAndSetsTheLimit) {
  QWidget* const controls[] = {w().Edit5, w().UpDown1, w().Edit6, w().UpDown2, w().Edit7, w().UpDown3};
  w().CheckBox9->click();
  for (QWidget* c : controls) EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
  EXPECT_TRUE(cam().Settings.FDuration.Enabled);
  w().UpDown1->step(+1);
  // 70 steps from 0 must stop at 59 and not wrap round or carry into the minutes.
  for (int i = 0; i < 70; ++i) w().UpDown3->step(+1);
  // A step down from 0 stays at 0.
  w().UpDown2->step(-1);
  EXPECT_EQ(w().Edit5->text().toStdString(), "1");
  EXPECT_EQ(w().Edit7->text().toStdString(), "59");
  EXPECT_EQ(w().Edit6->text().toStdString(), "0");
  EXPECT_EQ(cam().Settings.FDuration.Hours, 1);
  EXPECT_EQ(cam().Settings.FDuration.Minutes, 0);
  EXPECT_EQ(cam().Settings.FDuration.Seconds, 59);
  // Switching the limit off clears only Enabled. The numbers stay in the camera, so code that uses
  // them has to look at Enabled first.
  w().CheckBox9->click();
  for (QWidget* c : controls) EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
  EXPECT_FALSE(cam().Settings.FDuration.Enabled);
  EXPECT_EQ(cam().Settings.FDuration.Hours, 1);
  EXPECT_EQ(cam().Settings.FDuration.Seconds, 59);
}

// Each box is paired with the camera field it must write, so a new option is covered by adding a
// row. CheckBox4 is included although the form hides it.
TEST_F(SettingsTest, OptionBoxesWriteOneFieldEach) {
  struct Box {
    QCheckBox* box;
    std::atomic<bool>* field;
  };
  const Box boxes[] = {{w().CheckBox1, &cam().Settings.FRecordCursor},   {w().CheckBox2, &cam().Settings.FCompress},
                       {w().CheckBox3, &cam().Settings.FShowFrame},      {w().CheckBox4, &cam().Settings.FDrawCross},
                       {w().CheckBox5, &cam().Settings.FMinimizeOnStart}, {w().CheckBox6, &cam().Settings.FRestoreAfter}};
  for (const Box& b : boxes) {
    // Toggling twice checks both directions whatever state the box starts in, and leaves it as it
    // was found.
    b.box->setChecked(!b.box->isChecked());  // set by the program: still a click
    EXPECT_EQ(b.field->load(), b.box->isChecked()) << b.box->objectName().toStdString();
    b.box->setChecked(!b.box->isChecked());
    EXPECT_EQ(b.field->load(), b.box->isChecked()) << b.box->objectName().toStdString();
  }
}

TEST_F(SettingsTest, PreviewBoxSwitchesThePreview) {
  w().CheckBox8->click();
  EXPECT_TRUE(cam().FPreviewOn);
  // The tracking timer follows the preview: it runs while the preview is on and stops with it.
  EXPECT_TRUE(cam().FTrackTimer->isActive());
  EXPECT_EQ(static_cast<int>(cam().Settings.FRegionMode.load()), 2);
  w().CheckBox8->click();
  EXPECT_FALSE(cam().FPreviewOn);
  EXPECT_FALSE(cam().FTrackTimer->isActive());
}

// A screen that cannot tell where the pointer is offers no region that
// follows it, and says why.
TEST_F(WindowTest, FollowingTheMouseIsNotOfferedWhereTheScreenDoesNotTellThePointer) {
  EXPECT_TRUE(w().RadioGroup1->button(ui::kFollowMouseItem)->isEnabled());
  screen->setTellsPointer(false);
  restartWindows();
  // The button is fetched after restartWindows(), since one taken earlier would belong to the
  // window that was replaced.
  QAbstractButton* follow = w().RadioGroup1->button(ui::kFollowMouseItem);
  EXPECT_FALSE(follow->isEnabled());
  EXPECT_EQ(follow->toolTip(), ui::kNoPointerHint);
}

// ---- Kept between starts ---------------------------------------------------

// The user's configuration folder is the test's own.
class KeptSettingsTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    previous_ = qgetenv("XDG_CONFIG_HOME");
    // settingsFilePath() follows this variable at the time of each call, so everything a test
    // reads or writes goes below its temporary folder and not into the user's own settings.
    qputenv("XDG_CONFIG_HOME", (temp.path() + QStringLiteral("/config")).toUtf8());
  }
  void TearDown() override {
    // Put back even when a test stops at a failed ASSERT, because TearDown still runs. A variable
    // that was unset comes back empty, which the XDG rules treat as unset.
    qputenv("XDG_CONFIG_HOME", previous_);
    WindowTest::TearDown();
  }
  // Gathers the settings from the present windows at each call, so one comparison covers all kept
  // values and also works after restartWindows().
  ui::KeptSettings shown() { return ui::currentSettings(w(), *options); }
  // What the program does when its window closes and when it starts.
  void closeAndStartAgain() {
    // The file must be written before the compressors are reset: shown() includes their states,
    // and the other way round the defaults would be kept. A failed ASSERT leaves only this helper,
    // not the test that called it.
    ASSERT_TRUE(ui::writeSettings(shown(), ui::settingsFilePath()));
    // A new process: every compressor has its defaults.
    for (int i = 0; i < cam().FCompressorCount; ++i) setState(cam().FCompressors[static_cast<std::size_t>(i)].fccHandler, {});
    restartWindows();
    ui::applySettings(ui::readSettings(ui::settingsFilePath()), w(), *options);
  }

  // What a compressor's own dialog sets.
  static void setState(vfw::FOURCC handler, const std::string& state) {
    const vfw::HIC hic = vfw::ICOpen(vfw::ICTYPE_VIDEO, handler, vfw::ICMODE_QUERY);
    ASSERT_NE(hic, nullptr);
    // An empty state goes in as a null pointer with size 0, which puts the compressor back to its
    // defaults.
    EXPECT_EQ(vfw::ICSendMessage(hic, vfw::ICM_SETSTATE, state.empty() ? 0 : reinterpret_cast<std::intptr_t>(state.data()),
                                 static_cast<std::intptr_t>(state.size())),
              vfw::ICERR_OK);
    vfw::ICClose(hic);
  }
  static std::size_t stateSize(vfw::FOURCC handler) {
    const vfw::HIC hic = vfw::ICOpen(vfw::ICTYPE_VIDEO, handler, vfw::ICMODE_QUERY);
    // ICM_GETSTATE without a buffer asks for the size of the state only.
    const auto size = hic ? vfw::ICSendMessage(hic, vfw::ICM_GETSTATE, 0, 0) : -1;
    if (hic) vfw::ICClose(hic);
    // A compressor that cannot be opened gives -1, which becomes the largest std::size_t and so is
    // never mistaken for an empty state or a real size.
    return static_cast<std::size_t>(size);
  }

  QByteArray previous_;
};

// Kept on a desktop that told the pointer, a following region comes back
// on one that does not as a region that stays where it is.
TEST_F(KeptSettingsTest, AKeptFollowingRegionStaysFixedWhereTheScreenDoesNotTellThePointer) {
  w().RadioGroup1->button(ui::kFollowMouseItem)->click();
  ASSERT_EQ(cam().Settings.FRegionMode.load(), capture::TRegionMode::FollowMouse);
  // Written while the screen still tells the pointer, so the file really holds the following mode
  // and the change to a fixed region must happen when it is applied.
  ASSERT_TRUE(ui::writeSettings(shown(), ui::settingsFilePath()));
  screen->setTellsPointer(false);
  restartWindows();
  ui::applySettings(ui::readSettings(ui::settingsFilePath()), w(), *options);
  EXPECT_EQ(w().RadioGroup1->itemIndex(), ui::kFixedRegionItem);
  EXPECT_EQ(cam().Settings.FRegionMode.load(), capture::TRegionMode::Fixed);
}

TEST_F(KeptSettingsTest, TheFileLiesInTheConfigurationFolder) {
  EXPECT_EQ(ui::settingsFilePath(), temp.path() + QStringLiteral("/config/lumora-video/settings.ini"));
  qputenv("XDG_CONFIG_HOME", "relative/path");  // not absolute: the default folder
  EXPECT_TRUE(ui::settingsFilePath().endsWith(QStringLiteral("/.config/lumora-video/settings.ini")));
}

TEST_F(KeptSettingsTest, FirstStartShowsTheFormsValues) {
  // No file exists yet in the temporary folder; reading a missing file gives a default
  // KeptSettings.
  EXPECT_EQ(ui::readSettings(ui::settingsFilePath()), ui::KeptSettings{});
  EXPECT_EQ(shown(), ui::KeptSettings{});
  // Applying the defaults to a fresh form must change nothing, and must not choose a compressor
  // either: the index stays -1.
  ui::applySettings(ui::readSettings(ui::settingsFilePath()), w(), *options);
  EXPECT_EQ(shown(), ui::KeptSettings{});
  EXPECT_EQ(cam().Settings.FCompressorIndex.load(), -1);
}

TEST_F(KeptSettingsTest, WhatTheUserSetComesBackAfterARestartAndResetGoesBackToTheForms) {
  w().show();
  // The user's changes, made through the controls.
  w().RadioGroup1->button(1)->click();
  typeOver(w().Edit3, "800");
  typeOver(w().Edit4, "600");
  // Item 2 is needed for the next two edits, which item 1 disables. The size is set first because
  // it bounds the position: 1000 fits below 1920 - 800 = 1120, and 300 below 1080 - 600 = 480.
  w().RadioGroup1->button(2)->click();
  typeOver(w().Edit1, "1000");
  typeOver(w().Edit2, "300");
  w().CheckBox3->click();  // before full screen disables it
  // Full screen comes after the typing because it disables the region edits. Their values must be
  // kept all the same.
  w().RadioGroup1->button(3)->click();
  w().CheckBox1->click();
  w().CheckBox2->click();
  w().CheckBox6->click();
  w().CheckBox8->click();
  w().CheckBox9->click();
  w().UpDown1->step(+1);
  w().UpDown2->step(+1);
  w().UpDown3->step(+1);
  // The sound page is the fifth, behind the form's four, and its box is found by type.
  auto* sound = w().AdvOfficePager1->widget(4)->findChild<QComboBox*>();
  ASSERT_NE(sound, nullptr);
  sound->setCurrentIndex(sound->findData(QStringLiteral("desktop")));
  options->show();
  // With a single compressor the last entry would also be the first, and a restart that simply
  // chose the first would pass.
  ASSERT_GE(options->VideoCompressor->count(), 2);
  const int chosen = options->VideoCompressor->count() - 1;  // not the first entry
  options->VideoCompressor->setCurrentIndex(chosen);
  options->VideoQuality->setValue(55);
  options->EditKeyFrames->setText("25");
  options->AutoMode->click();
  options->TrackBarRecord->setValue(40);
  options->TrackBarPlayback->setValue(30);
  options->ComboBox1->setCurrentIndex(1);
  options->ComboBox2->setCurrentIndex(1);
  options->CountdownEdit->setValue(5);
  options->AdvGlowButton2->click();
  // The list in the dialog and FCompressors share their order, so one index serves both. What is
  // kept, however, is the four-character code and not the index.
  const vfw::FOURCC handler = cam().FCompressors[static_cast<std::size_t>(chosen)].fccHandler;
  // A compressor's own settings, as its dialog leaves them (the fastest
  // choice), for one that has settings.
  const vfw::FOURCC h264 = vfw::mmioFOURCC('H', '2', '6', '4');
  // True only if the compressor can be opened and its state is still empty; without it, the parts
  // about H264 are skipped.
  const bool haveH264 = stateSize(h264) == 0;
  // The state is one byte with the value 0. The length has to be given, since a plain literal
  // would be read as an empty string and reset the compressor.
  if (haveH264) setState(h264, std::string(1, '\0'));

  // Starts from the forms' values and names only what was changed above, so a field not listed
  // here must have stayed as it was.
  ui::KeptSettings expected;
  expected.regionMode = 3;
  expected.left = 1000;
  expected.top = 300;
  expected.width = 800;
  expected.height = 600;
  expected.recordCursor = true;
  expected.compress = true;
  expected.showFrame = false;
  expected.restoreAfter = true;
  expected.preview = true;
  expected.durationOn = true;
  expected.hours = expected.minutes = expected.seconds = 1;
  expected.soundSource = "desktop";
  expected.compressor = vfw::fourccText(handler);
  // The slider counts to 100 and the setting to 10000, so 55 becomes 5500.
  expected.quality = 5500;
  expected.keyFrameEvery = 25;
  expected.recordIntervalMs = 40;
  expected.playbackRate = 30;
  expected.autoMode = false;
  expected.threadPriority = 1;
  expected.colorFilter = 1;
  expected.countdownSeconds = 5;
  if (haveH264) expected.compressorStates["H264"] = std::string(1, '\0');
  // Compared before the restart too, so that a control read wrongly can be told from a value lost
  // in the file.
  EXPECT_EQ(shown(), expected);

  closeAndStartAgain();
  EXPECT_EQ(shown(), expected);
  // The camera has it too, and the compressor is the same one.
  EXPECT_EQ(cam().Settings.FRegionMode.load(), capture::TRegionMode::FullScreen);
  // A click on full screen does not copy the region, yet after applySettings() the camera must
  // have it.
  EXPECT_EQ(cam().FLeft, 1000);
  EXPECT_EQ(cam().FTop, 300);
  EXPECT_EQ(cam().FWidth, 800);
  EXPECT_EQ(cam().FHeight, 600);
  EXPECT_TRUE(cam().Settings.FRecordCursor);
  EXPECT_TRUE(cam().Settings.FCompress);
  EXPECT_FALSE(cam().Settings.FShowFrame);
  EXPECT_TRUE(cam().Settings.FRestoreAfter);
  EXPECT_TRUE(cam().FPreviewOn);
  EXPECT_TRUE(cam().Settings.FDuration.Enabled);
  EXPECT_EQ(cam().Settings.FDuration.Seconds, 1);
  EXPECT_EQ(cam().Settings.FSoundSource.text(), "desktop");
  ASSERT_EQ(cam().Settings.FCompressorIndex.load(), chosen);
  EXPECT_EQ(cam().FCompressors[static_cast<std::size_t>(chosen)].fccHandler, handler);
  EXPECT_EQ(options->VideoCompressor->currentIndex(), chosen);
  EXPECT_EQ(cam().Settings.FQuality.load(), 5500);
  EXPECT_EQ(cam().Settings.FKeyFrameEvery.load(), 25);
  EXPECT_EQ(cam().Settings.FRecordInterval.load(), 40);
  EXPECT_EQ(cam().Settings.FPlaybackRate.load(), 30);
  EXPECT_EQ(cam().Settings.FThreadPriority.load(), 1);
  EXPECT_EQ(cam().Settings.FColorFilter.load(), 1);
  options->show();  // the dialog loads what was kept
  EXPECT_EQ(options->VideoQuality->value(), 55);
  EXPECT_EQ(options->CountdownEdit->value(), 5);
  if (haveH264) {
    EXPECT_EQ(stateSize(h264), 1u);
  }

  // Reset has to reach the windows, the camera and the compressors' own states, so each is
  // checked.
  options->ResetButton->click();
  EXPECT_EQ(shown(), ui::KeptSettings{});
  EXPECT_EQ(cam().Settings.FRegionMode.load(), capture::TRegionMode::Fixed);
  EXPECT_EQ(cam().FWidth, 640);
  EXPECT_FALSE(cam().FPreviewOn);
  EXPECT_EQ(cam().Settings.FCompressorIndex.load(), -1);
  EXPECT_EQ(cam().Settings.FQuality.load(), 9000);
  EXPECT_EQ(cam().Settings.FRecordInterval.load(), 100);
  EXPECT_EQ(cam().Settings.FThreadPriority.load(), 3);
  EXPECT_EQ(cam().Settings.FSoundSource.text(), "none");
  EXPECT_EQ(options->VideoQuality->value(), 90);  // the open dialog shows it
  if (haveH264) {
    EXPECT_EQ(stateSize(h264), 0u);
  }
  options->hide();
  // The reset must also survive a restart: the old choices may not come back from the file.
  closeAndStartAgain();
  EXPECT_EQ(shown(), ui::KeptSettings{});
}

TEST_F(KeptSettingsTest, ASpoiltValueTakesTheFormsValueAndTheRestIsKept) {
  const QString path = ui::settingsFilePath();
  // Nothing has been written yet, so the folder has to be made before the file can be opened.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Each section mixes values that must be refused with ones that must be taken. Refused are
  // numbers out of range (hours=100, quality=10001), words that are no number or switch (top=abc,
  // frame=maybe), and compressor codes longer than four characters. The broken lines after the
  // first section must not stop the later ones from being read.
  file.write("[region]\nmode=7\nleft=12\ntop=abc\nwidth=-5\nheight=300\n"
             "\x01\xff\xfe garbage line\n=\n[[[\n"
             "[recording]\ncursor=true\nframe=maybe\nhours=100\nminutes=59\nsound=mic\n"
             "[video]\ncompressor=TOOLONG\nquality=10001\nkeyframes=3\ninterval=19\nrate=50\npriority=6\n"
             "filter=2\ncountdown=61\n"
             "[compressors]\nH264=!!!\nTOOLONG=AA==\nZMBV=Aw==\n");
  file.close();
  ui::KeptSettings expected;
  expected.left = 12;
  expected.height = 300;
  expected.recordCursor = true;
  // Values are judged one by one: hours=100 is dropped while minutes=59, at its limit, is kept.
  expected.minutes = 59;
  expected.soundSource = "mic";
  expected.keyFrameEvery = 3;
  expected.playbackRate = 50;
  expected.threadPriority = 6;
  expected.compressorStates["ZMBV"] = "\x03";
  EXPECT_EQ(ui::readSettings(path), expected);
  // A file that is no text at all gives the forms' values.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Opening for writing has emptied the file, so nothing of the earlier text can help the reader.
  file.write(QByteArray(4096, '\xff'));
  file.close();
  EXPECT_EQ(ui::readSettings(path), ui::KeptSettings{});
}

TEST_F(KeptSettingsTest, ACompressorNoLongerInstalledLeavesTheChoiceOpen) {
  ui::KeptSettings s;
  // The code has the right length, so it passes as a kept value and fails only when it is looked
  // up among the installed compressors.
  s.compressor = "ZZZZ";
  ui::applySettings(s, w(), *options);
  EXPECT_EQ(cam().Settings.FCompressorIndex.load(), -1);
  EXPECT_EQ(options->VideoCompressor->currentIndex(), -1);
  // The unknown code is not remembered, so the next save writes no choice.
  EXPECT_EQ(shown().compressor, "");
}

// ---- Layout ------------------------------------------------------------------

// Every tab shows inside its bar, whatever the screen's resolution makes of
// the 8-point font (96, 100 and 120 dots per inch).
TEST_F(SettingsTest, EveryTabShowsInsideTheBar) {
  // A point is 1/72 inch: 8 points at 96 dots per inch are 10.7 pixels, rounded to 11, and at 120
  // they are 13.3, rounded to 13.
  for (const int pixels : {11, 12, 13}) {
    SCOPED_TRACE(pixels);
    restartWindows();
    QFont font = w().font();
    font.setPixelSize(pixels);
    w().setFont(font);
    // The width of a tab depends on the font, so the fitting is repeated after the font was
    // changed.
    ui::fitTabsToBar(w().AdvOfficePager1);
    w().show();
    QCoreApplication::processEvents();
    QTabBar* bar = w().AdvOfficePager1->tabBar();
    // QTabBar shows its scroll arrows when the tabs do not fit, so a visible one means failure.
    for (QToolButton* arrow : bar->findChildren<QToolButton*>()) EXPECT_FALSE(arrow->isVisible());
    for (int i = 0; i < bar->count(); ++i) {
      const QRect tab = bar->tabRect(i);
      EXPECT_TRUE(bar->rect().contains(tab)) << bar->tabText(i).toStdString();
      // A tab narrower than its caption would cut the text even though the tab itself lies inside
      // the bar.
      EXPECT_GE(tab.width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)))
          << bar->tabText(i).toStdString();
    }
    // The bar itself could reach past the window's edge, so the last tab is also measured in the
    // window's coordinates.
    EXPECT_LE(bar->mapTo(&w(), bar->tabRect(bar->count() - 1).topRight()).x(), w().width());
  }
}

TEST_F(SettingsTest, TextsAreNotCoveredByTheirNeighbours) {
  w().show();
  options->show();
  QCoreApplication::processEvents();
  // Where the text of a label ends, as opposed to its box. Right-aligned text ends at the box's
  // edge; other text ends after its own width, which may be more than the box.
  const auto textEnd = [](const QLabel* label) {
    return label->x() + (label->alignment() & Qt::AlignRight
                             ? label->width()
                             : label->fontMetrics().horizontalAdvance(label->text()));
  };
  w().AdvOfficePager1->setCurrentIndex(1);
  EXPECT_LT(textEnd(w().Label4), w().Edit3->x());
  EXPECT_LE(w().fontMetrics().horizontalAdvance(w().Label4->text()), w().Label4->width());
  // The highest value gives the longest number the label has to show.
  options->VideoQuality->setValue(100);
  // QRect::right() is the last pixel inside the rectangle, hence the + 1 for the first free one.
  EXPECT_GE(options->LabelQuality->x(), options->VideoQuality->geometry().right() + 1);
  EXPECT_LE(options->LabelQuality->fontMetrics().horizontalAdvance(QStringLiteral("100")), options->LabelQuality->width());
  EXPECT_LT(textEnd(options->LabelCountdown), options->CountdownEdit->x());
  EXPECT_LE(options->ResetButton->sizeHint().width(), options->ResetButton->width());
}

// ---- Starting: hot keys another program holds, the countdown -----------------

class StartTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    // A folder of its own lets a test tell whether a recording left any file behind.
    QDir(temp.path()).mkpath(QStringLiteral("out"));
    // Answers in place of the save dialog, which would otherwise wait for a person.
    w().chooseSaveFile = [this](const QString&) -> std::optional<QString> {
      return temp.path() + QStringLiteral("/out/Clip.avi");
    };
    w().show();
  }
  // The stop click only begins the end of a session. Tests wait here before starting again or
  // finishing, while the file is being completed.
  bool sessionEnded() { return waitFor([&] { return !cam().SessionBusy(); }, 20000); }
};

TEST_F(StartTest, HotKeysAnotherProgramHoldsAreSaidWithHowToStop) {
  struct Case {
    bool taken;
    bool said;
  };
  // The free case comes first because nothing in the loop gives the key back once the other client
  // holds it.
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.taken);
    if (c.taken) hotkeys->holdByOtherClient(platform::MOD_SHIFT, platform::VK_ESCAPE);
    w().AdvGlowButton1->click();
    ASSERT_TRUE(cam().FState.recording());
    // Comparing with c.said checks both directions: the text appears when the keys are taken and
    // stays away when they are free.
    EXPECT_EQ(w().statusText() == ui::kHotKeysTakenText, c.said) << w().statusText().toStdString();
    w().AdvGlowButton1->click();  // "Стоп" still stops
    ASSERT_TRUE(sessionEnded());
  }
}

TEST_F(StartTest, CountdownComesBeforeTheFirstFrameAndEscCancelsIt) {
  options->setCountdownSeconds(2);
  w().AdvGlowButton1->click();
  // The countdown runs before any session exists, so the camera is not busy yet.
  EXPECT_FALSE(cam().SessionBusy());
  EXPECT_EQ(w().countdownLeft(), 2);
  EXPECT_EQ(w().statusText().toStdString(), "Отсчёт перед записью: 2");
  ASSERT_TRUE(waitFor([&] { return w().countdownLeft() == 1; }));
  EXPECT_EQ(w().statusText().toStdString(), "Отсчёт перед записью: 1");
  EXPECT_FALSE(cam().SessionBusy());
  // Sent with one second left, so the cancelled countdown would have started a session soon after
  // had it gone on.
  QTest::keyClick(&w(), Qt::Key_Escape);
  EXPECT_EQ(w().countdownLeft(), 0);
  EXPECT_EQ(w().AdvGlowButton1->text().toStdString(), "Старт");
  EXPECT_TRUE(w().AdvGlowButton2->isEnabled());
  // Nothing starts later either.
  EXPECT_FALSE(waitFor([&] { return cam().SessionBusy(); }, 1500));
  // A cancelled countdown must not leave even an empty file.
  EXPECT_TRUE(QDir(temp.path() + QStringLiteral("/out")).isEmpty());

  // Left to run out, the countdown starts the recording.
  w().AdvGlowButton1->click();
  ASSERT_TRUE(waitFor([&] { return cam().FState.recording(); }));
  EXPECT_EQ(w().countdownLeft(), 0);
  // Session is used only after recording() was seen to be true. Waiting for two frames makes sure
  // the stop comes after real writing.
  ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesWritten >= 2; }));
  w().AdvGlowButton1->click();
  ASSERT_TRUE(sessionEnded());
}

}  // namespace
}  // namespace lumora::testing
