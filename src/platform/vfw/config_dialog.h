// SPDX-License-Identifier: GPL-3.0-or-later
// The compressors' own small settings dialogs, as Qt widgets. A program
// with a QApplication installs them once at start; until then configuring a
// compressor answers ICERR_UNSUPPORTED.
#pragma once

namespace lumora::vfw {

void installQtConfigDialogs();

}  // namespace lumora::vfw
