// SPDX-License-Identifier: GPL-3.0-or-later
// The text of the information page: codec, elapsed time, frame rate and the
// number of frames written.
#pragma once

#include <QString>
#include <cstdint>

namespace lumora::ui {

// "Кадров в сек" as 1000 / gap with two decimals and `decimalPoint`;
// "0<point>00" while no gap has been measured (gap 0 or not a number).
QString frameRateText(double lastFrameGapMs, const QString& decimalPoint);

// The four lines, joined by line breaks.
QString infoText(const QString& compressorName, const QString& elapsed, double lastFrameGapMs,
                 std::int32_t framesWritten, const QString& decimalPoint);

// The line the page adds about the hot keys.
QString hotKeyLine();

// The line the page adds while the recording is paused: "Пауза".
QString pausedLine();

// The line the page adds while a session has dropped frames: "Пропущено
// кадров: N" (positions a late pass left empty and frames the encoder had
// no room for).
QString droppedLine(std::int32_t framesDropped);

}  // namespace lumora::ui
