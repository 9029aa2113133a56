// SPDX-License-Identifier: GPL-3.0-or-later
// The "Звук" page: the source list, the choice in the camera, the level
// meter and the time-lapse hint.
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fixture.h"
#include "ui/sound_page.h"

using namespace lumora;
using lumora::testing::waitFor;
using lumora::testing::WindowTest;

namespace {

ui::SoundPage* page(ui::TfrmMain& w) { return w.findChild<ui::SoundPage*>(QStringLiteral("SoundPage")); }

// The fixed choices, then the fake server's sources.
const QStringList kAllSources = {QStringLiteral("Нет"),
                                 QStringLiteral("Микрофон"),
                                 QStringLiteral("Звук рабочего стола"),
                                 QStringLiteral("Микрофон и звук рабочего стола"),
                                 QStringLiteral("Fake microphone"),
                                 QStringLiteral("Monitor of Fake sink")};

QStringList items(const ui::SoundPage& p) {
  QStringList texts;
  for (int i = 0; i < p.sourceBox()->count(); ++i) texts << p.sourceBox()->itemText(i);
  return texts;
}

// A sound server that answers nothing until the test lets it: every call
// waits, as a client waits on a server that hangs. A deadline lets the calls
// go anyway, so that a page that waits for them cannot hang the test.
class HeldAudioSystem final : public platform::audio::IAudioSystem {
public:
  explicit HeldAudioSystem(std::shared_ptr<platform::audio::IAudioSystem> server) : server_(std::move(server)) {}
  bool listSources(std::vector<platform::audio::SourceInfo>& out, std::string& error) override {
    hold();
    return server_->listSources(out, error);
  }
  std::unique_ptr<platform::audio::ICapture> open(const platform::audio::SourceChoice& choice,
                                                  std::string& error) override {
    hold();
    return server_->open(choice, error);
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  int held() const { return held_.load(); }  // calls waiting now

private:
  void hold() {
    ++held_;
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
    }
    --held_;
  }

  std::shared_ptr<platform::audio::IAudioSystem> server_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;  // guarded by m_
  std::atomic<int> held_{0};
};

}  // namespace

TEST_F(WindowTest, SoundPageIsTheFifthPageAndListsTheSources) {
  auto* pager = w().findChild<QTabWidget*>(QStringLiteral("AdvOfficePager1"));
  ASSERT_NE(pager, nullptr);
  ASSERT_EQ(pager->count(), 5);
  EXPECT_EQ(pager->tabText(4), QStringLiteral("Звук"));
  ui::SoundPage* p = page(w());
  ASSERT_NE(p, nullptr);
  // The server's own sources come when it answers.
  EXPECT_TRUE(waitFor([&] { return items(*p) == kAllSources; })) << items(*p).join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(p->sourceBox()->currentIndex(), 0);  // none by default
}

TEST_F(WindowTest, SoundChoiceGoesIntoTheCameraAndStays) {
  ui::SoundPage* p = page(w());
  ASSERT_NE(p, nullptr);
  struct Case {
    int index;
    platform::audio::SourceKind kind;
    std::string name;
  };
  ASSERT_TRUE(waitFor([&] { return p->sourceBox()->count() == 6; }));  // the server has answered
  const Case cases[] = {{2, platform::audio::SourceKind::Desktop, ""},
                        {5, platform::audio::SourceKind::Named, "fake_sink.monitor"},
                        {3, platform::audio::SourceKind::MicAndDesktop, ""},
                        {1, platform::audio::SourceKind::Microphone, ""},
                        {0, platform::audio::SourceKind::None, ""}};
  for (const Case& c : cases) {
    p->sourceBox()->setCurrentIndex(c.index);
    EXPECT_EQ(cam().Settings.FSoundSource.kind, c.kind) << c.index;
    EXPECT_EQ(cam().Settings.FSoundSource.name, c.name) << c.index;
    p->reloadSources();  // the list is read again when the page shows
    EXPECT_EQ(p->sourceBox()->currentIndex(), c.index);
  }
}

