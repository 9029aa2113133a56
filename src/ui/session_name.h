// SPDX-License-Identifier: GPL-3.0-or-later
// The name a recording carries until its final save: the local date and
// time as an OLE Automation date (days since midnight of 30 December 1899,
// the time of day as the fraction) in the general number format.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <string>

namespace lumora::ui {

// The OLE Automation date of a calendar day and a time of day.
double oleAutomationDate(std::int64_t daysSince18991230, std::int64_t msOfDay);
double oleAutomationDate(const QDate& date, const QTime& time);

// At most 15 significant digits, no trailing zeros, no exponent, no
// thousands separator, `decimalPoint` between the whole and the fraction.
QString generalNumberText(double value, const QString& decimalPoint);

// The session's name without extension, e.g. "40140,5208333333" for
// 12:30:00.000 on 23 November 2009 with a comma.
QString sessionName(const QDateTime& localTime, const QString& decimalPoint);

}  // namespace lumora::ui
