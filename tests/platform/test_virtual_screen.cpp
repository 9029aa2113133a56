// SPDX-License-Identifier: GPL-3.0-or-later
// The in-memory screen that tests drive, and the session check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/virtual_screen.h"

using lumora::platform::CursorInfo;
using lumora::platform::Image;
using lumora::platform::VirtualScreen;

// The 16 bits per pixel are only reported: colours are stored and read back with eight bits per
// channel. pixel() gives plain RGB, while a copied image carries 0xFF in the top byte.
TEST(VirtualScreen, CopiesPlainInvertedAndBeyondTheEdge) {
  VirtualScreen s(8, 6, 16);
  EXPECT_EQ(s.width(), 8);
  EXPECT_EQ(s.height(), 6);
  EXPECT_EQ(s.bitsPerPixel(), 16);
  s.fill(0x112233);
  s.fillRect(2, 1, 3, 2, 0xFF8000);
  s.setPixel(7, 5, 0x0000FF);
  EXPECT_EQ(s.pixel(3, 2), 0xFF8000u);
  EXPECT_EQ(s.pixel(100, 2), 0u);

  Image img;
  ASSERT_TRUE(s.copy(1, 1, 3, 2, false, img));
  ASSERT_EQ(img.width, 3);
  ASSERT_EQ(img.height, 2);
  EXPECT_EQ(img.row(0)[0], 0xFF112233u);
  EXPECT_EQ(img.row(0)[1], 0xFFFF8000u);
  EXPECT_EQ(img.row(1)[2], 0xFFFF8000u);

  ASSERT_TRUE(s.copy(1, 1, 3, 2, true, img));
  // Inverting flips the colour bits and keeps the alpha byte: 0x112233 becomes 0xEEDDCC.
  EXPECT_EQ(img.row(0)[0], 0xFFEEDDCCu);
  EXPECT_EQ(img.row(0)[1], 0xFF007FFFu);

  // Half off the bottom-right corner: outside is black (white inverted).
  ASSERT_TRUE(s.copy(6, 4, 4, 4, false, img));
  // Row 1, column 1 of the copy is screen pixel (6 + 1, 4 + 1) = (7, 5), the last one on the
  // screen; column 2 is already outside.
  EXPECT_EQ(img.row(1)[1], 0xFF0000FFu);
  EXPECT_EQ(img.row(1)[2], 0xFF000000u);
  EXPECT_EQ(img.row(3)[0], 0xFF000000u);
  ASSERT_TRUE(s.copy(-5, -5, 3, 3, true, img));
  EXPECT_EQ(img.row(2)[2], 0xFFFFFFFFu);

  EXPECT_FALSE(s.copy(0, 0, 0, 5, false, img));
  EXPECT_FALSE(s.copy(0, 0, 5, -1, false, img));
  EXPECT_FALSE(s.copy(0, 0, 1 << 20, 1 << 20, false, img));  // beyond any sane size
  s.setCopyFails(true);
  EXPECT_FALSE(s.copy(0, 0, 2, 2, false, img));
  // Refused copies count too: four calls succeeded and four failed.
  EXPECT_EQ(s.copies(), 8);
}

TEST(VirtualScreen, CursorAsSet) {
  VirtualScreen s(100, 100, 32);
  CursorInfo c;
  ASSERT_TRUE(s.cursor(c));
  // A hidden cursor is still a successful read; only setCursorAvailable(false) makes the call
  // fail.
  EXPECT_FALSE(c.showing);

  s.setCursorImage(2, 2, 1, 0, {0xFFFFFFFF, 0, 0, 0xFF000000});
  s.setCursorPos(40, 50);
  s.setCursorVisible(true);
  ASSERT_TRUE(s.cursor(c));
  EXPECT_TRUE(c.showing);
  EXPECT_EQ(c.x, 40);
  EXPECT_EQ(c.y, 50);
  EXPECT_EQ(c.xhot, 1);
  EXPECT_EQ(c.yhot, 0);
  EXPECT_EQ(c.width, 2);
  EXPECT_EQ(c.argb.size(), 4u);
  int x = 0, y = 0;
  ASSERT_TRUE(s.cursorPos(x, y));
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 50);

  // A short image is padded with transparent pixels.
  s.setCursorImage(3, 3, 0, 0, {0xFFFFFFFF});
  ASSERT_TRUE(s.cursor(c));
  EXPECT_EQ(c.argb.size(), 9u);
  EXPECT_EQ(c.argb[8], 0u);

  s.setCursorAvailable(false);
  EXPECT_FALSE(s.cursor(c));
  EXPECT_FALSE(s.cursorPos(x, y));
}

TEST(VirtualScreen, CopiesShareStateWithTheTest) {
  VirtualScreen s(4, 4, 32);
  VirtualScreen copy = s;  // both speak of the same screen
  s.fill(0x123456);
  EXPECT_EQ(copy.pixel(1, 1), 0x123456u);
}

namespace {

// Sets or unsets an environment variable for one scope and puts the earlier state back. The name
// is kept as a bare pointer, so it must outlive the object.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the text getenv points to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

private:
  const char* name_;
  // Empty means the variable was not set, which differs from set to an empty string.
  std::optional<std::string> old_;
};

}  // namespace

TEST(WaylandSession, ToldByTheSessionType) {
  struct Case { const char* type; bool wayland; };
  const Case cases[] = {{"wayland", true}, {"Wayland", true}, {"x11", false}, {"tty", false}, {"", false},
                        {nullptr, false}};
  for (const Case& c : cases) {
    ScopedEnv env("XDG_SESSION_TYPE", c.type);
    std::string msg;
    EXPECT_EQ(lumora::platform::isWaylandSession(&msg), c.wayland) << (c.type ? c.type : "(unset)");
    // The message is filled in only for a Wayland session, and callers may leave the pointer out.
    EXPECT_EQ(msg.empty(), !c.wayland);
    EXPECT_EQ(lumora::platform::isWaylandSession(), c.wayland);
  }
}
