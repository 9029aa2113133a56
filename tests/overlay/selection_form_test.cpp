// SPDX-License-Identifier: GPL-3.0-or-later
// The selection form on a real X server: mouse events from the form and
// from its lines, the instruction texts, the lines' colour, the still
// picture of the desktop under the form's colour and the rectangle's size.
#include "overlay/selection_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "support/virtual_screen.h"
#include "x11_support.h"

namespace lumora::overlay {
namespace {

using test::waitUntil;

constexpr int kScreenW = 1280, kScreenH = 1024;
constexpr std::uint32_t kTextGreen = 0x008000;
constexpr std::uint32_t kLime = 0x00ff00;

struct Recorded {
  struct Button {
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
  };
  std::vector<Button> downs, ups;
  int moves = 0;
  QPoint downAt, upAt;  // where the last press and release were, in screen pixels
};

class SelectionFormX11 : public ::testing::Test {
protected:
  void SetUp() override {
    form = std::make_unique<SelectionForm>(nullptr);
    form->onMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint at) {
      rec.downs.push_back({b, m});
      rec.downAt = at;
    };
    form->onMouseMove = [this](QPoint) { ++rec.moves; };
    form->onMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint at) {
      rec.ups.push_back({b, m});
      rec.upAt = at;
    };
    form->setGeometry(0, 0, kScreenW, kScreenH);
    form->showTopmost();
    ASSERT_TRUE(waitUntil([&] { return test::viewable(xid()); }));
    ASSERT_TRUE(waitUntil([&] { return test::rootPosition(xid()) == QPoint(0, 0); }));
    // Painted: the window colour all over, corners included.
    background = form->palette().color(QPalette::Window).rgb() & 0xffffffu;
    ASSERT_TRUE(waitUntil([&] {
      for (QPoint p : {QPoint(0, 0), QPoint(kScreenW - 1, 0), QPoint(0, kScreenH - 1), QPoint(kScreenW - 1, kScreenH - 1),
                       QPoint(700, 700), QPoint(300, 600), QPoint(700, 402)})
        if (test::screenPixel(p.x(), p.y()) != background) return false;
      return true;
    }));
  }
  void TearDown() override {
    form.reset();
    waitUntil([] { return true; }, 0);
  }
  test::XId xid() const { return static_cast<test::XId>(form->winId()); }
  // Cross-hair as the camera places it: a vertical line through x, a
  // horizontal one through y.
  void placeLines(int x, int y) {
    form->line(0)->setGeometry(x, 0, 2, kScreenH);
    form->line(1)->setGeometry(0, y, kScreenW, 2);
    form->line(0)->show();
    form->line(1)->show();
  }

  std::unique_ptr<SelectionForm> form;
  Recorded rec;
  std::uint32_t background = 0;
};

TEST(SelectionForm, CreatedHiddenOpaqueWithFourHiddenLines) {
  SelectionForm f(nullptr);
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(f.translucent());
  EXPECT_DOUBLE_EQ(f.windowOpacity(), 1.0);
  EXPECT_TRUE(f.hasMouseTracking());
  EXPECT_EQ(f.line(4), nullptr);
  EXPECT_EQ(f.line(-1), nullptr);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(f.line(i), nullptr);
    EXPECT_EQ(f.line(i)->parentWidget(), &f);
    EXPECT_FALSE(f.line(i)->isVisibleTo(&f));
    EXPECT_TRUE(f.line(i)->hasMouseTracking());
  }
  EXPECT_NE(f.line(0), f.line(1));
  EXPECT_EQ(f.backgroundRole(), QPalette::Window);
  EXPECT_TRUE(f.autoFillBackground());
}

TEST(SelectionForm, TextFontIsArialBlackOrBoldSansOf15Points) {
  SelectionForm f(nullptr);
  const QFontInfo info(f.textFont());
  EXPECT_EQ(f.textFont().pointSize(), 15);
  if (info.family() != QStringLiteral("Arial Black")) {
    EXPECT_TRUE(info.bold());
    EXPECT_NE(info.family(), QStringLiteral("Arial Black"));
  }
}

