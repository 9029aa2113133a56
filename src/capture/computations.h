// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's arithmetic, as plain functions that need no display.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vfw/vfw_types.h"

namespace lumora::capture {

// Frame index of a capture `nowMs` after the loop began: nowMs / interval,
// rounded to the nearest integer, exact halves to the even neighbour.
std::int32_t FrameIndexFor(std::uint32_t nowMs, std::int32_t intervalMs);

// The sleep slice of the frame loop: a tenth of the interval, at least 1
// and at most kMaxSliceMs, so that a stop (the duration limit, a hot key)
// is seen within a tenth of a second even with intervals of minutes.
inline constexpr std::int32_t kMaxSliceMs = 100;
std::int32_t SliceMsFor(std::int32_t intervalMs);

// How the rest of a pass is slept: `slices` sleeps of `sliceMs`, then
// `remainderMs`. No sleep at all when the pass took the interval or longer.
// The work is counted from the time of the pass's position, so it is less
// than nothing for a pass that began before that time (its capture time
// rounded up to the position) and the rest is longer than the interval.
struct PacingPlan {
  std::int32_t slices = 0;
  std::int32_t sliceMs = 0;
  std::int32_t remainderMs = 0;
};
PacingPlan PacingFor(std::int32_t intervalMs, std::int64_t workMs);

// The size tried by the compressor probe at alignment d for a region
// dimension `size` on a screen dimension `screen`.
std::int32_t AlignedCandidate(std::int32_t size, std::int32_t d, std::int32_t screen);

// Where a region of width x height centred on the cursor lands, clamped to
// the screen (left/top first, then right/bottom).
struct Position {
  std::int32_t left = 0, top = 0;
  bool operator==(const Position&) const = default;
};
Position FollowMouseClamp(std::int32_t cursorX, std::int32_t cursorY, std::int32_t width, std::int32_t height,
                          std::int32_t screenWidth, std::int32_t screenHeight);

// "h:m:s" without leading zeros.
std::string ElapsedText(std::int32_t hours, std::int32_t minutes, std::int32_t seconds);

// The message of a failed save, from the AVISaveV result.
std::string SaveErrorText(vfw::HRESULT result);
// The message of a failed open of the temporary file.
std::string OpenErrorText(vfw::HRESULT result);

// Bytes of a packed DIB (header, colour table at 8 bits or less, rows padded
// to four bytes) of width x height at bitCount bits; 0 when it would not fit
// in 32 bits.
std::uint64_t PackedDibBytes(std::int64_t width, std::int64_t height, std::uint32_t bitCount);

// What became of the frames of a recording, for the user.
struct FrameCounts {
  std::int32_t grabbed = 0;      // frames taken from the screen
  std::int32_t written = 0;      // frames in the file
  std::int32_t droppedLate = 0;  // positions left empty because a pass came late
  std::int32_t droppedFull = 0;  // frames dropped because the encoder was behind
  std::int32_t dropped() const { return droppedLate + droppedFull; }
};

// Positions a frame at `index` skips when the next free one is `nextIndex`.
std::int32_t SkippedPositions(std::int32_t index, std::int32_t nextIndex);

// Converts a UTF-16 name of at most `maxUnits` units, up to its first NUL,
// into UTF-8.
std::string WideToUtf8(const char16_t* text, std::size_t maxUnits);

// Windows thread priority for a camera priority level 0..6; false when the
// level is outside the table.
bool PlatformPriorityFor(std::int32_t level, int& platformPriority);

}  // namespace lumora::capture
