// SPDX-License-Identifier: GPL-3.0-or-later
// The platform services the camera works with, in one place so that tests
// can hand it in-memory versions.
#pragma once

#include <memory>

#include "overlay/overlay.h"
#include "platform/audio/audio.h"
#include "platform/dialogs/questions.h"
#include "platform/hotkeys/hotkeys.h"
#include "platform/screen/screen.h"
#include "platform/system/system.h"

namespace lumora::capture {

struct Services {
  std::shared_ptr<platform::IScreen> screen;
  std::shared_ptr<platform::IHotKeys> hotkeys;
  std::shared_ptr<platform::IQuestions> questions;
  std::shared_ptr<platform::IApplication> app;
  std::shared_ptr<sys::IClock> clock;
  // The sound server; null records no sound.
  std::shared_ptr<platform::audio::IAudioSystem> audio;
  // The frame window and the selection screen; null shows none.
  std::shared_ptr<overlay::IOverlay> overlay;
  // Folder for "~vstream.avi" and "~astream.wav", ending in '/'; empty
  // means the private temporary directory of this process.
  std::string tempDir;
};

// The real desktop: X11 screen and hot keys and the system clock. Null
// members where the desktop is missing (`error` says why). Questions, the
// application and the overlay windows are the program's to add: the engine
// has no widgets.
Services desktopServices(std::string* error = nullptr);

}  // namespace lumora::capture
