// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay windows as Qt widgets, for the windowed program (and the
// command line's --frame). Needs a QApplication.
#pragma once

#include <memory>

#include "overlay/overlay.h"

namespace lumora::platform {
class IScreen;
}

namespace lumora::overlay {

// `screen` gives the selection screen the still picture it is drawn over;
// null draws it over its colour alone.
std::shared_ptr<IOverlay> makeWidgetOverlay(std::shared_ptr<platform::IScreen> screen = nullptr);

}  // namespace lumora::overlay
