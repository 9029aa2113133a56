// SPDX-License-Identifier: GPL-3.0-or-later
// Start and stop, the save dialog's result, the session's file, the save
// progress with its cancel button, the preview and the information page.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <thread>

#include "fixture.h"
#include "support/process.h"

namespace lumora::testing {
namespace {

// Tests that record do it for real on the camera's own thread against the virtual screen. They
// wait for a few written frames before stopping and for sessionEnded() before looking at files.
class RecordingTest : public WindowTest {
protected:
  void SetUp() override {
    // The base makes the window, so it has to run before the window's clock is replaced.
    WindowTest::SetUp();
    // A fixed time makes the session's file name predictable.
    w().now = [] { return QDateTime(QDate(2009, 11, 23), QTime(12, 30, 0, 0)); };
  }
  // The save dialog answers with `path` (or is cancelled when empty).
  void answerSaveDialog(const QString& path) {
    // The path is captured by value because the dialog is opened after this helper has returned.
    // Calling the helper again replaces the answer, while previousNames goes on collecting the
    // name each opening was offered.
    w().chooseSaveFile = [this, path](const QString& previous) -> std::optional<QString> {
      previousNames.push_back(previous);
      if (path.isEmpty()) return std::nullopt;
      return path;
    };
  }
  // The event loop keeps running during the wait, so work the recording thread hands to the window
  // can be done. False means the session was still busy after 20 s.
  bool sessionEnded() { return waitFor([&] { return !cam().SessionBusy(); }, 20000); }
  std::vector<QString> previousNames;
};

TEST_F(RecordingTest, FirstStartChoosesTheDefaultCompressor) {
  // Even a start whose dialog is cancelled fills the compressor list and makes the choice.
  answerSaveDialog({});
  ASSERT_TRUE(options->VideoCompressor->currentText().isEmpty());
  w().AdvGlowButton1->click();
  const auto& names = cam().ListCompressors();
  EXPECT_EQ(options->VideoCompressor->count(), static_cast<int>(names.size()));
  const auto it = std::find(names.begin(), names.end(), "Microsoft Video 1");
  // The expected index is worked out from the camera's own list, so the test holds with or without
  // that codec: a missing name must give -1, no selection.
  const int expected = it == names.end() ? -1 : static_cast<int>(it - names.begin());
  EXPECT_EQ(cam().Settings.FCompressorIndex, expected);
  EXPECT_EQ(options->VideoCompressor->currentIndex(), expected);
}

TEST_F(RecordingTest, CancelledDialogLeavesTheStopCaptionUntilTheNextPress) {
  answerSaveDialog({});
  w().AdvGlowButton1->click();
  EXPECT_EQ(w().AdvGlowButton1->text().toStdString(), "Стоп");
  EXPECT_EQ(w().AdvOfficePager1->currentIndex(), 3);
  EXPECT_TRUE(w().AdvGlowButton2->isEnabled());
  // The caption and the page change although no session runs. The next press therefore counts as a
  // stop, which puts "Старт" back.
  EXPECT_FALSE(cam().SessionBusy());
  EXPECT_EQ(previousNames, std::vector<QString>{QString()});
  w().AdvGlowButton1->click();
  EXPECT_EQ(w().AdvGlowButton1->text().toStdString(), "Старт");
  EXPECT_TRUE(w().AdvGlowButton2->isEnabled());
}

TEST_F(RecordingTest, StartNamesTheSessionAndStopSavesUnderTheChosenName) {
  // The folder name has a space and capitals, so the checks below cover quoting and the keeping of
  // case.
  QDir(temp.path()).mkpath("Video Out");
  const QString chosen = temp.path() + "/Video Out/Clip.avi";
  answerSaveDialog(chosen);
  w().AdvGlowButton1->click();
  EXPECT_EQ(w().AdvGlowButton1->text().toStdString(), "Стоп");
  EXPECT_FALSE(w().AdvGlowButton2->isEnabled());
  EXPECT_EQ(w().windowTitle(), chosen);
  EXPECT_EQ(ui::SaveFileName, chosen);
  EXPECT_EQ(ui::SaveDirectory, temp.path() + "/Video Out/");  // case kept
  // The name is the fixed time as a day number counted from 30 December 1899: 23 November 2009 is
  // day 40140, and 12:30 is 12.5 / 24 = 0.5208333333 of a day. The comma is the DecimalSeparator
  // set by the fixture.
  EXPECT_EQ(ui::SessionFileName.toStdString(), "40140,5208333333.avi");
  EXPECT_EQ(cam().Settings.FSaveTarget.SaveFileName, chosen.toStdString());
  EXPECT_EQ(cam().Settings.FSaveTarget.SessionFileName, "40140,5208333333.avi");
  // The recording is written beside the chosen file under the session's name, and takes the chosen
  // name when it is saved.
  EXPECT_EQ(cam().OutputFileName, (temp.path() + "/Video Out/40140,5208333333.avi").toStdString());
  ASSERT_TRUE(cam().FState.recording());

  // Stopping with frames already written gives the save something to keep.
  ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesWritten >= 3; }));
  w().AdvGlowButton1->click();
  EXPECT_EQ(w().AdvGlowButton1->text().toStdString(), "Старт");
  EXPECT_TRUE(w().AdvGlowButton2->isEnabled());
  ASSERT_TRUE(sessionEnded());
  EXPECT_EQ(questions->informedTexts(), std::vector<std::string>{"Avi файл удачно создан!"});
  EXPECT_TRUE(QFileInfo::exists(chosen));
  // The session's file is gone after the save; just the chosen name remains.
  EXPECT_FALSE(QFileInfo::exists(temp.path() + "/Video Out/40140,5208333333.avi"));
  // An outside reader checks the result: ffprobe must find a video stream of the recorded size.
  // The path is quoted because its folder has a space.
  const std::string probe = lumora::testing::run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                                 "-of csv=p=0 " + lumora::testing::quote(chosen.toStdString())).out;
  EXPECT_EQ(probe, "640,480\n");
  EXPECT_EQ(w().LStatus->text().toStdString(), "Статус");
  EXPECT_FALSE(w().BCancel->isEnabled());
  EXPECT_EQ(w().Progress->value(), 0);

  // The dialog opens with the name chosen the last time.
  answerSaveDialog({});
  w().AdvGlowButton1->click();
  EXPECT_EQ(previousNames.back(), chosen);
}

