// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay windows as Qt widgets, for the windowed program (and the
// command line's --frame). Needs a QApplication.
#pragma once

#include <memory>

#include "overlay/overlay.h"

namespace lumora::overlay {

std::shared_ptr<IOverlay> makeWidgetOverlay();

}  // namespace lumora::overlay
