// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/status_bar.h"

#include <algorithm>

namespace lumora::ui {

StatusBarGeometry StatusBarLayout(int panelWidth, int textWidth) {
  StatusBarGeometry g;
  const int right = panelWidth - kStatusRightMargin;
  const int needed = std::max(textWidth, 0);
  // The bar keeps its designed width while the text fits before it, and
  // otherwise starts just after the text, but never narrower than its least.
  const int designedLeft = right - kProgressWidth;
  const int leastLeft = std::max(right - kProgressMinWidth, kStatusLabelLeft + kStatusGap);
  int left = kStatusLabelLeft + needed + kStatusGap;
  left = std::max(left, designedLeft);
  left = std::min(left, leastLeft);
  g.progressLeft = left;
  g.progressWidth = std::max(right - left, 0);
  g.labelWidth = left - kStatusGap - kStatusLabelLeft;
  g.elided = needed > g.labelWidth;
  return g;
}

QString StatusLine(const QString& text) {
  QString line = text;
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  line.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return line.simplified();
}

}  // namespace lumora::ui
