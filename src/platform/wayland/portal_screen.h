// SPDX-License-Identifier: GPL-3.0-or-later
// The screen of a Wayland session, as the desktop's ScreenCast portal casts
// it through PipeWire.
#pragma once

#include <memory>
#include <string>

#include "platform/screen/screen.h"

namespace lumora::platform::wayland {

struct CastRequest {
  // The cursor drawn into the pictures, or left out; a portal that tells
  // the cursor as metadata is asked for that instead, and the recorder
  // draws it or not.
  bool recordCursor = true;
  std::string restoreTokenFile;  // where the choice is kept; empty keeps none
  int firstPictureMs = 5000;    // how long the first picture may take
  int chooserMs = 300000;       // how long the user may take to choose (each of the portal's asks)
};

// Asks the portal for a monitor (its chooser only when no kept choice is
// accepted), and returns a screen fed by the cast once its first picture
// came. Needs a QCoreApplication: the portal answers through the event
// loop. Null with `error` set to one sentence saying what is missing. The
// screen reports connectionLost() once the cast ends.
std::unique_ptr<IScreen> openPortalScreen(const CastRequest& request, std::string* error);

}  // namespace lumora::platform::wayland
