// SPDX-License-Identifier: GPL-3.0-or-later
// How the region to record is chosen (the values the mode has always had).
#pragma once

#include <cstdint>

namespace lumora::capture {

enum class TRegionMode : std::uint8_t {
  Drawn = 0,        // drawn on the selection screen when recording starts
  FollowMouse = 1,  // a fixed size centred on the cursor
  Fixed = 2,        // fixed coordinates
  FullScreen = 3,
};

}  // namespace lumora::capture
