// SPDX-License-Identifier: GPL-3.0-or-later
// Test main for the overlay tests that need X: a private Xvfb, Qt on xcb
// pointed at it, and a second connection of the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "support/xvfb.h"
#include "x11_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lumora::testing::PrivateXvfb xvfb("1280x1024x24");
  if (!xvfb.ok()) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  unsetenv("QT_SCALE_FACTOR");
  int rc = 1;
  {
    QApplication app(argc, argv);
    if (!lumora::overlay::test::openDisplay(xvfb.display())) {
      std::fprintf(stderr, "could not open %s\n", xvfb.display().c_str());
      return 1;
    }
    rc = RUN_ALL_TESTS();
    lumora::overlay::test::closeDisplay();
  }
  return rc;
}
