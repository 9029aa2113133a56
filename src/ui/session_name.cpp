// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/session_name.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace lumora::ui {

namespace {
// Turns a local date and time into a decimal number and writes it as text for a recording's name.
// sessionName joins the two steps: oleAutomationDate makes one double of day and time, and
// generalNumberText prints it without an exponent.
constexpr double kMsPerDay = 86400000.0;
}

// Six in the morning is a fraction of 0.25: day 1 gives 1.25, and day -1 gives -1.25, not -0.75.
double oleAutomationDate(std::int64_t daysSince18991230, std::int64_t msOfDay) {
  const double days = static_cast<double>(daysSince18991230);
  const double fraction = static_cast<double>(msOfDay) / kMsPerDay;
  // Before the epoch the whole part counts down while the fraction still
  // counts forward through the day.
  return daysSince18991230 < 0 ? days - fraction : days + fraction;
}

double oleAutomationDate(const QDate& date, const QTime& time) {
  static const std::int64_t epoch = QDate(1899, 12, 30).toJulianDay();
  // An invalid time counts as midnight.
  return oleAutomationDate(date.toJulianDay() - epoch, time.isValid() ? time.msecsSinceStartOfDay() : 0);
}

QString generalNumberText(double value, const QString& decimalPoint) {
  if (!std::isfinite(value)) return QStringLiteral("0");
  // Room for the 309 whole digits of the largest double, or for 340 decimals with sign and point.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  if (std::strchr(buf, 'e') || std::strchr(buf, 'E')) {
    // Very small or very large: write the digits out in full instead.
    const double magnitude = std::fabs(value);
    const int whole = magnitude >= 1 ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 : 0;
    int decimals = 15 - whole;
    // Leading zeros after the point do not count as digits: 0.00001234 has a logarithm floor of
    // -5, so 19 decimals keep 15 significant ones.
    if (magnitude < 1 && magnitude > 0) decimals = 15 - static_cast<int>(std::floor(std::log10(magnitude))) - 1;
    if (decimals < 0) decimals = 0;
    if (decimals > 340) decimals = 340;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    // Without a point the zeros belong to the whole number and must stay.
    if (std::strchr(buf, '.')) {
      std::size_t n = std::strlen(buf);
      while (n > 0 && buf[n - 1] == '0') buf[--n] = '\0';
      if (n > 0 && buf[n - 1] == '.') buf[--n] = '\0';
    }
  }
  QString text = QString::fromLatin1(buf);
  if (text == QLatin1String("-0")) text = QStringLiteral("0");
  text.replace(QLatin1Char('.'), decimalPoint);
  return text;
}

QString sessionName(const QDateTime& localTime, const QString& decimalPoint) {
  return generalNumberText(oleAutomationDate(localTime.date(), localTime.time()), decimalPoint);
}

}  // namespace lumora::ui
