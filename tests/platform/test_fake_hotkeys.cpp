// SPDX-License-Identifier: GPL-3.0-or-later
// The hot-key source that tests fire by hand.
#include <gtest/gtest.h>

#include <vector>

#include "support/fake_hotkeys.h"

using namespace lumora::platform;

// Checks the fake hot-key source that other tests fire by hand. A test registers an id for a
// modifier and key pair, and press then calls the handler with that id and returns whether the
// pair was registered. State lives in each FakeHotKeys object, so the tests don't affect one
// another.
TEST(FakeHotKeys, AtomsAreStablePerName) {
  FakeHotKeys hk;
  const auto a1 = hk.addAtom("FHotKey1");
  const auto a2 = hk.addAtom("FHotKey2");
  EXPECT_NE(a1, a2);
  EXPECT_NE(a1, 0);
  EXPECT_EQ(hk.addAtom("FHotKey1"), a1);
}

TEST(FakeHotKeys, PressReachesTheHandlerWhileRegistered) {
  FakeHotKeys hk;
  std::vector<std::int32_t> got;
  hk.setHandler([&](std::int32_t id) { got.push_back(id); });
  EXPECT_TRUE(hk.registerHotKey(7, MOD_SHIFT, VK_ESCAPE));
  // The same key without the modifier is a separate combination, so both can be held at once.
  EXPECT_TRUE(hk.registerHotKey(8, 0, VK_ESCAPE));
  EXPECT_FALSE(hk.registerHotKey(9, 0, VK_ESCAPE));  // already taken
  EXPECT_TRUE(hk.press(MOD_SHIFT, VK_ESCAPE));
  EXPECT_TRUE(hk.press(0, VK_ESCAPE));
  EXPECT_EQ(got, (std::vector<std::int32_t>{7, 8}));

  hk.unregisterHotKey(7);
  EXPECT_FALSE(hk.registered(MOD_SHIFT, VK_ESCAPE));
  EXPECT_FALSE(hk.press(MOD_SHIFT, VK_ESCAPE));
  EXPECT_TRUE(hk.registered(0, VK_ESCAPE));
  EXPECT_EQ(got.size(), 2u);
}

TEST(FakeHotKeys, KeyHeldByAnotherClientIsMissing) {
  FakeHotKeys hk;
  hk.holdByOtherClient(0, VK_ESCAPE);
  EXPECT_FALSE(hk.registerHotKey(1, 0, VK_ESCAPE));
  EXPECT_FALSE(hk.press(0, VK_ESCAPE));
  EXPECT_TRUE(hk.registerHotKey(2, MOD_SHIFT, VK_ESCAPE));
}

TEST(FakeHotKeys, HandlerMayUnregisterItself) {
  FakeHotKeys hk;
  int calls = 0;
  hk.setHandler([&](std::int32_t id) {
    ++calls;
    hk.unregisterHotKey(id);
    hk.setHandler(nullptr);
  });
  ASSERT_TRUE(hk.registerHotKey(3, 0, VK_ESCAPE));
  // Still true, although the handler removes both the registration and itself during the call.
  EXPECT_TRUE(hk.press(0, VK_ESCAPE));
  EXPECT_FALSE(hk.press(0, VK_ESCAPE));
  EXPECT_EQ(calls, 1);
}