TEST_F(RecordingTest, StartWhileTheLastSessionSavesIsRefused) {
  const QString chosen = temp.path() + "/a.avi";
  answerSaveDialog(chosen);
  // The gate has to be closed before the stop, or the message could be answered before the test
  // looks.
  questions->closeGate();  // the success message stays open: the session is busy
  w().AdvGlowButton1->click();
  ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesWritten >= 2; }));
  w().AdvGlowButton1->click();  // stop
  // The text is on record while its message still waits at the gate, so this point is reached with
  // the session busy.
  ASSERT_TRUE(waitFor([&] { return !questions->informedTexts().empty(); }));
  ASSERT_TRUE(cam().SessionBusy());
  const QString captionBefore = w().AdvGlowButton1->text();
  w().AdvGlowButton1->click();
  EXPECT_EQ(w().LStatus->text().toStdString(), "Подождите: сохраняется предыдущая запись");
  EXPECT_LE(w().LStatus->geometry().right(), w().Progress->geometry().left());  // not across the bar
  // A refused press leaves the button as it was; a changed caption would make the following press
  // act as the opposite command.
  EXPECT_EQ(w().AdvGlowButton1->text(), captionBefore);
  EXPECT_FALSE(cam().FState.recording());
  // The session cannot end while its message waits, so the gate must open before sessionEnded() is
  // asked.
  questions->openGate();
  ASSERT_TRUE(sessionEnded());
  EXPECT_TRUE(QFileInfo::exists(chosen));
}

TEST_F(RecordingTest, ClosingTheWindowDuringASessionKeepsTheVideo) {
  const QString chosen = temp.path() + "/closed.avi";
  answerSaveDialog(chosen);
  w().show();
  w().AdvGlowButton1->click();
  ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesWritten >= 2; }));
  w().close();
  // The close does not wait for the save: the window goes once it is done.
  EXPECT_TRUE(w().isVisible());
  ASSERT_TRUE(sessionEnded());
  // The window hides through the event loop after the session has ended, so this is a wait and not
  // a plain check.
  ASSERT_TRUE(waitFor([&] { return !w().isVisible(); }));
  window.reset();
  EXPECT_TRUE(QFileInfo::exists(chosen));
}

