// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/conversions.h"

#include <QApplication>
#include <QMessageBox>
#include <limits>

namespace lumora::ui {

// Reads a whole number strictly from an edit's text and reports text that is none: strToInt writes
// its result only as the last step, and reportConversionError puts the text into a message for a
// handler that can be replaced.
bool strToInt(const QString& text, std::int32_t& out) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] == QLatin1Char(' ')) ++i;
  bool negative = false;
  if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  if (i == n) return false;
  std::int64_t value = 0;
  for (; i < n; ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
    // Allows one more than the maximum, as -2147483648 needs those digits before its sign is
    // applied; stopping here also keeps a long run of digits from overflowing the 64 bits.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return false;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

QString invalidIntegerMessage(const QString& text) {
  return QStringLiteral("'%1' не является допустимым целым числом").arg(text);
}

std::function<void(QWidget* parent, const QString& message)> conversionErrorHandler =
    [](QWidget* parent, const QString& message) {
      QMessageBox::critical(parent, QApplication::applicationName(), message);
    };

void reportConversionError(QWidget* parent, const QString& text) {
  // An empty handler drops the report.
  if (conversionErrorHandler) conversionErrorHandler(parent, invalidIntegerMessage(text));
}

}  // namespace lumora::ui