struct ClickCase {
  const char* name;
  int x, y;            // where the button goes down
  bool onLine;         // the point lies on a line (not on the bare form)
  int xbutton;         // X button number
  bool ctrl;
  Qt::MouseButton button;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class SelectionFormClicks : public SelectionFormX11, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(SelectionFormClicks, PressMoveReleaseArriveAtTheHandlers) {
  const ClickCase& c = GetParam();
  placeLines(300, 400);
  test::fakeMotion(700, 700);
  ASSERT_TRUE(waitUntil([&] { return QApplication::widgetAt(700, 700) == form.get(); }));
  QWidget* target = QApplication::widgetAt(c.x, c.y);
  EXPECT_EQ(target != form.get(), c.onLine);
  if (c.onLine) {
    EXPECT_TRUE(target == form->line(0) || target == form->line(1));
  }

  test::fakeMotion(c.x, c.y);
  ASSERT_TRUE(waitUntil([&] { return rec.moves > 0; }));  // a move without a button arrives
  rec = {};
  if (c.ctrl) test::fakeControl(true);
  test::fakeButton(c.xbutton, true);
  ASSERT_TRUE(waitUntil([&] { return !rec.downs.empty(); }));
  test::fakeMotion(c.x + 1, c.y + 1);
  ASSERT_TRUE(waitUntil([&] { return rec.moves > 0; }));
  test::fakeButton(c.xbutton, false);
  ASSERT_TRUE(waitUntil([&] { return !rec.ups.empty(); }));
  if (c.ctrl) test::fakeControl(false);
  test::syncDisplay();

  ASSERT_EQ(rec.downs.size(), 1u);
  ASSERT_EQ(rec.ups.size(), 1u);
  EXPECT_EQ(rec.downs[0].button, c.button);
  EXPECT_EQ(rec.ups[0].button, c.button);
  EXPECT_EQ(rec.downs[0].modifiers.testFlag(Qt::ControlModifier), c.ctrl);
  EXPECT_EQ(rec.downs[0].modifiers & ~Qt::ControlModifier, Qt::NoModifier);
  // Screen positions, also on a line (whose own corner is elsewhere).
  EXPECT_EQ(rec.downAt, QPoint(c.x, c.y));
  EXPECT_EQ(rec.upAt, QPoint(c.x + 1, c.y + 1));
}

const ClickCase kClicks[] = {
    {"form_left", 700, 700, false, 1, false, Qt::LeftButton},
    {"form_ctrl_left", 700, 700, false, 1, true, Qt::LeftButton},
    {"form_right", 700, 700, false, 3, false, Qt::RightButton},
    {"vertical_line_left", 301, 800, true, 1, false, Qt::LeftButton},
    {"vertical_line_ctrl_left", 300, 100, true, 1, true, Qt::LeftButton},
    {"horizontal_line_left", 900, 401, true, 1, false, Qt::LeftButton},
    {"horizontal_line_middle", 50, 400, true, 2, false, Qt::MiddleButton},
};

INSTANTIATE_TEST_SUITE_P(Clicks, SelectionFormClicks, ::testing::ValuesIn(kClicks),
                         [](const auto& info) { return std::string(info.param.name); });

// The texts are painted in green from (50, 5) and (390, 5), nowhere else,
// and only once asked for.
TEST_F(SelectionFormX11, DrawTextsPaintsGreenTextAtFixedPlaces) {
  const QFontMetrics fm(form->textFont());
  const int h = fm.height() + 10;
  auto greenColumns = [&](const test::ScreenPixels& s) {
    std::vector<int> cols;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        if (s.at(x, y) == kTextGreen) cols.push_back(x);
    return cols;
  };
  EXPECT_TRUE(greenColumns(test::grabScreen(0, 0, kScreenW, h)).empty());

  form->drawTexts();
  ASSERT_TRUE(waitUntil([&] { return !greenColumns(test::grabScreen(0, 0, kScreenW, h)).empty(); }));
  const test::ScreenPixels s = test::grabScreen(0, 0, kScreenW, h);
  const int cancelEnd = 50 + fm.horizontalAdvance(QStringLiteral("Отмена (Esc Key)"));
  const int confirmEnd = 390 + fm.horizontalAdvance(QStringLiteral("Сохранить (Ctrl + Left Click)"));
  bool inCancel = false, inConfirm = false;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const std::uint32_t p = s.at(x, y);
      const bool textArea = y >= 5 && y < 5 + fm.height() &&
                            ((x >= 50 && x < cancelEnd + 2) || (x >= 390 && x < confirmEnd + 2));
      if (!textArea) {
        ASSERT_EQ(p, background) << x << "," << y;
      }
      if (p == kTextGreen) {
        inCancel |= x < cancelEnd;
        inConfirm |= x >= 390;
      }
    }
  EXPECT_TRUE(inCancel);
  EXPECT_TRUE(inConfirm);
  EXPECT_LE(cancelEnd, 390) << "the two texts overlap in this font";
}

