// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland path's decisions and conversions, without a desktop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>

#include "app/cli_options.h"
#include "platform/screen/backend.h"
#include "platform/wayland/cast_parts.h"
#include "support/temp_dir.h"

namespace {

using lumora::platform::BackendRequest;
using lumora::platform::ScreenBackend;
using lumora::platform::SessionFacts;
namespace wl = lumora::platform::wayland;

TEST(ScreenBackend, TheSessionDecidesUnlessForced) {
  struct Case { BackendRequest request; SessionFacts facts; ScreenBackend expected; };
  const SessionFacts x11{}, waylandDisplay{true, false, false}, waylandType{false, true, false},
      xwaylandOnly{false, false, true}, all{true, true, true};
  const Case cases[] = {
      {BackendRequest::Automatic, x11, ScreenBackend::X11},
      {BackendRequest::Automatic, waylandDisplay, ScreenBackend::Wayland},
      {BackendRequest::Automatic, waylandType, ScreenBackend::Wayland},
      {BackendRequest::Automatic, xwaylandOnly, ScreenBackend::Wayland},
      {BackendRequest::Automatic, all, ScreenBackend::Wayland},
      {BackendRequest::X11, all, ScreenBackend::X11},
      {BackendRequest::X11, x11, ScreenBackend::X11},
      {BackendRequest::Wayland, x11, ScreenBackend::Wayland},
      {BackendRequest::Wayland, xwaylandOnly, ScreenBackend::Wayland},
  };
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(lumora::platform::chooseBackend(c.request, c.facts), c.expected) << "case " << i;
    ++i;
  }
}

TEST(ScreenBackend, TheOptionTakesTwoWords) {
  std::string error;
  auto parsed = lumora::app::ParseCommandLine({"--backend", "wayland"}, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->backend, BackendRequest::Wayland);
  // Alone it still opens the window.
  EXPECT_EQ(parsed->action, lumora::app::CliOptions::Action::Gui);
  parsed = lumora::app::ParseCommandLine({"--record", "a.avi", "--backend", "x11"}, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->backend, BackendRequest::X11);
  EXPECT_FALSE(lumora::app::ParseCommandLine({"--backend", "mir"}, error));
  EXPECT_NE(error.find("expected x11 or wayland"), std::string::npos) << error;
  EXPECT_FALSE(lumora::app::ParseCommandLine({"--backend"}, error));
}

TEST(CastPixels, EveryLayoutGivesTheSameColours) {
  // Two pixels, 0x123456 and 0xABCDEF, in each layout's byte order.
  struct Case { wl::CastPixels layout; std::uint8_t bytes[8]; };
  const Case cases[] = {
      {wl::CastPixels::BGRx, {0x56, 0x34, 0x12, 0x00, 0xEF, 0xCD, 0xAB, 0x7F}},
      {wl::CastPixels::BGRA, {0x56, 0x34, 0x12, 0x80, 0xEF, 0xCD, 0xAB, 0x00}},
      {wl::CastPixels::RGBx, {0x12, 0x34, 0x56, 0x00, 0xAB, 0xCD, 0xEF, 0x00}},
      {wl::CastPixels::RGBA, {0x12, 0x34, 0x56, 0xFF, 0xAB, 0xCD, 0xEF, 0x10}},
      {wl::CastPixels::xRGB, {0x00, 0x12, 0x34, 0x56, 0x99, 0xAB, 0xCD, 0xEF}},
      {wl::CastPixels::ARGB, {0xFF, 0x12, 0x34, 0x56, 0x00, 0xAB, 0xCD, 0xEF}},
      {wl::CastPixels::xBGR, {0x00, 0x56, 0x34, 0x12, 0x00, 0xEF, 0xCD, 0xAB}},
      {wl::CastPixels::ABGR, {0x80, 0x56, 0x34, 0x12, 0x01, 0xEF, 0xCD, 0xAB}},
  };
  for (const Case& c : cases) {
    std::uint32_t out[2] = {0, 0};
    wl::convertCastRow(c.layout, c.bytes, out, 2);
    EXPECT_EQ(out[0], 0xFF123456u) << static_cast<int>(c.layout);
    EXPECT_EQ(out[1], 0xFFABCDEFu) << static_cast<int>(c.layout);
    EXPECT_EQ(wl::castRowIsNative(c.layout), c.layout == wl::CastPixels::BGRx || c.layout == wl::CastPixels::BGRA);
  }
}

TEST(CastCursor, DrawnWhenRecordedLeftOutWhenNot) {
  using M = wl::CursorMode;
  const auto bit = [](M m) { return static_cast<std::uint32_t>(m); };
  struct Case { bool record; std::uint32_t available; std::uint32_t expected; };
  const Case cases[] = {
      {true, bit(M::Hidden) | bit(M::Embedded), bit(M::Embedded)},
      {false, bit(M::Hidden) | bit(M::Embedded), bit(M::Hidden)},
      {true, bit(M::Hidden) | bit(M::Embedded) | bit(M::Metadata), bit(M::Embedded)},
      {false, bit(M::Embedded), 0},
      {true, bit(M::Hidden), 0},
      {true, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wl::cursorModeFor(c.record, c.available), c.expected) << c.record << " " << c.available;
}

TEST(RestoreToken, KeptForItsOwnerOnly) {
  lumora::testing::TempDir dir;
  const std::string file = dir.path() + "/state/lumora-video/screencast-token";
  EXPECT_EQ(wl::readRestoreToken(file), "");
  std::string error;
  ASSERT_TRUE(wl::writeRestoreToken(file, "first-token", &error)) << error;
  ASSERT_TRUE(wl::writeRestoreToken(file, "second-token", &error)) << error;
  EXPECT_EQ(wl::readRestoreToken(file), "second-token");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path() + "/state/lumora-video").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(wl::writeRestoreToken("", "token", &error));
}

TEST(RestoreToken, InTheStateFolder) {
  const char* old = std::getenv("XDG_STATE_HOME");
  const std::string kept = old ? old : "";
  setenv("XDG_STATE_HOME", "/somewhere/state", 1);
  EXPECT_EQ(wl::restoreTokenFile(), "/somewhere/state/lumora-video/screencast-token");
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/home/u", 1);
  EXPECT_EQ(wl::restoreTokenFile(), std::string(std::getenv("HOME")) + "/.local/state/lumora-video/screencast-token");
  if (old) setenv("XDG_STATE_HOME", kept.c_str(), 1);
}

}  // namespace
