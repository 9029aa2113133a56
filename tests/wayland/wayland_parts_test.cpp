// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland path's decisions and conversions, without a desktop.
#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/cli_options.h"
#include "platform/screen/backend.h"
#include "platform/wayland/cast_parts.h"
#include "support/temp_dir.h"

namespace {

using lumora::platform::BackendRequest;
using lumora::platform::ScreenBackend;
using lumora::platform::SessionFacts;
namespace wl = lumora::platform::wayland;

// Feeds hand-made inputs to the functions that choose a screen backend, convert cast pixels, pick
// a cursor mode, read cursor metadata and store the restore token, and compares what comes back.
// Several tests are tables of cases walked by one loop. The tests that read cursor blocks share
// two builders: inLayout packs ARGB pixels into a byte order, cursorBlock puts the headers in
// front, and readCursorMeta then updates a CursorInfo and reports what kind of news the block
// held. The token tests go further than memory: one writes below a temporary folder, the other
// changes environment variables of the whole process.
TEST(ScreenBackend, TheSessionDecidesUnlessForced) {
  struct Case { BackendRequest request; SessionFacts facts; ScreenBackend expected; };
  // The facts are filled in by position, so reordering the fields of SessionFacts would silently
  // change these cases. With none set the answer is X11; any single one is enough for Wayland.
  const SessionFacts x11{}, waylandDisplay{true, false, false}, waylandType{false, true, false},
      xwaylandOnly{false, false, true}, all{true, true, true};
  // Automatic follows the facts, while a named backend wins even against them: X11 with all three
  // facts set stays X11, and Wayland with none set stays Wayland.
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
    // The cases carry no name, so the index is what identifies a failing one.
    EXPECT_EQ(lumora::platform::chooseBackend(c.request, c.facts), c.expected) << "case " << i;
    ++i;
  }
}

TEST(ScreenBackend, TheOptionTakesTwoWords) {
  std::string error;
  // The list holds only the arguments, without a program name in front.
  auto parsed = lumora::app::ParseCommandLine({"--backend", "wayland"}, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->backend, BackendRequest::Wayland);
  // Alone it still opens the window.
  EXPECT_EQ(parsed->action, lumora::app::CliOptions::Action::Gui);
  // The option also works after another option that takes a value of its own.
  parsed = lumora::app::ParseCommandLine({"--record", "a.avi", "--backend", "x11"}, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->backend, BackendRequest::X11);
  EXPECT_FALSE(lumora::app::ParseCommandLine({"--backend", "mir"}, error));
  // Checked before the next parse, which is handed the same string and may change it.
  EXPECT_NE(error.find("expected x11 or wayland"), std::string::npos) << error;
  EXPECT_FALSE(lumora::app::ParseCommandLine({"--backend"}, error));
}

TEST(CastPixels, EveryLayoutGivesTheSameColours) {
  // Two pixels, 0x123456 and 0xABCDEF, in each layout's byte order.
  struct Case { wl::CastPixels layout; std::uint8_t bytes[8]; };
  // The fourth byte differs from case to case (0x00, 0x7F, 0x80, 0xFF and others), even in the
  // layouts with alpha. The output must be opaque regardless: xRGB bytes 99 AB CD EF become
  // 0xFFABCDEF.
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
    // Starts at zero, so a pixel the conversion did not write fails the comparison.
    std::uint32_t out[2] = {0, 0};
    wl::convertCastRow(c.layout, c.bytes, out, 2);
    EXPECT_EQ(out[0], 0xFF123456u) << static_cast<int>(c.layout);
    EXPECT_EQ(out[1], 0xFFABCDEFu) << static_cast<int>(c.layout);
    // In little-endian memory the bytes 56 34 12 xx already read as 0xxx123456, which is the
    // output's own order apart from the top byte. That holds for BGRx and BGRA and for no other
    // layout in the table.
    EXPECT_EQ(wl::castRowIsNative(c.layout), c.layout == wl::CastPixels::BGRx || c.layout == wl::CastPixels::BGRA);
  }
}