TEST_F(RecordingTest, EscDiscardsTheSession) {
  const QString chosen = temp.path() + "/esc.avi";
  answerSaveDialog(chosen);
  w().AdvGlowButton1->click();
  ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesWritten >= 2; }));
  ASSERT_TRUE(hotkeys->press(0, platform::VK_ESCAPE));
  ASSERT_TRUE(sessionEnded());
  // Esc leaves the caption at "Стоп", so the press further down resets the buttons and does not
  // start a new recording.
  EXPECT_EQ(w().AdvGlowButton1->text().toStdString(), "Стоп");
  // Nothing at the chosen path or under the session's name; the take is
  // held in the private folder (this test's own, its names begin with "~")
  // and the status bar offers it back until the next start.
  EXPECT_EQ(QDir(temp.path()).entryList({"*.avi"}, QDir::Files).filter(QRegularExpression("^[^~]")), QStringList());
  EXPECT_TRUE(cam().HasDiscardedRecording());
  EXPECT_EQ(w().statusText().toStdString(), "Запись отменена");
  w().AdvGlowButton1->click();
  EXPECT_EQ(w().AdvGlowButton1->text().toStdString(), "Старт");
  EXPECT_TRUE(w().AdvGlowButton2->isEnabled());
}

// The pause button beside "Старт" and the Pause key (Shift+Pause too) pause
// and resume: nothing is grabbed while paused, the clock stands still, and
// the status bar and the information page say "Пауза". Shift+Esc still ends
// a paused recording and keeps it; then Pause is the other programs' again.
TEST_F(RecordingTest, PauseButtonAndPauseKeyPauseAndResume) {
  const QString chosen = temp.path() + "/paused.avi";
  answerSaveDialog(chosen);
  EXPECT_TRUE(w().BPause->isHidden()) << "no pause before a recording";
  w().AdvGlowButton1->click();
  // The button's appearance is waited for along with the frames, since it need not be there as
  // soon as the start click returns.
  ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesWritten >= 2 && !w().BPause->isHidden(); }));
  EXPECT_EQ(w().BPause->text().toStdString(), "Пауза");
  // Each way of pausing, then of going on.
  struct Toggle {
    const char* what;
    std::function<void()> pause, resume;
  };
  // The first pair uses the button both ways. The second pauses with the bare key and resumes with
  // Shift held, so both hot keys are tried.
  const Toggle toggles[] = {
      {"button", [&] { w().BPause->click(); }, [&] { w().BPause->click(); }},
      {"Pause key", [&] { EXPECT_TRUE(hotkeys->press(0, platform::VK_PAUSE)); },
       [&] { EXPECT_TRUE(hotkeys->press(platform::MOD_SHIFT, platform::VK_PAUSE)); }},
  };
  for (const Toggle& t : toggles) {
    SCOPED_TRACE(t.what);
    t.pause();
    EXPECT_EQ(w().BPause->text().toStdString(), "Продолжить");
    EXPECT_EQ(w().statusText().toStdString(), "Пауза");
    EXPECT_TRUE(w().Label1->text().contains("Пауза")) << w().Label1->text().toStdString();
    EXPECT_FALSE(cam().FClockTimer->isActive()) << "the clock stands still";
    // Once the frame loop has seen the pause, it grabs nothing.
    ASSERT_TRUE(waitFor([&] { return cam().Session->FTimeline.paused(); }));
    // The count is read after the timeline reports the pause. Read any earlier, it could miss a
    // frame the loop was still grabbing, and the comparison below would fail.
    const std::int32_t grabbed = cam().Session->FFramesGrabbed;
    // The condition is never true, so this simply runs the event loop for 300 ms; the false it
    // returns is expected and ignored.
    waitFor([] { return false; }, 300);  // a pause of known length
    EXPECT_EQ(cam().Session->FFramesGrabbed, grabbed);
    t.resume();
    EXPECT_EQ(w().BPause->text().toStdString(), "Пауза");
    EXPECT_NE(w().statusText().toStdString(), "Пауза");
    EXPECT_FALSE(w().Label1->text().contains("Пауза"));
    EXPECT_TRUE(cam().FClockTimer->isActive());
    // Two new frames are asked for, so the loop must really be turning again and not have
    // delivered a single one.
    ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesGrabbed > grabbed + 1; }));
  }
  // The recording is paused a third time and ended from there, to show that a paused session can
  // still be saved.
  ASSERT_TRUE(hotkeys->press(0, platform::VK_PAUSE));
  ASSERT_TRUE(hotkeys->press(platform::MOD_SHIFT, platform::VK_ESCAPE));
  ASSERT_TRUE(sessionEnded());
  ASSERT_TRUE(waitFor([&] { return w().AdvGlowButton1->text() == ui::kStartCaption; }));
  EXPECT_TRUE(QFileInfo::exists(chosen));
  EXPECT_TRUE(w().BPause->isHidden());
  EXPECT_NE(w().statusText().toStdString(), "Пауза");
  // press() returning false shows that no hot key is registered for Pause any more.
  EXPECT_FALSE(hotkeys->press(0, platform::VK_PAUSE)) << "Pause is held only while recording";
}

