// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the screen cast that need no desktop: the pixel layouts a
// stream delivers, the cursor mode asked for, and the kept restore token.
#pragma once

#include <cstdint>
#include <string>

namespace lumora::platform::wayland {

// 32-bit layouts a cast delivers in shared memory, named by their bytes in
// memory (PipeWire's names); "x" is padding, "A" alpha, both ignored.
enum class CastPixels { BGRx, BGRA, RGBx, RGBA, xRGB, ARGB, xBGR, ABGR };

// Converts `width` pixels of one row into 0x..RRGGBB.
void convertCastRow(CastPixels layout, const std::uint8_t* src, std::uint32_t* dst, int width);

// True when the layout already is 0x..RRGGBB in a little-endian word.
bool castRowIsNative(CastPixels layout);

// The portal's cursor modes (a bit each, as AvailableCursorModes tells).
enum class CursorMode : std::uint32_t { Hidden = 1, Embedded = 2, Metadata = 4 };

// The mode to ask for: the cursor drawn into the pictures when it is to be
// recorded, left out when not; 0 when the portal offers neither wanted nor
// any mode that keeps the recording honest.
std::uint32_t cursorModeFor(bool recordCursor, std::uint32_t available);

// Where the choice of screen is kept between recordings:
// $XDG_STATE_HOME/lumora-video/screencast-token (~/.local/state when unset).
std::string restoreTokenFile();
// The kept token; empty when there is none.
std::string readRestoreToken(const std::string& file);
// Keeps the token readable by its owner only (the folder too); false with
// `error` set when it cannot be written.
bool writeRestoreToken(const std::string& file, const std::string& token, std::string* error = nullptr);

}  // namespace lumora::platform::wayland