TEST(CastCursor, DrawnWhenRecordedLeftOutWhenNot) {
  using M = wl::CursorMode;
  // Modes are single bits, and what is on offer is a mask of them.
  const auto bit = [](M m) { return static_cast<std::uint32_t>(m); };
  struct Case { bool record; std::uint32_t available; std::uint32_t expected; };
  // A result of 0 means that no offered mode fits. Embedded alone cannot leave the cursor out, and
  // Hidden alone cannot show it, so neither is taken as a substitute for the other.
  const Case cases[] = {
      {true, bit(M::Hidden) | bit(M::Embedded), bit(M::Embedded)},
      {false, bit(M::Hidden) | bit(M::Embedded), bit(M::Hidden)},
      {false, bit(M::Embedded), 0},
      {true, bit(M::Hidden), 0},
      {true, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wl::cursorModeFor(c.record, c.available), c.expected) << c.record << " " << c.available;
}

TEST(CastCursor, MetadataWhereOfferedWhateverTheSetting) {
  using M = wl::CursorMode;
  const auto bit = [](M m) { return static_cast<std::uint32_t>(m); };
  // These four masks are all the combinations of the three modes that include Metadata.
  const std::uint32_t offers[] = {bit(M::Hidden) | bit(M::Embedded) | bit(M::Metadata), bit(M::Metadata),
                                  bit(M::Hidden) | bit(M::Metadata), bit(M::Embedded) | bit(M::Metadata)};
  for (const std::uint32_t available : offers) {
    for (const bool record : {true, false})
      EXPECT_EQ(wl::cursorModeFor(record, available), bit(M::Metadata)) << record << " " << available;
  }
}

// A cursor block as a stream lays it out: the cursor, then its bitmap
// (where the cursor does not say it lies elsewhere), then its pixels.
std::vector<std::uint8_t> cursorBlock(spa_meta_cursor head, const spa_meta_bitmap* bitmap,
                                      const std::vector<std::uint8_t>& pixels) {
  // The offset counts from the start of the block, so sizeof head means directly behind the
  // cursor. A value set by the caller is kept, although the bitmap's bytes still go directly
  // behind the cursor; this is how a test makes the offset point at the wrong place.
  if (bitmap != nullptr && head.bitmap_offset == 0) head.bitmap_offset = sizeof head;
  std::vector<std::uint8_t> block(sizeof head);
  std::memcpy(block.data(), &head, sizeof head);
  if (bitmap == nullptr) return block;
  block.resize(sizeof head + sizeof *bitmap);
  std::memcpy(block.data() + sizeof head, bitmap, sizeof *bitmap);
  // The pixels follow the bitmap's header at once, which matches a bitmap.offset of sizeof bitmap,
  // since that offset counts from the bitmap and not from the block.
  block.insert(block.end(), pixels.begin(), pixels.end());
  return block;
}

// `argb` (width pixels a row) in the byte order `order` names, rows
// `stride` bytes apart; padding bytes and "x" are 0x77, to be ignored.
std::vector<std::uint8_t> inLayout(const char* order, const std::vector<std::uint32_t>& argb, int width, int stride) {
  // The number of pixels must be a multiple of the width: a partial last row would not be counted
  // here, yet the loop below would still write it.
  const int rows = static_cast<int>(argb.size()) / width;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride * rows), 0x77);
  for (int i = 0; i < static_cast<int>(argb.size()); ++i) {
    // With width 2 and stride 12, pixel 3 is row 1, column 1, and starts at byte 12 + 4 = 16.
    std::uint8_t* p = bytes.data() + (i / width) * stride + (i % width) * 4;
    for (int k = 0; k < 4; ++k) {
      // Each letter picks the bits of its channel; any other letter gives -1 and leaves the filler
      // byte. 0x80800000 in the order BGRA becomes 00 00 80 80.
      const int shift = order[k] == 'A' ? 24 : order[k] == 'R' ? 16 : order[k] == 'G' ? 8 : order[k] == 'B' ? 0 : -1;
      if (shift >= 0) p[k] = static_cast<std::uint8_t>(argb[static_cast<std::size_t>(i)] >> shift);
    }
  }
  return bytes;
}

// 2 x 2 premultiplied pixels: half-covering red, white, nothing, a faint
// colour.
const std::vector<std::uint32_t> kCursorPixels = {0x80800000u, 0xFFFFFFFFu, 0x00000000u, 0x40302010u};

