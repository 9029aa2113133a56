// SPDX-License-Identifier: GPL-3.0-or-later
// Text to number as the windows read their edits, and the report of a text
// that is no whole number.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

namespace lumora::ui {

// A whole number in 32 bits: optional leading blanks, an optional sign and
// decimal digits, nothing after them. False (and `out` unchanged) otherwise.
bool strToInt(const QString& text, std::int32_t& out);

// "'<text>' не является допустимым целым числом".
QString invalidIntegerMessage(const QString& text);

// Shows the conversion error in a message box over `parent`. Tests replace
// the handler to see the message instead.
void reportConversionError(QWidget* parent, const QString& text);
extern std::function<void(QWidget* parent, const QString& message)> conversionErrorHandler;

}  // namespace lumora::ui