TEST_F(SelectionFormX11, LinesAreSolidTwoPixelLinesInTheirPenColour) {
  placeLines(300, 400);
  ASSERT_TRUE(waitUntil([&] { return test::screenPixel(300, 600) == 0x000000; }));
  // Black until lime is asked for; both columns, the full height, no fill.
  auto column = [&](int x) { return test::grabScreen(x, 0, 1, kScreenH).px; };
  for (std::uint32_t p : column(300)) ASSERT_EQ(p, 0x000000u);
  for (std::uint32_t p : column(301)) ASSERT_EQ(p, 0x000000u);
  EXPECT_EQ(test::screenPixel(299, 600), background);
  EXPECT_EQ(test::screenPixel(302, 600), background);

  form->setLinesColorLime();
  ASSERT_TRUE(waitUntil([&] { return test::screenPixel(301, 600) == kLime; }));
  for (std::uint32_t p : column(300)) ASSERT_EQ(p, kLime);
  for (std::uint32_t p : column(301)) ASSERT_EQ(p, kLime);
  const test::ScreenPixels row = test::grabScreen(0, 400, kScreenW, 2);
  for (std::uint32_t p : row.px) ASSERT_EQ(p, kLime);
  EXPECT_EQ(test::screenPixel(700, 402), background);
  EXPECT_EQ(test::screenPixel(700, 399), background);
}

// A channel of the form's colour laid at 180 of 255 over the picture's.
int tinted(int form, int picture) { return (form * 180 + picture * 75 + 127) / 255; }

std::uint32_t tintedPixel(std::uint32_t form, std::uint32_t picture) {
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0})
    out |= static_cast<std::uint32_t>(tinted(static_cast<int>((form >> shift) & 0xffu),
                                             static_cast<int>((picture >> shift) & 0xffu)))
           << shift;
  return out;
}

bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((a >> shift) & 0xffu) - static_cast<int>((b >> shift) & 0xffu)) > 1) return false;
  return true;
}

// A pattern only the screen interface knows (the X server shows nothing of
// it): four coloured quarters.
struct Quarter {
  QPoint probe;
  std::uint32_t rgb;
};
const Quarter kQuarters[] = {{{200, 300}, 0xff0000}, {{1000, 300}, 0x00c0ff}, {{200, 900}, 0x202020}, {{1000, 900}, 0xffff00}};

void paintQuarters(platform::VirtualScreen& screen) {
  screen.fillRect(0, 0, kScreenW / 2, kScreenH / 2, kQuarters[0].rgb);
  screen.fillRect(kScreenW / 2, 0, kScreenW / 2, kScreenH / 2, kQuarters[1].rgb);
  screen.fillRect(0, kScreenH / 2, kScreenW / 2, kScreenH / 2, kQuarters[2].rgb);
  screen.fillRect(kScreenW / 2, kScreenH / 2, kScreenW / 2, kScreenH / 2, kQuarters[3].rgb);
}

