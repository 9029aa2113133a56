// SPDX-License-Identifier: GPL-3.0-or-later
// The frame around the recorded region on a Wayland desktop, where no
// program may place its windows: the compositor shows it through its layer
// shell. Needs a QGuiApplication (the label's font).
#pragma once

#include <memory>
#include <string>

#include "overlay/overlay.h"

namespace lumora::overlay {

// The region frame drawn through the layer shell; the selection screen and
// the minimise watch come from `others`. Null with `error` set to one
// sentence when the desktop has no layer shell (GNOME): then there is no
// frame.
std::shared_ptr<IOverlay> makeLayerOverlay(std::shared_ptr<IOverlay> others, std::string* error);

}  // namespace lumora::overlay
