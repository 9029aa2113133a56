// SPDX-License-Identifier: GPL-3.0-or-later
// System-wide hot keys on a private Xvfb, pressed with xdotool.
// Qt first: the X headers define macros that clash with it.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkeys/hotkeys.h"
#include "support/qt_wait.h"
#include "support/x11_window.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace lumora::platform;
using lumora::testing::PrivateXvfb;

namespace {

// Qt keeps references to argc and argv for the life of the application object, so all of them are
// static. The first call creates the object and later calls return the same one.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "platform_x11_hotkeys";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

// Runs the Qt event loop until pred holds or the time is up.
bool pumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
  return lumora::testing::waitProcessingEvents(pred, std::chrono::milliseconds(timeoutMs));
}

// The arguments are appended to the command line as they stand. The key goes to the server named
// by DISPLAY, which SetUp has to set first.
bool xdotool(const std::string& args) { return lumora::testing::run("xdotool " + args).ok(); }

// A window of another client that has the keyboard focus and counts the
// Escape presses that reach it.
struct FocusWindow : lumora::testing::OtherProgramWindow {
  FocusWindow() : OtherProgramWindow(10, 10, 100, 100) {}
};

// One server serves the whole suite, while each test opens its own hot keys and windows. Keys and
// lock states live in that shared server, so a test has to leave CapsLock and NumLock off for the
// next one.
class X11HotKeys : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    app();
    server_ = new PrivateXvfb("640x480x24");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << "Xvfb did not start";
    // Xlib and xdotool both find the server through this variable, so it must be set before a test
    // opens anything.
    setenv("DISPLAY", server_->display().c_str(), 1);
  }

  // The handler writes to the caller's vector by reference, so the vector has to be declared
  // before the returned object and outlive it. A failed opening is reported with EXPECT because
  // ASSERT cannot be used in a function that returns a value; callers check the pointer
  // themselves.
  std::unique_ptr<IHotKeys> open(std::vector<std::int32_t>& got) {
    std::string error;
    auto hk = openX11HotKeys(&error);
    EXPECT_TRUE(hk) << error;
    if (hk) hk->setHandler([&got](std::int32_t id) { got.push_back(id); });
    return hk;
  }

  static PrivateXvfb* server_;
};

PrivateXvfb* X11HotKeys::server_ = nullptr;

}  // namespace

TEST_F(X11HotKeys, ShiftEscAndEscArriveWithTheirIds) {
  std::vector<std::int32_t> got;
  auto hk = open(got);
  ASSERT_TRUE(hk);
  const std::int32_t k1 = hk->addAtom("FHotKey1"), k2 = hk->addAtom("FHotKey2");
  EXPECT_NE(k1, 0);
  EXPECT_NE(k1, k2);
  // Asking for a known name again gives its existing id.
  EXPECT_EQ(hk->addAtom("FHotKey1"), k1);
  ASSERT_TRUE(hk->registerHotKey(k1, MOD_SHIFT, VK_ESCAPE));
  ASSERT_TRUE(hk->registerHotKey(k2, 0, VK_ESCAPE));
  EXPECT_FALSE(hk->registerHotKey(k2, 0, VK_ESCAPE));  // already ours

  FocusWindow probe;
  ASSERT_TRUE(probe.ok());
  std::vector<std::int32_t> want;
  // Presses one key and waits for one more id. The whole history is compared, so a wrong id, a
  // wrong order or an id that came twice shows up, not just a missing one. A failed ASSERT leaves
  // only this lambda, not the test.
  auto press = [&](const char* key, std::int32_t id) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(xdotool(std::string("key ") + key));
    want.push_back(id);
    ASSERT_TRUE(pumpUntil([&] { return got.size() >= want.size(); }));
    EXPECT_EQ(got, want);
  };
  press("shift+Escape", k1);
  press("Escape", k2);

  // Also with CapsLock or NumLock on.
  struct Lock { const char* key; unsigned mask; };
  // An X key grab matches the exact modifier state, and the locks are part of that state. A grab
  // of plain Escape alone would therefore miss Escape with CapsLock on.
  for (Lock lock : {Lock{"Caps_Lock", LockMask}, Lock{"Num_Lock", Mod2Mask}}) {
    SCOPED_TRACE(lock.key);
    ASSERT_TRUE(xdotool(std::string("key ") + lock.key));
    // The lock must have taken effect before the next press, or the test would try the plain key
    // again. The same wait after switching it off keeps the two rounds apart.
    ASSERT_TRUE(pumpUntil([&] { return (probe.modifiers() & lock.mask) != 0; }));
    press("Escape", k2);
    press("shift+Escape", k1);
    ASSERT_TRUE(xdotool(std::string("key ") + lock.key));
    ASSERT_TRUE(pumpUntil([&] { return (probe.modifiers() & lock.mask) == 0; }));
  }
  EXPECT_EQ(probe.escapes(), 0);  // the focused window got none of them
}