// As the camera does it: the first mouse move turns the form translucent;
// the form then shows the picture the screen gave when it came up, under
// its own colour, whether or not a compositor runs.
TEST_F(SelectionFormX11, TranslucentFormShowsTheStillPictureUnderItsColour) {
  auto screen = std::make_shared<platform::VirtualScreen>(kScreenW, kScreenH, 32);
  paintQuarters(*screen);
  form->hideWindow();
  ASSERT_TRUE(waitUntil([&] { return !test::viewable(xid()); }));
  form->setScreen(screen);
  form->showTopmost();
  ASSERT_TRUE(waitUntil([&] { return test::viewable(xid()); }));
  EXPECT_EQ(screen->copies(), 1);
  ASSERT_EQ(form->stillPicture().size(), QSize(kScreenW, kScreenH));
  // Opaque until the first move: the form's colour alone (once it has
  // painted: mapped is not yet drawn).
  ASSERT_TRUE(waitUntil([&] { return test::screenPixel(kQuarters[0].probe.x(), kQuarters[0].probe.y()) == background; }));
  for (const Quarter& q : kQuarters) EXPECT_EQ(test::screenPixel(q.probe.x(), q.probe.y()), background);

  EXPECT_FALSE(form->translucent());
  form->onMouseMove = [this](QPoint) { form->setTranslucent(); };
  test::fakeMotion(640, 500);
  test::fakeMotion(641, 501);
  ASSERT_TRUE(waitUntil([&] { return form->translucent(); }));
  ASSERT_TRUE(waitUntil([&] {
    return near(test::screenPixel(kQuarters[0].probe.x(), kQuarters[0].probe.y()),
                tintedPixel(background, kQuarters[0].rgb));
  }));
  for (const Quarter& q : kQuarters)
    EXPECT_TRUE(near(test::screenPixel(q.probe.x(), q.probe.y()), tintedPixel(background, q.rgb)))
        << std::hex << test::screenPixel(q.probe.x(), q.probe.y()) << " for " << q.rgb;
  // The form blends itself: a compositor is not asked to blend it again.
  EXPECT_DOUBLE_EQ(form->windowOpacity(), 1.0);
  EXPECT_EQ(test::cardinalProperty(xid(), "_NET_WM_WINDOW_OPACITY"), -1);

  // Each showing takes a new picture; the form stays translucent. A hidden
  // form keeps none.
  screen->fill(0x0000ff);
  form->hideWindow();
  ASSERT_TRUE(waitUntil([&] { return !test::viewable(xid()); }));
  EXPECT_TRUE(form->stillPicture().isNull());
  form->showTopmost();
  ASSERT_TRUE(waitUntil([&] { return test::viewable(xid()); }));
  EXPECT_EQ(screen->copies(), 2);
  EXPECT_TRUE(form->translucent());
  const std::uint32_t blue = tintedPixel(background, 0x0000ff);
  ASSERT_TRUE(waitUntil([&] { return near(test::screenPixel(200, 300), blue); }));
  EXPECT_TRUE(near(test::screenPixel(1000, 900), blue));
}

// A screen that cannot be copied leaves the form its colour.
TEST_F(SelectionFormX11, WithoutAPictureTheFormShowsItsColour) {
  auto screen = std::make_shared<platform::VirtualScreen>(kScreenW, kScreenH, 32);
  paintQuarters(*screen);
  screen->setCopyFails(true);
  form->hideWindow();
  ASSERT_TRUE(waitUntil([&] { return !test::viewable(xid()); }));
  form->setScreen(screen);
  form->showTopmost();
  form->setTranslucent();
  ASSERT_TRUE(waitUntil([&] { return test::viewable(xid()); }));
  EXPECT_TRUE(form->stillPicture().isNull());
  test::syncDisplay();
  waitUntil([] { return false; }, 200);  // let a wrong repaint arrive
  for (const Quarter& q : kQuarters) EXPECT_EQ(test::screenPixel(q.probe.x(), q.probe.y()), background);
}

