// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon of a recording: shown while it records where the desktop
// has a tray, its tool tip counting the seconds, its menu ending the
// recording as Shift+Esc and Esc do.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>

#include "fixture.h"
#include "ui/tray.h"

namespace lumora::testing {
namespace {

class TrayTest : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    tray = w().findChild<ui::RecordingTray*>();
    ASSERT_NE(tray, nullptr);
    tray->trayAvailable = [this] {
      ++trayQuestions;
      return hasTray;
    };
  }
  // Starts recording into `name` and waits for a few frames.
  void record(const QString& name) {
    chosen = temp.path() + "/" + name;
    w().chooseSaveFile = [this](const QString&) -> std::optional<QString> { return chosen; };
    w().AdvGlowButton1->click();
    ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesWritten >= 2; }));
  }
  bool sessionEnded() { return waitFor([&] { return !cam().SessionBusy(); }, 20000); }

  ui::RecordingTray* tray = nullptr;
  bool hasTray = true;
  int trayQuestions = 0;
  QString chosen;
};

TEST_F(TrayTest, ShownWhileRecordingWithTheTimeItHasRun) {
  EXPECT_FALSE(tray->shown());
  record("counted.avi");
  ASSERT_TRUE(waitFor([&] { return tray->shown(); }));
  ASSERT_NE(tray->icon(), nullptr);
  EXPECT_FALSE(tray->icon()->icon().isNull());
  EXPECT_EQ(tray->icon()->contextMenu(), tray->menu());
  QStringList entries;
  for (QAction* a : tray->menu()->actions()) entries << a->text();
  EXPECT_EQ(entries, QStringList({QStringLiteral("Стоп"), QStringLiteral("Пауза"), QStringLiteral("Отменить")}));
  // The tool tip follows the clock, second by second.
  ASSERT_TRUE(waitFor([&] { return tray->toolTip() == QStringLiteral("Запись: 0:0:2"); }, 10000)) << tray->toolTip().toStdString();
  EXPECT_EQ(tray->icon()->toolTip(), tray->toolTip());
  // The pause in the menu says what it will do, and the tool tip that the
  // recording is paused.
  tray->pauseAction()->trigger();
  EXPECT_TRUE(cam().FState.paused());
  EXPECT_EQ(tray->pauseAction()->text(), QStringLiteral("Продолжить"));
  EXPECT_TRUE(tray->toolTip().startsWith(QStringLiteral("Пауза: "))) << tray->toolTip().toStdString();
  tray->pauseAction()->trigger();
  EXPECT_FALSE(cam().FState.paused());
  EXPECT_EQ(tray->pauseAction()->text(), QStringLiteral("Пауза"));
  EXPECT_TRUE(tray->toolTip().startsWith(QStringLiteral("Запись: "))) << tray->toolTip().toStdString();
  // Ended by the hot key, the icon goes, also while the success message
  // still waits for the user.
  questions->closeGate();
  ASSERT_TRUE(hotkeys->press(platform::MOD_SHIFT, platform::VK_ESCAPE));
  ASSERT_TRUE(waitFor([&] { return !questions->informedTexts().empty(); }));
  EXPECT_TRUE(waitFor([&] { return !tray->shown(); }));
  EXPECT_EQ(tray->icon(), nullptr);
  EXPECT_TRUE(cam().SessionBusy());
  questions->openGate();
  ASSERT_TRUE(sessionEnded());
  EXPECT_FALSE(tray->shown());

  // The next recording counts from the start again.
  record("again.avi");
  ASSERT_TRUE(waitFor([&] { return tray->shown(); }));
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Запись: 0:0:0"));
  ASSERT_TRUE(hotkeys->press(0, platform::VK_ESCAPE));
  ASSERT_TRUE(sessionEnded());
}

TEST_F(TrayTest, WithoutATrayNothingIsShown) {
  hasTray = false;
  record("no-tray.avi");
  ASSERT_TRUE(waitFor([&] { return tray->toolTip() == QStringLiteral("Запись: 0:0:1"); }, 10000));
  EXPECT_GT(trayQuestions, 0);
  EXPECT_EQ(tray->icon(), nullptr);
  EXPECT_FALSE(tray->shown());
  ASSERT_TRUE(hotkeys->press(platform::MOD_SHIFT, platform::VK_ESCAPE));
  ASSERT_TRUE(sessionEnded());
  EXPECT_TRUE(QFileInfo::exists(chosen));
}

// The menu's entries end the recording exactly as Shift+Esc and Esc do:
// the same stop, the same file (or none), the same window afterwards.
struct EndCase {
  const char* name;
  bool discard;  // "Отменить" (else "Стоп")
  capture::TStopMode stop;
  bool fileKept;
  const char* captionAfter;
  bool optionsEnabledAfter;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TrayEndTest : public TrayTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TrayEndTest, TheMenuEndsTheRecordingAsTheHotKeyDoes) {
  const EndCase& c = GetParam();
  record("ended.avi");
  ASSERT_TRUE(waitFor([&] { return tray->shown(); }));
  ASSERT_TRUE(hotkeys->registered(platform::MOD_SHIFT, platform::VK_ESCAPE));
  (c.discard ? tray->discardAction() : tray->stopAction())->trigger();
  EXPECT_FALSE(cam().FState.recording());
  EXPECT_FALSE(tray->shown());
  ASSERT_TRUE(sessionEnded());
  EXPECT_EQ(cam().StopMode(), c.stop);
  EXPECT_FALSE(tray->shown());
  // The hot keys are let go as after the keys themselves.
  EXPECT_FALSE(hotkeys->registered(platform::MOD_SHIFT, platform::VK_ESCAPE));
  EXPECT_FALSE(hotkeys->registered(0, platform::VK_ESCAPE));
  EXPECT_EQ(QFileInfo::exists(chosen), c.fileKept);
  // Nothing else is left; a discarded take is held to be brought back.
  EXPECT_EQ(QDir(temp.path()).entryList({"*.avi"}, QDir::Files),
            c.fileKept ? QStringList{QFileInfo(chosen).fileName()} : QStringList{QStringLiteral("~discarded.avi")});
  EXPECT_EQ(questions->informedTexts(),
            c.fileKept ? std::vector<std::string>{"Avi файл удачно создан!"} : std::vector<std::string>{});
  ASSERT_TRUE(waitFor([&] { return w().AdvGlowButton1->text().toStdString() == c.captionAfter; }));
  EXPECT_EQ(w().AdvGlowButton2->isEnabled(), c.optionsEnabledAfter);
}

// What Shift+Esc and Esc leave (see the recording tests).
const EndCase kEnds[] = {
    {"stop_keeps", false, capture::TStopMode::Keep, true, "Старт", false},
    {"discard_throws_away", true, capture::TStopMode::Discard, false, "Стоп", false},
};

INSTANTIATE_TEST_SUITE_P(Ends, TrayEndTest, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::testing