TEST_F(WindowTest, SoundMeterMovesWhileThePageShows) {
  auto* pager = w().findChild<QTabWidget*>(QStringLiteral("AdvOfficePager1"));
  ui::SoundPage* p = page(w());
  ASSERT_NE(p, nullptr);
  w().show();
  pager->setCurrentIndex(4);
  p->sourceBox()->setCurrentIndex(1);
  // The fake source plays at half of full scale.
  EXPECT_TRUE(QTest::qWaitFor([&] { return p->meter()->value() >= 45; }, 5000)) << p->meter()->value();
  EXPECT_LE(p->meter()->value(), 55);
  pager->setCurrentIndex(0);  // hidden: the source is let go
  EXPECT_TRUE(QTest::qWaitFor([&] { return p->meter()->value() == 0; }, 5000));
}

TEST_F(WindowTest, TimeLapseDisablesTheSoundChoiceWithAHint) {
  ui::SoundPage* p = page(w());
  ASSERT_NE(p, nullptr);
  auto* pager = w().findChild<QTabWidget*>(QStringLiteral("AdvOfficePager1"));
  w().show();
  pager->setCurrentIndex(4);
  struct Case {
    int interval, rate;
    bool enabled;
  };
  for (const Case& c : {Case{100, 25, false}, Case{40, 25, true}, Case{1000, 10, false}, Case{100, 10, true}}) {
    cam().Settings.FRecordInterval = c.interval;
    cam().Settings.FPlaybackRate = c.rate;
    EXPECT_TRUE(QTest::qWaitFor([&] { return p->sourceBox()->isEnabled() == c.enabled; }, 2000))
        << c.interval << " x " << c.rate;
    EXPECT_EQ(p->hint()->isVisible(), !c.enabled);
    if (!c.enabled) {
      EXPECT_TRUE(p->hint()->text().contains(QStringLiteral("1000 мс")));
    }
  }
}

// The page asks the sound server nothing on the main thread: while the
// server keeps every call waiting, the page is made, shown, hidden (letting
// its meter go while that still waits) and shown again, and the main
// thread's events keep coming all along. When the server answers, its
// sources and the level show.
TEST(SoundPageTest, ASlowSoundServerLeavesTheWindowResponsive) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  capture::Services services;
  services.clock = std::make_shared<sys::SystemClock>();
  platform::audio::FakeAudioSettings settings;
  settings.sampleValue = 16384;  // half of full scale
  auto server = std::make_shared<HeldAudioSystem>(
      std::make_shared<platform::audio::FakeAudioSystem>(settings, services.clock));
  services.audio = server;
  services.tempDir = (temp.path() + QStringLiteral("/")).toStdString();
  capture::TScreenCamera camera(nullptr, services);

  // A tick counts only while the server holds a call: the main thread runs
  // its events although someone waits for the server.
  int ticks = 0;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (server->held() > 0) ++ticks;
  });
  timer.start();
  auto responsive = [&] {
    const int from = ticks;
    return waitFor([&] { return ticks >= from + 3; }, 5000);
  };

  auto page = std::make_unique<ui::SoundPage>(&camera);
  EXPECT_EQ(page->sourceBox()->count(), 4) << "the server's own sources cannot be known yet";
  EXPECT_TRUE(responsive()) << "made";
  page->show();
  EXPECT_TRUE(responsive()) << "shown";
  page->sourceBox()->setCurrentIndex(1);  // the microphone: the meter opens it
  EXPECT_EQ(camera.Settings.FSoundSource.kind, platform::audio::SourceKind::Microphone);
  EXPECT_TRUE(waitFor([&] { return server->held() == 2; }, 5000)) << "the list and the meter wait for the server";
  EXPECT_TRUE(responsive()) << "the meter opening";
  page->hide();
  EXPECT_TRUE(responsive()) << "hidden: the meter let go while it waits";
  page->show();
  EXPECT_TRUE(responsive()) << "shown again";
  page->hide();
  page->show();
  EXPECT_TRUE(responsive()) << "hidden and shown";
  EXPECT_GT(server->held(), 0) << "the server answered too soon for the test to mean anything";

  server->release();
  EXPECT_TRUE(waitFor([&] { return items(*page) == kAllSources; }))
      << items(*page).join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(page->sourceBox()->currentIndex(), 1);
  EXPECT_TRUE(waitFor([&] { return page->meter()->value() >= 45; })) << page->meter()->value();
  page.reset();
  EXPECT_EQ(server->held(), 0);
}

