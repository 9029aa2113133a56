// SPDX-License-Identifier: GPL-3.0-or-later
// When the recorder takes Esc and Shift+Esc from the whole desktop.
#pragma once

namespace lumora::capture {

// The two keys are held only while they can act: during a recording (until
// its final save has begun, which ends the recording flag), while the
// selection screen waits for a rectangle, and while the live preview is
// on. At any other time they belong to the other programs and to the
// recorder's own dialogs.
constexpr bool HotKeysWanted(bool recording, bool selectionPending, bool previewOn) {
  return recording || selectionPending || previewOn;
}

}  // namespace lumora::capture
