// The "Звук" page: the source list, the choice in the camera, the level
// meter and the time-lapse hint.
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>

#include "fixture.h"
#include "ui/sound_page.h"

using namespace lumora;
using lumora::testing::WindowTest;

namespace {

ui::SoundPage* page(ui::TfrmMain& w) { return w.findChild<ui::SoundPage*>(QStringLiteral("SoundPage")); }

}  // namespace

TEST_F(WindowTest, SoundPageIsTheFifthPageAndListsTheSources) {
  auto* pager = w().findChild<QTabWidget*>(QStringLiteral("AdvOfficePager1"));
  ASSERT_NE(pager, nullptr);
  ASSERT_EQ(pager->count(), 5);
  EXPECT_EQ(pager->tabText(4), QStringLiteral("Звук"));
  ui::SoundPage* p = page(w());
  ASSERT_NE(p, nullptr);
  const QStringList expected = {QStringLiteral("Нет"), QStringLiteral("Микрофон"), QStringLiteral("Звук рабочего стола"),
                                QStringLiteral("Fake microphone"), QStringLiteral("Monitor of Fake sink")};
  QStringList items;
  for (int i = 0; i < p->sourceBox()->count(); ++i) items << p->sourceBox()->itemText(i);
  EXPECT_EQ(items, expected);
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
  const Case cases[] = {{2, platform::audio::SourceKind::Desktop, ""},
                        {4, platform::audio::SourceKind::Named, "fake_sink.monitor"},
                        {1, platform::audio::SourceKind::Microphone, ""},
                        {0, platform::audio::SourceKind::None, ""}};
  for (const Case& c : cases) {
    p->sourceBox()->setCurrentIndex(c.index);
    EXPECT_EQ(cam().FSoundSource.kind, c.kind) << c.index;
    EXPECT_EQ(cam().FSoundSource.name, c.name) << c.index;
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
    cam().FRecordInterval = c.interval;
    cam().FPlaybackRate = c.rate;
    EXPECT_TRUE(QTest::qWaitFor([&] { return p->sourceBox()->isEnabled() == c.enabled; }, 2000))
        << c.interval << " x " << c.rate;
    EXPECT_EQ(p->hint()->isVisible(), !c.enabled);
    if (!c.enabled) {
      EXPECT_TRUE(p->hint()->text().contains(QStringLiteral("1000 мс")));
    }
  }
}
