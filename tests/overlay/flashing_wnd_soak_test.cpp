// SPDX-License-Identifier: GPL-3.0-or-later
// The frame window reshaped as the tracking tick does it, 50 times a second
// for minutes: the X server's resources for our client and the process's
// resident memory stay where they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <fstream>

#include "overlay/flashing_wnd.h"
#include "x11_support.h"

namespace lumora::overlay {
namespace {

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// One tick of a region that follows the mouse, with an occasional change of
// size, corner marks and label, as the user changes settings.
void tick(TFlashingWnd& w, int i) {
  static const QString labels[2] = {QStringLiteral("Esc - Отмена, Shift+Esc - Сохранить"),
                                    QStringLiteral("Предпросмотр..., Esc - Отмена")};
  const int size = (i / 500) % 3;
  const QString& label = labels[(i / 1500) % 2];
  w.SetupRegion(100 + (i * 7) % 600, 80 + (i * 3) % 400, 200 + 40 * size, 150 + 30 * size, (i / 250) % 2 == 0,
                label);
  w.PaintFrame(label);
  w.showTopmost();
  QApplication::processEvents();
}

TEST(FlashingWndSoak, TenThousandReshapesLeakNothing) {
  TFlashingWnd w(nullptr);
  const test::XId id = static_cast<test::XId>(w.winId());
  // Warm up through every size, label and corner setting once.
  for (int i = 0; i < 3000; i += 1) tick(w, i);
  ASSERT_TRUE(test::waitUntil([&] { return test::viewable(id); }));
  test::waitUntil([] { return true; }, 0);
  const long long resources0 = test::clientResourceCount(id);
  const long rss0 = residentBytes();

  for (int i = 0; i < 10000; ++i) tick(w, i);
  test::waitUntil([] { return true; }, 0);
  const long long resources1 = test::clientResourceCount(id);
  const long rss1 = residentBytes();
  std::printf("X resources %lld -> %lld, RSS %ld -> %ld KiB\n", resources0, resources1, rss0 / 1024, rss1 / 1024);

  if (resources0 >= 0) {
    EXPECT_GT(resources0, 0);
    EXPECT_EQ(resources1, resources0);
  }
#if defined(__SANITIZE_ADDRESS__)
  (void)rss1;  // AddressSanitizer's quarantine keeps freed memory resident
#else
  // A leak of even 100 bytes a tick would show as a megabyte.
  EXPECT_LT(rss1 - rss0, 1024 * 1024);
#endif
}

}  // namespace
}  // namespace lumora::overlay