namespace {

// The window with no sound server to be had.
class NoSoundServerTest : public WindowTest {
protected:
  void SetUp() override {
    audioSettings.serverUp = false;
    WindowTest::SetUp();
  }
};

}  // namespace

// The page says that the server is gone (and stops saying it once it is
// back, which the fake cannot show: its server stays as it was made).
TEST_F(NoSoundServerTest, SoundPageSaysTheServerIsGone) {
  ui::SoundPage* p = page(w());
  ASSERT_NE(p, nullptr);
  auto* pager = w().findChild<QTabWidget*>(QStringLiteral("AdvOfficePager1"));
  w().show();
  pager->setCurrentIndex(4);
  EXPECT_TRUE(waitFor([&] { return p->serverState()->isVisible(); })) << "no word of the server";
  EXPECT_EQ(p->serverState()->text().toStdString(),
            "Звуковой сервер не отвечает (Connection refused): звук записан не будет.");
}

// A recording whose sound could not be had ends with the success message
// and, under it, which sound the file lacks and why: the status bar's
// warning is long gone by then.
TEST_F(NoSoundServerTest, TheSuccessMessageSaysWhichSoundIsMissingAndWhy) {
  struct Case {
    int source;  // index in the list
    int playbackRate;
    std::string line;
  };
  const Case cases[] = {
      {2, 10, "Файл без звука: звук «Звук рабочего стола» не записан (Connection refused)."},
      {3, 10, "Файл без звука: звук «Микрофон и звук рабочего стола» не записан (Connection refused)."},
      {1, 25,
       "Файл без звука: звук «Микрофон» не записан (при замедленной или ускоренной съёмке он не совпал бы с "
       "картинкой)."},
  };
  ui::SoundPage* p = page(w());
  ASSERT_NE(p, nullptr);
  const QString chosen = temp.path() + "/Clip.avi";
  w().chooseSaveFile = [chosen](const QString&) -> std::optional<QString> { return chosen; };
  for (const Case& c : cases) {
    cam().Settings.FPlaybackRate = c.playbackRate;  // as the options dialog leaves it
    p->sourceBox()->setCurrentIndex(c.source);
    {
      std::lock_guard<std::mutex> lock(questions->m);
      questions->informed.clear();
    }
    w().AdvGlowButton1->click();
    ASSERT_TRUE(cam().FState.recording()) << c.line;
    ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesWritten >= 3; })) << c.line;
    w().AdvGlowButton1->click();
    ASSERT_TRUE(waitFor([&] { return !cam().SessionBusy(); }, 20000)) << c.line;
    EXPECT_EQ(questions->informedTexts(), std::vector<std::string>{"Avi файл удачно создан!\n" + c.line});
  }
}

// With sound to be had the success message says nothing more.
TEST_F(WindowTest, TheSuccessMessageStaysAloneWhenTheSoundIsThere) {
  ui::SoundPage* p = page(w());
  ASSERT_NE(p, nullptr);
  const QString chosen = temp.path() + "/Clip.avi";
  w().chooseSaveFile = [chosen](const QString&) -> std::optional<QString> { return chosen; };
  p->sourceBox()->setCurrentIndex(2);
  w().AdvGlowButton1->click();
  ASSERT_TRUE(waitFor([&] { return cam().Session->FFramesWritten >= 3; }));
  w().AdvGlowButton1->click();
  ASSERT_TRUE(waitFor([&] { return !cam().SessionBusy(); }, 20000));
  EXPECT_EQ(questions->informedTexts(), std::vector<std::string>{"Avi файл удачно создан!"});
  EXPECT_TRUE(cam().Session->FHasAudio);
}