TEST_F(X11HotKeys, UnregisterAndDestroyGiveTheKeyBack) {
  FocusWindow probe;
  ASSERT_TRUE(probe.ok());
  std::vector<std::int32_t> got;
  auto hk = open(got);
  ASSERT_TRUE(hk);
  const std::int32_t id = hk->addAtom("FHotKey2");
  EXPECT_FALSE(hk->held(id));
  ASSERT_TRUE(hk->registerHotKey(id, 0, VK_ESCAPE));
  EXPECT_TRUE(hk->held(id));

  ASSERT_TRUE(xdotool("key Escape"));
  // The id must arrive before the key is unregistered, so that the two steps cannot overlap.
  ASSERT_TRUE(pumpUntil([&] { return got.size() == 1; }));

  hk->unregisterHotKey(id);
  EXPECT_FALSE(hk->held(id));
  ASSERT_TRUE(xdotool("key Escape"));
  // Once the focused window has seen the key, the press has been dealt with, and an unchanged
  // count in got means that the handler was not called for it.
  ASSERT_TRUE(pumpUntil([&] { return probe.escapes() == 1; }));
  EXPECT_EQ(got.size(), 1u);

  // Taken again, then the hot keys go away altogether.
  ASSERT_TRUE(hk->registerHotKey(id, 0, VK_ESCAPE));
  ASSERT_TRUE(xdotool("key Escape"));
  ASSERT_TRUE(pumpUntil([&] { return got.size() == 2; }));
  // Destroying the object while a key is still registered has to release that key as well.
  hk.reset();
  ASSERT_TRUE(xdotool("key Escape"));
  ASSERT_TRUE(pumpUntil([&] { return probe.escapes() == 2; }));
  EXPECT_EQ(got.size(), 2u);
}

// Two objects stand for two clients of the same server. Ids belong to each object, and a refused
// registration must not disturb a later one with other modifiers: Escape goes to the first,
// Shift+Escape to the second.
TEST_F(X11HotKeys, KeyHeldByAnotherClientIsMissing) {
  std::vector<std::int32_t> got1, got2;
  auto first = open(got1);
  auto second = open(got2);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->registerHotKey(1, 0, VK_ESCAPE));
  EXPECT_FALSE(second->registerHotKey(2, 0, VK_ESCAPE));  // no X error ends the program
  EXPECT_TRUE(second->registerHotKey(3, MOD_SHIFT, VK_ESCAPE));
  EXPECT_TRUE(first->held(1));
  EXPECT_FALSE(second->held(2));
  EXPECT_TRUE(second->held(3));
  ASSERT_TRUE(xdotool("key Escape"));
  ASSERT_TRUE(xdotool("key shift+Escape"));
  ASSERT_TRUE(pumpUntil([&] { return got1.size() == 1 && got2.size() == 1; }));
  EXPECT_EQ(got1, std::vector<std::int32_t>{1});
  EXPECT_EQ(got2, std::vector<std::int32_t>{3});
}

TEST_F(X11HotKeys, PartlyHeldKeyIsGivenBackWhole) {
  // Another client holds only Esc with CapsLock: the registration fails and
  // keeps none of the variants it did get.
  FocusWindow probe;
  ASSERT_TRUE(probe.ok());
  Display* other = probe.display();
  XGrabKey(other, XKeysymToKeycode(other, XK_Escape), LockMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  // The grab has to be in force at the server before the registration below is tried; otherwise
  // the registration could come first and succeed.
  XSync(other, False);

  std::vector<std::int32_t> got;
  auto hk = open(got);
  ASSERT_TRUE(hk);
  EXPECT_FALSE(hk->registerHotKey(5, 0, VK_ESCAPE));
  EXPECT_FALSE(hk->held(5));
  // CapsLock is off here, so the other client's grab does not match. The key reaches the window
  // only if the failed registration left no grab of plain Escape behind.
  ASSERT_TRUE(xdotool("key Escape"));
  ASSERT_TRUE(pumpUntil([&] { return probe.escapes() == 1; }));
  EXPECT_TRUE(got.empty());
}

TEST_F(X11HotKeys, HandlerMayUnregisterItsOwnKey) {
  FocusWindow probe;
  ASSERT_TRUE(probe.ok());
  std::unique_ptr<IHotKeys> hk;
  int calls = 0;
  std::string error;
  hk = openX11HotKeys(&error);
  ASSERT_TRUE(hk) << error;
  // The handler removes both its key and itself while it is still running, so the object must cope
  // with losing either one in the middle of the call.
  hk->setHandler([&](std::int32_t id) {
    ++calls;
    hk->unregisterHotKey(id);
    hk->setHandler(nullptr);
  });
  ASSERT_TRUE(hk->registerHotKey(9, 0, VK_ESCAPE));
  ASSERT_TRUE(xdotool("key Escape"));
  ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
  ASSERT_TRUE(xdotool("key Escape"));
  // The second press reaches the focused window, which shows that the key was really released and
  // not merely ignored.
  ASSERT_TRUE(pumpUntil([&] { return probe.escapes() == 1; }));
  EXPECT_EQ(calls, 1);
}

// A refused request returns false, and unregistering an unknown id is harmless.
TEST_F(X11HotKeys, UnknownKeysAndModifiersAreRefused) {
  std::vector<std::int32_t> got;
  auto hk = open(got);
  ASSERT_TRUE(hk);
  EXPECT_FALSE(hk->registerHotKey(1, 0, 0xFF));       // no such virtual key here
  EXPECT_FALSE(hk->registerHotKey(1, 0x100, VK_ESCAPE));  // no such modifier
  hk->unregisterHotKey(12345);                          // never registered: nothing happens
}

TEST(X11HotKeysOpen, FailsPlainlyWithoutADisplay) {
  app();
  const char* old = getenv("DISPLAY");
  // The value is copied before setenv can invalidate the pointer; afterwards old serves only to
  // tell a set variable from an unset one.
  const std::string saved = old ? old : "";
  setenv("DISPLAY", ":9999", 1);
  std::string error;
  EXPECT_EQ(openX11HotKeys(&error), nullptr);
  // The error text has to name the display that could not be opened. Both checks are EXPECT, so
  // the restoring line below runs even when they fail.
  EXPECT_NE(error.find(":9999"), std::string::npos) << error;
  if (old) setenv("DISPLAY", saved.c_str(), 1); else unsetenv("DISPLAY");
}