TEST_F(RecordingTest, ShiftEscSavesAndLeavesTheOptionsButtonDisabled) {
  const QString chosen = temp.path() + "/shift.avi";
  answerSaveDialog(chosen);
  w().AdvGlowButton1->click();
  ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesWritten >= 2; }));
  ASSERT_TRUE(hotkeys->press(platform::MOD_SHIFT, platform::VK_ESCAPE));
  ASSERT_TRUE(sessionEnded());
  // The key ends the session without a click on the button, so the caption may change a little
  // later than the session ends.
  ASSERT_TRUE(waitFor([&] { return w().AdvGlowButton1->text() == ui::kStartCaption; }));
  // Stopping with the button enables this one again; stopping with the hot key leaves it as the
  // start set it.
  EXPECT_FALSE(w().AdvGlowButton2->isEnabled());
  EXPECT_TRUE(QFileInfo::exists(chosen));
}

TEST_F(RecordingTest, EngineErrorsShowInTheStatusBarUntilTheNextStart) {
  // The width emptied: the start records nothing and the status bar says
  // why, naming the field.
  w().Edit3->setFocus();
  w().Edit3->selectAll();
  QTest::keyClick(w().Edit3, Qt::Key_Backspace);
  // Deleting the whole text leaves "0" and not an empty field, so the camera really receives a
  // width of zero.
  ASSERT_EQ(w().Edit3->text().toStdString(), "0");
  ASSERT_EQ(cam().FWidth, 0);
  answerSaveDialog(temp.path() + "/zero.avi");
  w().AdvGlowButton1->click();
  ASSERT_TRUE(sessionEnded());
  ASSERT_TRUE(waitFor([&] { return !w().sessionError().isEmpty(); }));
  // Kept as a copy, to show below that the stop press leaves the very same text.
  const QString error = w().sessionError();
  EXPECT_TRUE(error.contains(QStringLiteral("«Ширина»"))) << error.toStdString();
  EXPECT_EQ(w().statusText(), error);
  EXPECT_TRUE(w().LStatus->isEnabled());
  EXPECT_EQ(QDir(temp.path()).entryList({"*.avi"}, QDir::Files), QStringList());

  // The stop press leaves it; an error from another thread replaces it,
  // on one line.
  w().AdvGlowButton1->click();
  ASSERT_EQ(w().AdvGlowButton1->text(), ui::kStartCaption);
  EXPECT_EQ(w().statusText(), error);
  // The thread is joined at once, while the event loop stands still, so the handler must not wait
  // for the window's thread. The text arrives once waitFor runs the loop. The line break in the
  // message becomes one space.
  std::thread([&] { cam().FOnError(&cam(), "Ошибка записи!\r\nНет места."); }).join();
  ASSERT_TRUE(waitFor([&] { return w().statusText() == QStringLiteral("Ошибка записи! Нет места."); }));

  // A save in progress keeps its own text; the error comes back after it.
  bool go = false;
  w().CameraSaveProgress(&cam(), 10, go);
  EXPECT_EQ(w().statusText().toStdString(), "Сохранение...");
  // An error that comes in the middle of a save is held back and shows when the call with 100 ends
  // the save.
  cam().FOnError(&cam(), "Прервано пользователем!");
  EXPECT_EQ(w().statusText().toStdString(), "Сохранение...");
  w().CameraSaveProgress(&cam(), 100, go);
  EXPECT_EQ(w().statusText().toStdString(), "Прервано пользователем!");
  EXPECT_EQ(w().Progress->value(), 0);
  EXPECT_FALSE(w().BCancel->isEnabled());

  // The next start clears it.
  w().Edit3->setText(QStringLiteral("64"));
  // The start clears the error even though its dialog is cancelled.
  answerSaveDialog({});
  w().AdvGlowButton1->click();
  EXPECT_EQ(w().statusText().toStdString(), "Статус");
  EXPECT_EQ(w().LStatus->text().toStdString(), "Статус");
  EXPECT_FALSE(w().LStatus->isEnabled());
}