struct SizeCase {
  const char* name;
  QPoint first, second;  // the corners as the lines mark them
  const char* text;
  bool outside;          // room for the size outside the rectangle
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SelectionFormSize : public SelectionFormX11, public ::testing::WithParamInterface<SizeCase> {};

// While the second corner's lines show, the rectangle's size is written
// beside that corner, outside the rectangle and inside the screen.
TEST_P(SelectionFormSize, TheSizeIsWrittenBesideTheMovingCorner) {
  const SizeCase& c = GetParam();
  auto greenIn = [](const QRect& r) {
    const test::ScreenPixels s = test::grabScreen(r.x(), r.y(), r.width(), r.height());
    int n = 0;
    for (std::uint32_t p : s.px) n += p == kTextGreen;
    return n;
  };
  placeLines(c.first.x(), c.first.y());
  EXPECT_TRUE(form->sizeText().isEmpty());
  EXPECT_TRUE(form->sizeLabelRect().isNull());

  form->line(2)->setGeometry(c.second.x(), 0, 2, kScreenH);
  form->line(3)->setGeometry(0, c.second.y(), kScreenW, 2);
  form->line(2)->show();
  form->line(3)->show();
  EXPECT_EQ(form->sizeText().toStdString(), c.text);
  const QRect label = form->sizeLabelRect();
  ASSERT_FALSE(label.isNull());
  EXPECT_TRUE(QRect(0, 0, kScreenW, kScreenH).contains(label)) << label.x() << "," << label.y();
  if (c.outside) {
    EXPECT_FALSE(label.intersects(QRect(c.first, c.second).normalized().adjusted(2, 2, -2, -2)));
  }
  EXPECT_LE((label.center() - c.second).manhattanLength(), 120);
  ASSERT_TRUE(waitUntil([&] { return greenIn(label) > 10; }));

  // It follows the corner and goes with its lines.
  const QPoint moved = c.second + QPoint(c.second.x() > c.first.x() ? 37 : -37, c.second.y() > c.first.y() ? 21 : -21);
  form->line(2)->move(moved.x(), 0);
  form->line(3)->move(0, moved.y());
  const QRect movedLabel = form->sizeLabelRect();
  EXPECT_NE(movedLabel, label);
  ASSERT_TRUE(waitUntil([&] { return greenIn(movedLabel) > 10; }));
  form->line(2)->hide();
  form->line(3)->hide();
  EXPECT_TRUE(form->sizeText().isEmpty());
  EXPECT_TRUE(form->sizeLabelRect().isNull());
  ASSERT_TRUE(waitUntil([&] { return greenIn(label) == 0 && greenIn(movedLabel) == 0; }));
}

const SizeCase kSizes[] = {
    {"down_right", {300, 400}, {700, 650}, "400 × 250", true},
    {"up_left", {700, 650}, {300, 400}, "400 × 250", true},
    {"at_the_bottom_right_edge", {100, 100}, {1230, 990}, "1130 × 890", false},
    {"at_the_top_left_edge", {900, 800}, {44, 33}, "856 × 767", false},
};

INSTANTIATE_TEST_SUITE_P(Sizes, SelectionFormSize, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectionFormX11, CoversTheScreenAndTakesTheMouse) {
  EXPECT_EQ(test::windowSize(xid()), QPoint(kScreenW, kScreenH));
  EXPECT_TRUE(test::overrideRedirect(xid()));
  // Unlike the frame window it has an input region (no empty input shape).
  EXPECT_FALSE(test::serverShape(xid(), test::ShapeKind::Input).empty());
}

// The lines are shown while the form moves over another part of the screen:
// each keeps its own place on the screen, whatever order they are moved in.
TEST_F(SelectionFormX11, LinesKeepTheirScreenPlacesWhenTheFormCoversAnotherArea) {
  form->setScreenArea(QRect(0, 0, kScreenW, kScreenH));
  const std::array<QRect, 4> areas = {QRect(300, 0, 2, kScreenH), QRect(0, 400, kScreenW, 2), QRect(700, 100, 2, 500),
                                      QRect(200, 650, 600, 2)};
  for (int i = 0; i < 4; ++i) {
    form->placeLine(i, areas[static_cast<std::size_t>(i)]);
    form->line(i)->show();
  }
  form->setScreenArea(QRect(100, 50, 1000, 900));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(form->lineArea(i), areas[static_cast<std::size_t>(i)]) << "line " << i;
    EXPECT_EQ(form->line(i)->geometry(), areas[static_cast<std::size_t>(i)].translated(-100, -50)) << "line " << i;
  }
}

}  // namespace
}  // namespace lumora::overlay
