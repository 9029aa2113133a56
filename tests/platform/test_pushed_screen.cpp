// SPDX-License-Identifier: GPL-3.0-or-later
// The screen fed by a stream: copies crop the newest picture pushed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/screen/screen.h"

using namespace lumora::platform;

TEST(PushedScreen, CopiesCropTheNewestPicture) {
  PushedScreen screen(4, 3);
  Image img;
  EXPECT_FALSE(screen.copy(0, 0, 2, 2, false, img)) << "no picture yet";
  ASSERT_TRUE(screen.copiesInPlace());
  EXPECT_FALSE(screen.copyInPlace(*screen.makeMemory(64), 0, 0, 0, 2, 2)) << "no picture yet";
  int x = 0, y = 0;
  EXPECT_FALSE(screen.cursorPos(x, y));

  // 4 x 3 pixels, rows 5 apart (the stream pads its rows); pixel = 0x10 * row + column.
  std::vector<std::uint32_t> picture(5 * 3, 0xEEEEEEu);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) picture[static_cast<std::size_t>(r * 5 + c)] = static_cast<std::uint32_t>(0x10 * r + c);
  screen.push(picture.data(), 5);

  struct Case { int left, top, width, height; bool invert; std::vector<std::uint32_t> rgb; };
  const Case cases[] = {
      {1, 1, 2, 2, false, {0x11, 0x12, 0x21, 0x22}},
      {3, 2, 2, 2, false, {0x23, 0, 0, 0}},           // beyond the right and bottom edges: black
      {-1, -1, 2, 2, false, {0, 0, 0, 0x00}},          // beyond the left and top edges
      {0, 0, 1, 1, true, {0xFFFFFF}},                  // inverted
      {-1, 0, 6, 1, false, {0, 0x00, 0x01, 0x02, 0x03, 0}},  // wider than the picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.left << "," << c.top << " " << c.width << "x" << c.height);
    ASSERT_TRUE(screen.copy(c.left, c.top, c.width, c.height, c.invert, img));
    ASSERT_EQ(img.width, c.width);
    ASSERT_EQ(img.height, c.height);
    std::vector<std::uint32_t> got;
    for (int r = 0; r < img.height; ++r)
      for (int col = 0; col < img.width; ++col) got.push_back(img.row(r)[col] & 0xFFFFFFu);
    EXPECT_EQ(got, c.rgb);
    if (c.invert) continue;
    // Straight into a frame's block, behind a header: the same pixels, top
    // row first, rows as wide as the rectangle.
    const std::size_t offset = 40, bytes = offset + 4 * got.size();
    auto memory = screen.makeMemory(bytes);
    ASSERT_TRUE(memory);
    ASSERT_GE(memory->size(), bytes);
    ASSERT_TRUE(screen.copyInPlace(*memory, offset, c.left, c.top, c.width, c.height));
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(memory->data() + offset);
    std::vector<std::uint32_t> inPlace;
    for (std::size_t i = 0; i < got.size(); ++i) inPlace.push_back(pixels[i] & 0xFFFFFFu);
    EXPECT_EQ(inPlace, c.rgb);
    EXPECT_FALSE(screen.copyInPlace(*memory, memory->size() - 4, c.left, c.top, c.width, c.height)) << "no room";
  }
  EXPECT_FALSE(screen.copy(0, 0, 0, 2, false, img));

  // A newer picture replaces the old one whole.
  std::vector<std::uint32_t> red(4 * 3, 0xFF0000u);
  screen.push(red.data(), 4);
  ASSERT_TRUE(screen.copy(0, 0, 1, 1, false, img));
  EXPECT_EQ(img.row(0)[0] & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(screen.picturesPushed(), 2);

  screen.pushCursorPos(3, 2);
  ASSERT_TRUE(screen.cursorPos(x, y));
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 2);
  EXPECT_FALSE(screen.connectionLost());
  screen.end();
  EXPECT_TRUE(screen.connectionLost());
  EXPECT_FALSE(screen.copy(0, 0, 1, 1, false, img)) << "an ended stream's last picture is not the screen";
  auto memory = screen.makeMemory(64);
  ASSERT_TRUE(memory);
  EXPECT_FALSE(screen.copyInPlace(*memory, 0, 0, 0, 1, 1)) << "nor is it copied in place";
}

TEST(PushedScreen, ACopyNeverSeesAHalfPushedPicture) {
  // Two pictures of one colour each, pushed in turn by another thread: every
  // copy holds one colour only.
  PushedScreen screen(64, 64);
  std::vector<std::uint32_t> a(64 * 64, 0x0000FFu), b(64 * 64, 0x00FF00u);
  screen.push(a.data(), 64);
  std::thread producer([&] {
    for (int i = 0; i < 2000; ++i) screen.push((i % 2 ? a : b).data(), 64);
  });
  Image img;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(screen.copy(0, 0, 64, 64, false, img));
    const std::uint32_t first = img.row(0)[0];
    ASSERT_EQ(img.row(63)[63], first);
  }
  producer.join();
}

TEST(PushedScreen, TheStreamsCursorIsDrawnWhereItPoints) {
  PushedScreen screen(8, 8);
  CursorInfo got;
  EXPECT_FALSE(screen.cursor(got)) << "no cursor told yet";
  screen.pushCursorPos(1, 1);
  EXPECT_FALSE(screen.cursor(got)) << "a position alone has no picture to draw";

  // A 2 x 1 picture, opaque red then half-covering blue, hot spot on its
  // right pixel.
  CursorInfo told;
  told.showing = true;
  told.x = 5;
  told.y = 6;
  told.xhot = 1;
  told.width = 2;
  told.height = 1;
  told.argb = {0xFFFF0000u, 0x80000080u};
  screen.pushCursor(told);
  ASSERT_TRUE(screen.cursor(got));
  EXPECT_TRUE(got.showing);
  EXPECT_EQ(got.argb, told.argb);
  int x = 0, y = 0;
  ASSERT_TRUE(screen.cursorPos(x, y));
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);

  // Moved without a new picture: the picture follows the pointer.
  screen.pushCursorPos(3, 2);
  ASSERT_TRUE(screen.cursor(got));
  EXPECT_EQ(got.x, 3);
  EXPECT_EQ(got.y, 2);
  EXPECT_EQ(got.argb, told.argb);

  // Drawn over a white picture as the recorder draws any cursor.
  std::vector<std::uint32_t> white(8 * 8, 0xFFFFFFu);
  screen.push(white.data(), 8);
  Image img;
  ASSERT_TRUE(screen.copy(0, 0, 8, 8, false, img));
  drawCursor(img, got, 0, 0);
  EXPECT_EQ(img.row(2)[2] & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(img.row(2)[3] & 0xFFFFFFu, 0x7F7FFFu);
  EXPECT_EQ(img.row(2)[4] & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(img.row(1)[2] & 0xFFFFFFu, 0xFFFFFFu);

  // A picture that covers nothing: the cursor is not showing.
  told.showing = false;
  told.argb = {0, 0};
  screen.pushCursor(told);
  ASSERT_TRUE(screen.cursor(got));
  EXPECT_FALSE(got.showing);
}