TEST(CastCursor, ThePositionAloneKeepsThePicture) {
  lumora::platform::CursorInfo cursor;
  cursor.showing = true;
  cursor.width = cursor.height = 1;
  // One green pixel stands for the picture already known, which the blocks below must leave as it
  // is.
  cursor.argb = {0xFF00FF00u};
  spa_meta_cursor head{};
  // An id of 0 marks a block without cursor news, so the position beside it must be ignored too
  // and x stays 0.
  head.id = 0;
  head.position = {50, 60};
  auto block = cursorBlock(head, nullptr, {});
  EXPECT_EQ(wl::readCursorMeta(block.data(), block.size(), cursor), wl::CursorMetaNews::Nothing) << "id 0: nothing new";
  EXPECT_EQ(cursor.x, 0);

  head.id = 7;
  head.position = {-3, 1079};
  head.hotspot = {5, 5};  // means nothing without a new picture
  // The block is a copy of head, so it has to be built again after each change.
  block = cursorBlock(head, nullptr, {});
  ASSERT_EQ(wl::readCursorMeta(block.data(), block.size(), cursor), wl::CursorMetaNews::Position);
  EXPECT_EQ(cursor.x, -3);
  EXPECT_EQ(cursor.y, 1079);
  EXPECT_TRUE(cursor.showing);
  EXPECT_EQ(cursor.xhot, 0);
  EXPECT_EQ(cursor.argb, std::vector<std::uint32_t>{0xFF00FF00u});

  // A bitmap of no format brings no picture either.
  spa_meta_bitmap bitmap{};
  bitmap.format = SPA_VIDEO_FORMAT_UNKNOWN;
  block = cursorBlock(head, &bitmap, {});
  ASSERT_EQ(wl::readCursorMeta(block.data(), block.size(), cursor), wl::CursorMetaNews::Position);
  EXPECT_EQ(cursor.argb, std::vector<std::uint32_t>{0xFF00FF00u});
}