TEST_F(RecordingTest, StatusTextsAreReadableWholeOrCutWithTheirToolTip) {
  w().show();
  const QString texts[] = {
      QStringLiteral("Статус"),
      QStringLiteral("Сохранение..."),
      ui::kWaitForSaveText,
      QStringLiteral("Ошибка записи!"),
      QStringLiteral("Не удалось сохранить запись: диск переполнен, освободите место на диске и попробуйте "
                     "записать ещё раз, а временный файл оставлен в папке временных файлов"),
  };
  // Room for the text is the panel's width less a 1-pixel right margin, the bar's least width of
  // 120, a gap of 4 and the label's own left edge. On a panel 492 wide that is 367 minus the
  // label's x.
  const int room = w().Panel2->width() - 1 - 120 - 4 - w().LStatus->x();  // the bar at its least
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    // The error callback serves as a way to put any text into the status bar, ordinary ones
    // included.
    cam().FOnError(&cam(), text.toStdString());
    ASSERT_EQ(w().statusText(), text);
    const QRect label = w().LStatus->geometry(), bar = w().Progress->geometry();
    EXPECT_LT(label.right(), bar.left());  // never drawn across the progress bar
    // QRect::right() is left + width - 1, so a bar that stops one pixel short of the panel's edge
    // has its right at width - 2.
    EXPECT_EQ(bar.right(), w().Panel2->width() - 2);
    EXPECT_GE(bar.width(), 120);
    const bool fits = w().LStatus->fontMetrics().horizontalAdvance(text) < room;
    // The branch is chosen by measuring with the label's own font, so the test does not depend on
    // which fonts are installed. Whole texts carry no tool tip; a cut one ends in an ellipsis,
    // keeps the full text in its tool tip and leaves the bar at its least width.
    if (fits) {
      EXPECT_EQ(w().LStatus->text(), text);
      EXPECT_TRUE(w().LStatus->toolTip().isEmpty());
      EXPECT_GE(label.width(), w().LStatus->fontMetrics().horizontalAdvance(text));
    } else {
      EXPECT_NE(w().LStatus->text(), text);
      EXPECT_TRUE(w().LStatus->text().endsWith(QChar(0x2026)));  // "…"
      EXPECT_EQ(w().LStatus->toolTip(), text);
      EXPECT_EQ(bar.width(), 120);
    }
  }
  // The texts the window itself shows always fit whole.
  for (const QString& text : {QStringLiteral("Статус"), QStringLiteral("Сохранение..."), ui::kWaitForSaveText})
    EXPECT_LT(w().LStatus->fontMetrics().horizontalAdvance(text), room) << text.toStdString();
  const QString shotDir = QString::fromLocal8Bit(qgetenv("LUMORA_BINARY_DIR")) + QStringLiteral("/artifacts");
  QDir().mkpath(shotDir);
  // The two pictures are for looking at: one with a text that fits, one with the text that is cut.
  // Nothing checks them.
  cam().FOnError(&cam(), ui::kWaitForSaveText.toStdString());
  w().grab().save(shotDir + QStringLiteral("/ui-status-bar-wait.png"));
  cam().FOnError(&cam(), texts[4].toStdString());
  w().grab().save(shotDir + QStringLiteral("/ui-status-bar-long.png"));
}

