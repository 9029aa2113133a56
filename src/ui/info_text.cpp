// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/info_text.h"

#include <cmath>

namespace lumora::ui {

namespace {
// Builds the lines of the information page from the values handed in and keeps no state between
// calls; infoText takes its rate from frameRateText and joins its lines with this break.
const QString kLineBreak = QStringLiteral("\r\n");
}

QString frameRateText(double lastFrameGapMs, const QString& decimalPoint) {
  double rate = 0;
  if (std::isfinite(lastFrameGapMs) && lastFrameGapMs > 0) rate = 1000.0 / lastFrameGapMs;
  // A tiny gap such as 1e-320 passes the test above, yet its quotient is infinite.
  if (!std::isfinite(rate)) rate = 0;
  QString text = QString::number(rate, 'f', 2);
  // QString::number writes a point in any locale; a gap of 40 with a comma gives 25,00.
  text.replace(QLatin1Char('.'), decimalPoint);
  return text;
}

QString infoText(const QString& compressorName, const QString& elapsed, double lastFrameGapMs,
                 std::int32_t framesWritten, const QString& decimalPoint) {
  return QStringLiteral("Кодек: ") + compressorName + kLineBreak + QStringLiteral("Прошло времени: ") + elapsed +
         kLineBreak + QStringLiteral("Кадров в сек: ") + frameRateText(lastFrameGapMs, decimalPoint) + kLineBreak +
         QStringLiteral("Записано кадров: ") + QString::number(framesWritten);
}

QString hotKeyLine() { return QStringLiteral("SHIFT + ESC - сохранить, ESC - отмена"); }

QString pausedLine() { return QStringLiteral("Пауза"); }

QString droppedLine(std::int32_t framesDropped) {
  return QStringLiteral("Пропущено кадров: ") + QString::number(framesDropped);
}

}  // namespace lumora::ui