TEST(CastCursor, APictureInEveryLayout) {
  struct Case { std::uint32_t format; const char* order; bool alpha; };
  // The order string drives inLayout, and alpha says whether the fourth byte counts in the
  // expected result.
  const Case cases[] = {
      {SPA_VIDEO_FORMAT_BGRA, "BGRA", true}, {SPA_VIDEO_FORMAT_RGBA, "RGBA", true},
      {SPA_VIDEO_FORMAT_ARGB, "ARGB", true}, {SPA_VIDEO_FORMAT_ABGR, "ABGR", true},
      {SPA_VIDEO_FORMAT_BGRx, "BGRx", false}, {SPA_VIDEO_FORMAT_xRGB, "xRGB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    spa_meta_cursor head{};
    head.id = 1;
    head.position = {100, 200};
    head.hotspot = {1, 0};
    spa_meta_bitmap bitmap{};
    bitmap.format = c.format;
    bitmap.size = {2, 2};
    // A row is 8 bytes of pixels and 4 of padding. A reader that took the rows as adjacent would
    // pick up 0x77 bytes as a pixel.
    bitmap.stride = 12;  // rows padded by a pixel
    bitmap.offset = sizeof bitmap;
    const auto block = cursorBlock(head, &bitmap, inLayout(c.order, kCursorPixels, 2, 12));
    lumora::platform::CursorInfo cursor;
    ASSERT_EQ(wl::readCursorMeta(block.data(), block.size(), cursor), wl::CursorMetaNews::Picture);
    EXPECT_TRUE(cursor.showing);
    EXPECT_EQ(cursor.x, 100);
    EXPECT_EQ(cursor.y, 200);
    EXPECT_EQ(cursor.xhot, 1);
    EXPECT_EQ(cursor.yhot, 0);
    ASSERT_EQ(cursor.width, 2);
    ASSERT_EQ(cursor.height, 2);
    // With alpha the premultiplied values come through unchanged. Without it each pixel turns
    // opaque: 0x80800000 becomes 0xFF800000, and the empty pixel becomes 0xFF000000, which is
    // black.
    std::vector<std::uint32_t> expected = kCursorPixels;
    if (!c.alpha)
      for (auto& p : expected) p |= 0xFF000000u;
    EXPECT_EQ(cursor.argb, expected);
  }
}

TEST(CastCursor, AnInvisiblePictureHidesTheCursor) {
  lumora::platform::CursorInfo cursor;
  // Visible beforehand, so that the hiding shows as a change.
  cursor.showing = true;
  cursor.width = cursor.height = 1;
  cursor.argb = {0xFFFFFFFFu};
  spa_meta_cursor head{};
  head.id = 1;
  spa_meta_bitmap bitmap{};
  bitmap.format = SPA_VIDEO_FORMAT_BGRA;
  bitmap.size = {2, 2};
  bitmap.offset = 0;  // no pixels: invisible
  auto block = cursorBlock(head, &bitmap, {});
  // An invisible cursor still counts as a new picture, unlike a bitmap of unknown format, which
  // reports only a position.
  ASSERT_EQ(wl::readCursorMeta(block.data(), block.size(), cursor), wl::CursorMetaNews::Picture);
  EXPECT_FALSE(cursor.showing);
  // Pixels that cover nothing hide it too.
  bitmap.offset = sizeof bitmap;
  bitmap.stride = 8;
  // The first block cleared this, so it is set again for the second to prove anything.
  cursor.showing = true;
  block = cursorBlock(head, &bitmap, std::vector<std::uint8_t>(16, 0));
  ASSERT_EQ(wl::readCursorMeta(block.data(), block.size(), cursor), wl::CursorMetaNews::Picture);
  EXPECT_FALSE(cursor.showing);
  // The size is taken over even though the cursor is hidden.
  EXPECT_EQ(cursor.width, 2);
}

TEST(CastCursor, ABlockThatClaimsMoreThanItHoldsIsRefused) {
  // Each case spoils a valid 2 x 2 BGRA block; the block is exactly as long
  // as it says, so that a read beyond it is caught by the sanitizer.
  struct Case {
    const char* what;
    // Runs before the block is laid out, so it can alter both headers and the pixels. The lambdas
    // capture nothing, which lets them convert to this plain function pointer.
    void (*spoil)(spa_meta_cursor&, spa_meta_bitmap&, std::vector<std::uint8_t>& pixels);
    std::size_t cut;  // bytes taken off the end
  };
  // The unspoiled block has 2 rows of 8 bytes, 16 in all. Three rows would need 24, a stride of 4
  // is less than the 8 bytes of a row, and one byte cut leaves 15. For the bitmap's head the
  // pixels are emptied first, so that the 4 bytes cut come out of the header itself.
  const Case cases[] = {
      {"valid", [](spa_meta_cursor&, spa_meta_bitmap&, std::vector<std::uint8_t>&) {}, 0},
      {"more rows than pixels", [](spa_meta_cursor&, spa_meta_bitmap& b, std::vector<std::uint8_t>&) { b.size.height = 3; }, 0},
      {"wider rows than the stride", [](spa_meta_cursor&, spa_meta_bitmap& b, std::vector<std::uint8_t>&) { b.stride = 4; }, 0},
      {"a negative stride", [](spa_meta_cursor&, spa_meta_bitmap& b, std::vector<std::uint8_t>&) { b.stride = -8; }, 0},
      {"pixels beyond the block", [](spa_meta_cursor&, spa_meta_bitmap& b, std::vector<std::uint8_t>&) { b.offset = 4000; }, 0},
      {"pixels inside the bitmap's head", [](spa_meta_cursor&, spa_meta_bitmap& b, std::vector<std::uint8_t>&) { b.offset = 4; }, 0},
      {"the last pixel cut off", [](spa_meta_cursor&, spa_meta_bitmap&, std::vector<std::uint8_t>&) {}, 1},
      {"the bitmap's head cut off", [](spa_meta_cursor&, spa_meta_bitmap&, std::vector<std::uint8_t>& p) { p.clear(); }, 4},
      {"a bitmap beyond the block", [](spa_meta_cursor& c, spa_meta_bitmap&, std::vector<std::uint8_t>&) { c.bitmap_offset = 1u << 30; }, 0},
      {"a bitmap inside the cursor's head", [](spa_meta_cursor& c, spa_meta_bitmap&, std::vector<std::uint8_t>&) { c.bitmap_offset = 8; }, 0},
      {"a huge picture", [](spa_meta_cursor&, spa_meta_bitmap& b, std::vector<std::uint8_t>&) { b.size = {100000, 100000}; }, 0},
      {"a format not known", [](spa_meta_cursor&, spa_meta_bitmap& b, std::vector<std::uint8_t>&) { b.format = SPA_VIDEO_FORMAT_I420; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spa_meta_cursor head{};
    head.id = 1;
    head.position = {10, 20};
    spa_meta_bitmap bitmap{};
    bitmap.format = SPA_VIDEO_FORMAT_BGRA;
    bitmap.size = {2, 2};
    bitmap.stride = 8;
    bitmap.offset = sizeof bitmap;
    std::vector<std::uint8_t> pixels = inLayout("BGRA", kCursorPixels, 2, 8);
    c.spoil(head, bitmap, pixels);
    auto block = cursorBlock(head, &bitmap, pixels);
    // Cut only after the layout, so the headers go on describing the full length.
    block.resize(block.size() - c.cut);
    // Copied into storage of its own length: nothing lies beyond it.
    const auto held = std::make_unique<std::uint8_t[]>(block.size());
    std::memcpy(held.get(), block.data(), block.size());
    lumora::platform::CursorInfo cursor;
    // Neither the default 0 nor the block's 10, so a refused block that had already stored its
    // position would show.
    cursor.x = -1;
    const wl::CursorMetaNews news = wl::readCursorMeta(held.get(), block.size(), cursor);
    // The control case: it shows that the others are refused for what was spoiled and not for the
    // block they share. It is found by its text, so the name in the table and this one must stay
    // the same.
    if (std::string(c.what) == "valid") {
      EXPECT_EQ(news, wl::CursorMetaNews::Picture);
      EXPECT_EQ(cursor.argb, kCursorPixels);
      continue;
    }
    EXPECT_EQ(news, wl::CursorMetaNews::Refused);
    EXPECT_EQ(cursor.x, -1) << "nothing taken";
    EXPECT_TRUE(cursor.argb.empty());
  }
  lumora::platform::CursorInfo cursor;
  // Shorter than the cursor's header, so not even the id may be trusted.
  const std::uint8_t tooShort[4] = {1, 0, 0, 0};
  EXPECT_EQ(wl::readCursorMeta(tooShort, sizeof tooShort, cursor), wl::CursorMetaNews::Refused);
  EXPECT_EQ(wl::readCursorMeta(nullptr, 0, cursor), wl::CursorMetaNews::Refused);
}

TEST(RestoreToken, KeptForItsOwnerOnly) {
  lumora::testing::TempDir dir;
  const std::string file = dir.path() + "/state/lumora-video/screencast-token";
  // Nothing has been written yet, and a missing file reads as an empty token, not as an error.
  EXPECT_EQ(wl::readRestoreToken(file), "");
  std::string error;
  ASSERT_TRUE(wl::writeRestoreToken(file, "first-token", &error)) << error;
  // The second write replaces the first token and does not append to it.
  ASSERT_TRUE(wl::writeRestoreToken(file, "second-token", &error)) << error;
  EXPECT_EQ(wl::readRestoreToken(file), "second-token");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. What remains must be read and
  // write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path() + "/state/lumora-video").c_str(), &st), 0);
  // The folder needs the execute bit as well, since its owner could not reach the file inside
  // without it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An empty path is reported as a failure.
  EXPECT_FALSE(wl::writeRestoreToken("", "token", &error));
}

TEST(RestoreToken, InTheStateFolder) {
  const char* old = std::getenv("XDG_STATE_HOME");
  // Copied, because the pointer from getenv may no longer be valid once the variable is changed.
  const std::string kept = old ? old : "";
  setenv("XDG_STATE_HOME", "/somewhere/state", 1);
  EXPECT_EQ(wl::restoreTokenFile(), "/somewhere/state/lumora-video/screencast-token");
  // Without the variable the path falls back to .local/state below HOME.
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/home/u", 1);
  EXPECT_EQ(wl::restoreTokenFile(), std::string(std::getenv("HOME")) + "/.local/state/lumora-video/screencast-token");
  // If the variable was not set at the start, the unsetenv above has already left it that way.
  if (old) setenv("XDG_STATE_HOME", kept.c_str(), 1);
}

}  // namespace
