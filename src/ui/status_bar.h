// SPDX-License-Identifier: GPL-3.0-or-later
// Where the status bar's text and progress bar go: the text is shown whole
// whenever it can be, the progress bar giving up room for it down to a
// width that still shows progress; only a text that fits in no way is cut.
#pragma once

#include <QString>

namespace lumora::ui {

struct StatusBarGeometry {
  int labelWidth = 0;     // from the label's fixed left edge
  int progressLeft = 0;
  int progressWidth = 0;
  bool elided = false;    // the text is wider than its room
};

inline constexpr int kStatusLabelLeft = 71;
inline constexpr int kStatusGap = 4;            // between the text and the bar
inline constexpr int kProgressWidth = 368;      // as designed, when the text allows
inline constexpr int kProgressMinWidth = 120;
inline constexpr int kStatusRightMargin = 1;
inline constexpr int kRestoreButtonWidth = 80;  // "Вернуть", at the bar's right end

// The layout for a text `textWidth` pixels wide on a bar `panelWidth` wide.
StatusBarGeometry StatusBarLayout(int panelWidth, int textWidth);

// The status bar shows one line: line breaks of a message become blanks.
QString StatusLine(const QString& text);

}  // namespace lumora::ui