TEST_F(RecordingTest, SaveProgressFollowsThePercentages) {
  // go is the handler's answer to whether the save may continue. It is set to false before each
  // call, so a true can have come from the handler alone.
  bool go = false;
  w().CameraSaveProgress(&cam(), 0, go);
  EXPECT_TRUE(go);
  EXPECT_EQ(w().LStatus->text().toStdString(), "Сохранение...");
  EXPECT_TRUE(w().LStatus->isEnabled());
  EXPECT_TRUE(w().BCancel->isEnabled());
  EXPECT_EQ(w().Progress->value(), 0);
  go = false;
  w().CameraSaveProgress(&cam(), 37, go);
  EXPECT_TRUE(go);
  EXPECT_EQ(w().Progress->value(), 37);
  EXPECT_TRUE(w().BCancel->isEnabled());
  go = false;
  // 100 ends the save: the label, the cancel button and the bar return to their idle state, so the
  // bar shows 0 and not 100.
  w().CameraSaveProgress(&cam(), 100, go);
  EXPECT_TRUE(go);
  EXPECT_EQ(w().LStatus->text().toStdString(), "Статус");
  EXPECT_FALSE(w().LStatus->isEnabled());
  EXPECT_FALSE(w().BCancel->isEnabled());
  EXPECT_EQ(w().Progress->value(), 0);
}

TEST_F(RecordingTest, CancelIsAnsweredByTheNextProgressCallFromTheRecordingThread) {
  w().show();
  // The two threads take turns through step. The test stores i to let call i run, and the saver
  // stores i + 10 when it is done, so 10, 11 and 12 mark the three calls as finished.
  std::atomic<int> step{0};
  std::vector<bool> answers(3, false);
  std::thread saver([&] {
    for (int i = 0; i < 3; ++i) {
      while (step.load() != i) std::this_thread::yield();
      bool go = true;
      // The percentages are 0, 20 and 40, so no call reaches 100 and the idle state checked below
      // must come from the cancel.
      w().CameraSaveProgress(&cam(), i * 20, go);
      answers[i] = go;
      step = i + 10;  // done with call i
    }
  });
  step = 0;
  // waitFor keeps the event loop turning while the saver is inside its call. Blocking here instead
  // could hang both threads if the call needs the window's thread.
  ASSERT_TRUE(waitFor([&] { return step.load() == 10; }));
  // Between two calls the window takes input.
  QTest::mouseClick(w().BCancel, Qt::LeftButton);
  // The click just leaves a request. The saver learns of it as go = false from its next call,
  // which also puts the status bar back to idle.
  EXPECT_TRUE(w().cancelSaveRequested());
  step = 1;
  ASSERT_TRUE(waitFor([&] { return step.load() == 11; }));
  EXPECT_EQ(w().LStatus->text().toStdString(), "Статус");
  EXPECT_FALSE(w().BCancel->isEnabled());
  EXPECT_EQ(w().Progress->value(), 0);
  step = 2;
  ASSERT_TRUE(waitFor([&] { return step.load() == 12; }));
  // The join comes before answers is read, so the saver has finished writing to it.
  saver.join();
  // The request is used up by the call that answers it: the third call gets true again and the
  // flag is clear.
  EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(w().cancelSaveRequested());
}

TEST_F(RecordingTest, CollapseAndExpand) {
  w().show();
  w().AdvGlowButton3->click();
  EXPECT_TRUE(ui::Collapsed);
  EXPECT_EQ(w().size(), ui::clientSizeForOuter(500, 184));
  // The size is given for the outer window, frame and title included: 500 x 184 outside leaves 492
  // x 150 inside, 8 less across and 34 less down.
  EXPECT_EQ(w().size(), QSize(492, 150));
  EXPECT_FALSE(w().Panel2->isVisible());
  EXPECT_EQ(w().AdvGlowButton3->text().toStdString(), "Развернуть");
  w().AdvGlowButton3->click();
  EXPECT_FALSE(ui::Collapsed);
  EXPECT_EQ(w().size(), QSize(492, 511));
  EXPECT_TRUE(w().Panel2->isVisible());
  // The status panel closes off the expanded window at the bottom: 495 + 16 = 511.
  EXPECT_EQ(w().Panel2->geometry(), QRect(0, 495, 492, 16));
  EXPECT_EQ(w().AdvGlowButton3->text().toStdString(), "Свернуть");
}

