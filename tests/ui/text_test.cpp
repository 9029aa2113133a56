// SPDX-License-Identifier: GPL-3.0-or-later
// The session's file name and the information page's lines: plain
// computations, no display.
#include <gtest/gtest.h>

#include <QDate>
#include <QTime>
#include <cmath>
#include <cstdint>

#include "ui/conversions.h"
#include "ui/info_text.h"
#include "ui/session_name.h"
#include "ui/status_bar.h"

namespace lumora::ui {
namespace {

// Pins down exact results of the helpers that turn dates, frame intervals, typed numbers and
// messages into text, and of the arithmetic that splits the status bar. Larger tests walk a table
// of rows with EXPECT checks, so one failing row does not hide the rest. Results are compared as
// UTF-8 bytes, and the decimal separator is passed in rather than taken from a locale set here.
// The tests share no state and can run in any order.
struct NameCase {
  QDate date;
  QTime time;
  const char* point;
  const char* expected;
};

TEST(SessionName, OleAutomationDateInGeneralFormat) {
  // Whole days count from 1899-12-30 and the time is a fraction of a day: 12:30 is 0.5208333333.
  // Before that date the fraction still grows away from zero, so 06:00 a day earlier is -1,25, not
  // -0,75. Fifteen significant digits remain: five before the point leave ten after it, while a
  // lone millisecond keeps all fifteen behind its leading zeros.
  const NameCase cases[] = {
      {QDate(2009, 11, 23), QTime(12, 30, 0, 0), ",", "40140,5208333333"},
      {QDate(2009, 11, 23), QTime(12, 30, 0, 0), ".", "40140.5208333333"},
      {QDate(2009, 11, 23), QTime(0, 0, 0, 0), ",", "40140"},
      {QDate(2009, 11, 23), QTime(6, 0, 0, 0), ",", "40140,25"},
      {QDate(1899, 12, 30), QTime(0, 0, 0, 0), ",", "0"},
      {QDate(1899, 12, 30), QTime(18, 0, 0, 0), ",", "0,75"},
      {QDate(1899, 12, 29), QTime(6, 0, 0, 0), ",", "-1,25"},
      {QDate(2024, 2, 29), QTime(23, 59, 59, 999), ",", "45351,9999999884"},
      {QDate(2024, 2, 29), QTime(0, 0, 0, 1), ",", "45351,0000000116"},
      {QDate(1899, 12, 30), QTime(0, 0, 0, 1), ",", "0,0000000115740740740741"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(sessionName(QDateTime(c.date, c.time), QString::fromUtf8(c.point)).toStdString(), c.expected)
        << c.date.toString(Qt::ISODate).toStdString() << " " << c.time.toString("hh:mm:ss.zzz").toStdString();
  }
}

TEST(SessionName, DecimalPointOfAnyLength) {
  EXPECT_EQ(sessionName(QDateTime(QDate(2009, 11, 23), QTime(12, 0)), QString::fromUtf8("٫")).toStdString(),
            "40140٫5");
}

// Values round to 15 significant digits: the second loses its fraction and ends in 346, and 0.1 +
// 0.2 sheds its binary error.
TEST(SessionName, GeneralFormatNeverWritesAnExponent) {
  EXPECT_EQ(generalNumberText(1e20, ",").toStdString(), "100000000000000000000");
  EXPECT_EQ(generalNumberText(123456789012345.67, ",").toStdString(), "123456789012346");
  EXPECT_EQ(generalNumberText(0.1 + 0.2, ",").toStdString(), "0,3");
}

// The 100 is milliseconds per frame, shown as 1000 / 100 = 10,00. No line break follows the last
// line.
TEST(InfoText, FourLinesWithTheLocalesPoint) {
  EXPECT_EQ(infoText("Microsoft Video 1", "0:1:5", 100, 42, ",").toStdString(),
            "Кодек: Microsoft Video 1\r\nПрошло времени: 0:1:5\r\nКадров в сек: 10,00\r\nЗаписано кадров: 42");
}

// Zero, negative and NaN intervals must all give zero rather than a division's infinity or NaN.
TEST(InfoText, FrameRateBeforeTwoFramesIsZero) {
  EXPECT_EQ(frameRateText(0, ",").toStdString(), "0,00");
  EXPECT_EQ(frameRateText(-5, ".").toStdString(), "0.00");
  EXPECT_EQ(frameRateText(std::nan(""), ",").toStdString(), "0,00");
  EXPECT_EQ(frameRateText(3, ",").toStdString(), "333,33");
  EXPECT_EQ(frameRateText(0.5, ",").toStdString(), "2000,00");
}

TEST(InfoText, DroppedFramesLine) {
  EXPECT_EQ(droppedLine(3).toStdString(), "Пропущено кадров: 3");
  EXPECT_EQ(droppedLine(12345).toStdString(), "Пропущено кадров: 12345");
}

TEST(Conversions, WholeNumbersOnly) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  // Leading spaces pass but trailing ones fail, as do digits outside ASCII and anything beyond 32
  // signed bits.
  const Case cases[] = {
      {"0", true, 0},           {"1920", true, 1920},     {"  42", true, 42},
      {"-7", true, -7},         {"+7", true, 7},          {"", false, 0},
      {"-", false, 0},          {"12a", false, 0},        {"42 ", false, 0},
      {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
      {"99999999999999999999", false, 0}, {"١٢", false, 0},
  };
  for (const Case& c : cases) {
    // A marker no row expects: a failed conversion must leave the caller's value untouched.
    std::int32_t v = 12345;
    EXPECT_EQ(strToInt(QString::fromUtf8(c.text), v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
  }
  EXPECT_EQ(invalidIntegerMessage("x1").toStdString(), "'x1' не является допустимым целым числом");
}

TEST(StatusBar, TheTextIsWholeWhereverTheBarCanMakeRoom) {
  struct Case {
    int panel, text;
    int labelWidth, progressLeft, progressWidth;
    bool elided;
  };
  // In the 492 rows the bar starts 75 past the label's width and ends at 491, so each pixel the
  // label gains is taken from the bar: 49 gives 124 and 367. The label stays within 48 to 296.
  const Case cases[] = {
      {492, 0, 48, 123, 368, false},     // the designed layout
      {492, 35, 48, 123, 368, false},    // "Статус"
      {492, 48, 48, 123, 368, false},    // just fits before the bar
      {492, 49, 49, 124, 367, false},    // the bar gives up one pixel
      {492, 220, 220, 295, 196, false},  // a long notice, whole
      {492, 296, 296, 371, 120, false},  // the bar at its least
      {492, 297, 296, 371, 120, true},   // one pixel too many: cut
      {492, 2000, 296, 371, 120, true},
      {492, -5, 48, 123, 368, false},
      {150, 30, 0, 75, 74, true},        // a bar too narrow for anything
  };
  for (const Case& c : cases) {
    const StatusBarGeometry g = StatusBarLayout(c.panel, c.text);
    // The checks below print no row of their own, so this names it on failure.
    SCOPED_TRACE(::testing::Message() << c.panel << " / " << c.text);
    EXPECT_EQ(g.labelWidth, c.labelWidth);
    EXPECT_EQ(g.progressLeft, c.progressLeft);
    EXPECT_EQ(g.progressWidth, c.progressWidth);
    EXPECT_EQ(g.elided, c.elided);
    EXPECT_LE(kStatusLabelLeft + g.labelWidth + kStatusGap, g.progressLeft);  // never across the bar
  }
}

// A CR LF pair becomes one space, not two, and spaces at the ends go.
TEST(StatusBar, MessagesBecomeOneLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"Статус", "Статус"},
      {"Ошибка записи!\r\nДиск полон.", "Ошибка записи! Диск полон."},
      {"  a\nb\rc  ", "a b c"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StatusLine(QString::fromUtf8(in)).toStdString(), out) << in;
}

}  // namespace
}  // namespace lumora::ui
