// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the screen cast that need no desktop: the pixel layouts a
// stream delivers, the cursor mode asked for and the cursor a stream tells,
// and the kept restore token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/screen/screen.h"

namespace lumora::platform::wayland {

// 32-bit layouts a cast delivers in shared memory, named by their bytes in
// memory (PipeWire's names); "x" is padding, "A" alpha, both ignored.
enum class CastPixels { BGRx, BGRA, RGBx, RGBA, xRGB, ARGB, xBGR, ABGR };

// Converts `width` pixels of one row into 0x..RRGGBB.
void convertCastRow(CastPixels layout, const std::uint8_t* src, std::uint32_t* dst, int width);

// True when the layout already is 0x..RRGGBB in a little-endian word.
bool castRowIsNative(CastPixels layout);

// The layout of a PipeWire video format (spa_video_format); -1 for one that
// is not among them.
int castPixelsOfSpa(std::uint32_t spaFormat);

// The portal's cursor modes (a bit each, as AvailableCursorModes tells).
enum class CursorMode : std::uint32_t { Hidden = 1, Embedded = 2, Metadata = 4 };

// The mode to ask for. Where the portal offers the metadata, always that
// one, whatever the cursor setting: the stream then tells where the pointer
// is (a region can follow it) and what it looks like, and the recorder draws
// it or not as it does on X11. Elsewhere the cursor drawn into the pictures
// when it is to be recorded, left out when not; 0 when the portal offers
// neither wanted nor any mode that keeps the recording honest.
std::uint32_t cursorModeFor(bool recordCursor, std::uint32_t available);

// What a stream's cursor metadata brought.
enum class CursorMetaNews {
  Nothing,   // no new cursor data in this buffer
  Position,  // where the pointer is now; its picture stays as it was
  Picture,   // where the pointer is and what it looks like now
  Refused,   // a block that does not hold what it claims: nothing was taken
};

// The largest cursor picture taken from a stream, in either direction.
constexpr int kMaxCastCursorSide = 512;

// Reads a stream's cursor metadata (a spa_meta_cursor of `bytes` bytes,
// perhaps followed by its spa_meta_bitmap) into `cursor`: the position in
// the stream's pixels, and when a new picture came, its hot spot and pixels
// as premultiplied ARGB (a picture that is made invisible leaves the cursor
// not showing). Nothing is read beyond the block; a block whose picture lies
// beyond it, or that is larger than kMaxCastCursorSide, or of a layout not
// known, changes nothing.
CursorMetaNews readCursorMeta(const void* meta, std::size_t bytes, CursorInfo& cursor);

// Where the choice of screen is kept between recordings:
// $XDG_STATE_HOME/lumora-video/screencast-token (~/.local/state when unset).
std::string restoreTokenFile();
// The kept token; empty when there is none.
std::string readRestoreToken(const std::string& file);
// Keeps the token readable by its owner only (the folder too); false with
// `error` set when it cannot be written.
bool writeRestoreToken(const std::string& file, const std::string& token, std::string* error = nullptr);

}  // namespace lumora::platform::wayland