TEST_F(RecordingTest, PreviewEventsDriveTheBoxAndThePicture) {
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::red);
  w().CameraPreview(&cam(), &picture, true, false);
  EXPECT_TRUE(w().CheckBox8->isChecked());
  EXPECT_TRUE(cam().FPreviewOn);
  ASSERT_TRUE(w().Image1->hasPicture());
  EXPECT_EQ(w().Image1->picture().pixel(3, 3), QColor(Qt::red).rgb());
  picture.fill(Qt::green);  // the camera's bitmap is reused: the window keeps a copy
  EXPECT_EQ(w().Image1->picture().pixel(3, 3), QColor(Qt::red).rgb());

  // A null picture with the preview off must clear the image, not leave the last frame standing.
  w().CameraPreview(&cam(), nullptr, false, false);
  EXPECT_FALSE(w().CheckBox8->isChecked());
  EXPECT_FALSE(cam().FPreviewOn);
  EXPECT_FALSE(w().Image1->hasPicture());
}

TEST_F(RecordingTest, LivePreviewShowsTheScreen) {
  // Green differs from the colour the fixture fills the screen with, so the pixel read below must
  // come from this rectangle.
  screen->fillRect(0, 0, 640, 480, 0x00FF00);
  w().CheckBox8->click();
  ASSERT_TRUE(waitFor([&] { return w().Image1->hasPicture(); }, 3000));
  // The mask drops the alpha byte, so just the colour is compared.
  EXPECT_EQ(w().Image1->picture().pixel(10, 10) & 0xFFFFFF, 0x00FF00u);
  w().close();  // closing switches the preview off
  EXPECT_FALSE(w().CheckBox8->isChecked());
  EXPECT_FALSE(cam().FPreviewOn);
}

TEST_F(RecordingTest, InformationPageShowsFourLinesAndTheHotKeys) {
  // The rate is worked out from the gap between frames: 1000 / 100 ms is 10,00, with the decimal
  // comma set by the fixture. The fields are set directly; no recording runs.
  cam().Session->FLastFrameGap = 100;
  cam().Session->FFramesWritten = 7;
  w().AdvOfficePager1->setCurrentIndex(3);
  EXPECT_EQ(w().Label1->text().toStdString(),
            "Кодек: " + cam().FCompressorName + "\r\nПрошло времени: " + cam().FElapsedText +
                "\r\nКадров в сек: 10,00\r\nЗаписано кадров: 7\r\nSHIFT + ESC - сохранить, ESC - отмена");
  // A gap of zero must read as 0,00 and not be divided by.
  cam().Session->FLastFrameGap = 0;
  // The update comes from another thread, joined before the loop runs, so the page is waited for.
  // After it the line about the hot keys is gone, as nothing is being recorded.
  std::thread([&] { w().CameraUpdate(&cam()); }).join();
  ASSERT_TRUE(waitFor([&] { return w().Label1->text().contains("Кадров в сек: 0,00"); }));
  EXPECT_FALSE(w().Label1->text().contains("SHIFT + ESC"));
}

TEST_F(RecordingTest, InformationPageAddsTheDroppedFramesWhenThereAreAny) {
  cam().Session->FLastFrameGap = 100;
  cam().Session->FFramesWritten = 7;
  // Frames dropped for being late and for a full queue are added into one number, 2 + 1 = 3. With
  // both at zero the line is left out, as the test before this one shows.
  cam().Session->FFramesDroppedLate = 2;
  cam().Session->FFramesDroppedFull = 1;
  w().AdvOfficePager1->setCurrentIndex(3);
  EXPECT_EQ(w().Label1->text().toStdString(),
            "Кодек: " + cam().FCompressorName + "\r\nПрошло времени: " + cam().FElapsedText +
                "\r\nКадров в сек: 10,00\r\nЗаписано кадров: 7\r\nПропущено кадров: 3"
                "\r\nSHIFT + ESC - сохранить, ESC - отмена");
  cam().Session->FFramesDroppedLate = 0;
  cam().Session->FFramesDroppedFull = 0;
}

}  // namespace
}  // namespace lumora::testing
