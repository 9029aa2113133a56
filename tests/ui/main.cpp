// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' tests run on real widgets without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ui/main_window.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("video_lumora"));
  lumora::ui::installFormFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
