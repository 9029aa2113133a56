// SPDX-License-Identifier: GPL-3.0-or-later
// The options dialog: loading from the camera, the coupling of interval and
// rate, and what "ОК", "Отмена" and Esc write.
#include "fixture.h"

namespace lumora::testing {
namespace {

class OptionsTest : public WindowTest {
protected:
  ui::TfrmOption& o() { return *options; }
  void showDialog() {
    o().show();
    ASSERT_TRUE(o().isVisible());
  }
};

TEST_F(OptionsTest, FormAsLoaded) {
  EXPECT_EQ(o().windowTitle().toStdString(), "Настройки видео");
  EXPECT_EQ(o().size(), QSize(438, 449));
  EXPECT_FALSE(o().isVisible());
  EXPECT_EQ(o().ComboBox1->currentIndex(), 3);
  EXPECT_EQ(o().ComboBox1->count(), 7);
  EXPECT_EQ(o().ComboBox2->currentIndex(), 0);
  EXPECT_TRUE(o().AutoMode->isChecked());
  // The two ranges mirror each other through 1000 / value: 20 ms is 50 fps and 1000 ms is 1 fps,
  // so a coupled bar cannot be pushed past its end.
  EXPECT_EQ(o().TrackBarRecord->minimum(), 20);
  EXPECT_EQ(o().TrackBarRecord->maximum(), 1000);
  EXPECT_EQ(o().TrackBarPlayback->minimum(), 1);
  EXPECT_EQ(o().TrackBarPlayback->maximum(), 50);
  EXPECT_EQ(o().AdvGlowButton2->text().toStdString(), "ОК");
  // The dialog is still hidden, so isVisible() would be false for any child. isVisibleTo() asks
  // whether the button would show once the dialog does.
  EXPECT_FALSE(o().Button2->isVisibleTo(&o()));
  EXPECT_EQ(o().labelFPSPlayback->text().toStdString(), "");
}

TEST_F(OptionsTest, ShowingLoadsTheCamerasValues) {
  cam().Settings.FKeyFrameEvery = 12;
  cam().Settings.FQuality = 7500;
  showDialog();
  EXPECT_EQ(o().TrackBarRecord->value(), 100);
  EXPECT_EQ(o().TrackBarPlayback->value(), 10);
  EXPECT_EQ(o().EditKeyFrames->text().toStdString(), "12");
  // The camera keeps quality in steps a hundred times finer than the bar: 7500 shows as 75.
  EXPECT_EQ(o().VideoQuality->value(), 75);
  EXPECT_EQ(o().labelmspFrecord->text().toStdString(), "100 мс");
  EXPECT_EQ(o().labelFPSPlayback->text().toStdString(), "10 fps");
  EXPECT_EQ(o().VideoCompressor->count(), static_cast<int>(cam().ListCompressors().size()));
  // No compressor chosen: the quality controls are off until one is.
  EXPECT_EQ(o().VideoCompressor->currentIndex(), -1);
  EXPECT_FALSE(o().VideoQuality->isEnabled());
  EXPECT_FALSE(o().Label1->isEnabled());
  EXPECT_FALSE(o().LabelQuality->isEnabled());
  ASSERT_GT(o().VideoCompressor->count(), 0);
  o().VideoCompressor->setCurrentIndex(0);
  // Setting the index from code does not emit activated(), which Qt keeps for a choice by the
  // user, so the test emits it by hand.
  emit o().VideoCompressor->activated(0);
  EXPECT_TRUE(o().VideoQuality->isEnabled());
  EXPECT_TRUE(o().LabelQuality->isEnabled());
}

// The camera holds a pair that does not match: 50 ms would need 20 fps, but the rate is 10. The
// rate wins and the interval becomes 1000 / 10 = 100. The 300 set first shows that the old bar
// position does not survive loading.
TEST_F(OptionsTest, BarsThatDoNotFitEachOtherEndCoupled) {
  o().TrackBarRecord->setValue(300);
  cam().Settings.FRecordInterval = 50;
  cam().Settings.FPlaybackRate = 10;
  showDialog();
  EXPECT_EQ(o().TrackBarRecord->value(), 100);
  EXPECT_EQ(o().TrackBarPlayback->value(), 10);
}

TEST_F(OptionsTest, AutoModeCouplesIntervalAndRate) {
  struct Case {
    bool moveInterval;
    int to;
    int interval, rate;
  };
  // Whole-number division runs both ways. Moving the interval to 70 gives 1000 / 70 = 14 fps, and
  // that rate sets the interval back to 1000 / 14 = 71. Moving the rate to 3 gives 333 ms, and
  // 1000 / 333 is 3 again.
  const Case cases[] = {
      {true, 70, 71, 14}, {false, 3, 333, 3}, {false, 50, 20, 50}, {false, 1, 1000, 1}, {true, 1000, 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // Starting from 500 ms, which is 2 fps, makes each case a real move: setValue() with the value
    // already held emits no change, and the coupling would not run.
    o().TrackBarRecord->setValue(500);
    (c.moveInterval ? o().TrackBarRecord : o().TrackBarPlayback)->setValue(c.to);
    EXPECT_EQ(o().TrackBarRecord->value(), c.interval);
    EXPECT_EQ(o().TrackBarPlayback->value(), c.rate);
  }
  o().TrackBarRecord->setValue(70);
  EXPECT_EQ(o().labelmspFrecord->text().toStdString(), "71 мс");
  EXPECT_EQ(o().labelFPSPlayback->text().toStdString(), "14 fps");
}

TEST_F(OptionsTest, WithoutAutoModeTheBarsMoveApart) {
  o().AutoMode->setChecked(false);
  o().TrackBarPlayback->setValue(25);
  o().TrackBarRecord->setValue(70);
  EXPECT_EQ(o().TrackBarPlayback->value(), 25);
  EXPECT_EQ(o().labelmspFrecord->text().toStdString(), "70 мс");
  // Switching the mode on couples at once, starting from the rate: 25 fps gives 40 ms. Had the
  // interval led, 70 ms would have given 14 fps.
  o().AutoMode->setChecked(true);
  EXPECT_EQ(o().TrackBarRecord->value(), 40);
  EXPECT_EQ(o().TrackBarPlayback->value(), 25);
}

TEST_F(OptionsTest, QualityIsShownInHundredsAndWrittenBack) {
  cam().Settings.FQuality = 9050;
  showDialog();
  EXPECT_EQ(o().VideoQuality->value(), 90);
  EXPECT_EQ(o().LabelQuality->text().toStdString(), "90");
  o().AdvGlowButton2->click();
  EXPECT_FALSE(o().isVisible());
  EXPECT_EQ(o().result(), QDialog::Accepted);
  // The round trip loses the part below a hundred: 9050 shows as 90 and is written back as 90 *
  // 100 = 9000, though nobody moved the bar.
  EXPECT_EQ(cam().Settings.FQuality, 9000);
}

TEST_F(OptionsTest, OkWritesEverySetting) {
  showDialog();
  o().VideoCompressor->setCurrentIndex(0);
  o().EditKeyFrames->setText("-3");
  o().VideoQuality->setValue(40);
  o().TrackBarPlayback->setValue(5);
  o().AdvGlowButton2->click();
  EXPECT_EQ(cam().Settings.FCompressorIndex, 0);
  // A negative key-frame number is taken as typed; the dialog applies no lower limit.
  EXPECT_EQ(cam().Settings.FKeyFrameEvery, -3);
  EXPECT_EQ(cam().Settings.FQuality, 4000);
  // The interval bar was not touched here: the rate of 5 moved it to 1000 / 5 = 200.
  EXPECT_EQ(cam().Settings.FRecordInterval, 200);
  EXPECT_EQ(cam().Settings.FPlaybackRate, 5);
}

TEST_F(OptionsTest, EmptyKeyFrameFieldStopsTheApplyButClosesTheDialog) {
  showDialog();
  o().VideoCompressor->setCurrentIndex(0);
  o().VideoQuality->setValue(50);
  o().TrackBarPlayback->setValue(5);
  o().EditKeyFrames->clear();
  o().AdvGlowButton2->click();
  EXPECT_FALSE(o().isVisible());
  EXPECT_EQ(conversionErrors, std::vector<std::string>{"'' не является допустимым целым числом"});
  // The values show the order of the apply. Compressor and quality are written before the
  // key-frame text is converted; when that fails, the key-frame number, interval and rate keep the
  // camera's 8, 100 and 10.
  EXPECT_EQ(cam().Settings.FCompressorIndex, 0);
  EXPECT_EQ(cam().Settings.FQuality, 5000);
  EXPECT_EQ(cam().Settings.FKeyFrameEvery, 8);
  EXPECT_EQ(cam().Settings.FRecordInterval, 100);
  EXPECT_EQ(cam().Settings.FPlaybackRate, 10);
}

TEST_F(OptionsTest, CancelAndEscWriteNothingButTheLists) {
  for (bool esc : {false, true}) {
    SCOPED_TRACE(esc);
    // Zero differs from the index picked below, so the 5 checked later must have come from the
    // list.
    cam().Settings.FThreadPriority = 0;
    showDialog();
    o().TrackBarPlayback->setValue(5);
    o().ComboBox1->setCurrentIndex(5);  // "Highest"
    o().ComboBox2->setCurrentIndex(1);
    if (esc)
      QTest::keyClick(&o(), Qt::Key_Escape);
    else
      o().AdvGlowButton3->click();
    EXPECT_FALSE(o().isVisible());
    EXPECT_EQ(o().result(), QDialog::Rejected);
    EXPECT_EQ(cam().Settings.FPlaybackRate, 10);
    // The two lists write to the camera as soon as their index changes, so rejecting the dialog
    // does not take them back. The bars wait for "ОК".
    EXPECT_EQ(cam().Settings.FThreadPriority, 5);
    EXPECT_EQ(cam().Settings.FColorFilter, 1);
    // Back to the first indexes, so that the second pass changes both lists again; setting an
    // index already current emits nothing.
    o().ComboBox1->setCurrentIndex(3);
    o().ComboBox2->setCurrentIndex(0);
  }
}

TEST_F(OptionsTest, TheCameraUsesWhatTheListsShowFromTheStart) {
  // Before anyone touched the lists: the priority shown ("Normal") is the
  // one the recording thread gets, not the camera's own idle default.
  EXPECT_EQ(o().ComboBox1->currentText().toStdString(), "Normal");
  EXPECT_EQ(cam().Settings.FThreadPriority, 3);
  EXPECT_EQ(cam().Settings.FColorFilter, o().ComboBox2->currentIndex());

  // Also when the dialog is made before the window's camera.
  window.reset();
  // This dialog has no parent and is made while no window exists, so the index 4 has to be picked
  // up when the window is built. The fixture's own dialog went with its parent window, so o() must
  // not be used from here on.
  auto dialog = std::make_unique<ui::TfrmOption>();
  dialog->ComboBox1->setCurrentIndex(4);
  capture::Services s;
  s.screen = screen;
  s.hotkeys = hotkeys;
  s.tempDir = (temp.path() + QStringLiteral("/")).toStdString();
  window = std::make_unique<ui::TfrmMain>(s);
  EXPECT_EQ(cam().Settings.FThreadPriority, 4);
  window.reset();
  dialog.reset();
}

// The lists and the camera are tied one way: a list change reaches the camera, but a value set in
// the camera does not move the list when the dialog is shown.
TEST_F(OptionsTest, ListsAreNotReloadedFromTheCamera) {
  o().ComboBox1->setCurrentIndex(1);
  cam().Settings.FThreadPriority = 4;
  showDialog();
  EXPECT_EQ(o().ComboBox1->currentIndex(), 1);
}

TEST_F(OptionsTest, ConfigureWithoutSelectionOpensNothing) {
  showDialog();
  ASSERT_EQ(o().VideoCompressor->currentIndex(), -1);
  o().AdvGlowButton1->click();  // index 255: beyond the list
  EXPECT_TRUE(o().isVisible());
}

}  // namespace
}  // namespace lumora::testing
