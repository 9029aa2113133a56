// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the two windows for a person to look at, written into
// <build>/artifacts: each page of the main window and the options dialog.
#include <QDir>
#include <QPixmap>
#include <cstdlib>

#include "fixture.h"

namespace lumora::testing {
namespace {

QString artifactsDir() {
  const char* bin = std::getenv("LUMORA_BINARY_DIR");
  const QString dir = QString::fromLocal8Bit(bin && *bin ? bin : ".") + QStringLiteral("/artifacts");
  QDir().mkpath(dir);
  return dir;
}

using ScreenshotTest = WindowTest;

TEST_F(ScreenshotTest, WindowsArePainted) {
  const QString dir = artifactsDir();
  w().show();
  for (int page = 0; page < w().AdvOfficePager1->count(); ++page) {
    w().AdvOfficePager1->setCurrentIndex(page);
    const QPixmap shot = w().grab();
    ASSERT_EQ(shot.size(), w().size());
    const QString file = dir + QStringLiteral("/ui-main-window-page%1.png").arg(page + 1);
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
  }
  options->show();
  const QPixmap shot = options->grab();
  EXPECT_TRUE(shot.save(dir + QStringLiteral("/ui-options-dialog.png")));
  // Something was drawn: the captions are darker than the background.
  const QImage img = shot.toImage();
  int dark = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 80) ++dark;
  EXPECT_GT(dark, 200);
}

}  // namespace
}  // namespace lumora::testing
