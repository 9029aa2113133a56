// SPDX-License-Identifier: GPL-3.0-or-later
// The file types a recording can be saved as, chosen by the name the user
// gives it, and what each can hold. Plain functions: no display, no files.
#pragma once

#include <string>

#include "platform/media/convert.h"
#include "platform/vfw/vfw_types.h"

namespace lumora::capture {

using platform::media::TOutputFormat;

// By the extension of `path`, in any case: .mp4, .mkv, .gif; anything else
// (.avi, none, another) stays the AVI the program has always written.
TOutputFormat OutputFormatOf(const std::string& path);

// The extension of the format's files, with its dot (".avi", ".mp4", ...).
const char* FormatExtension(TOutputFormat format);

// The format's name as the user reads it ("AVI", "MP4", "Matroska", "GIF").
const char* FormatName(TOutputFormat format);

// Whether a file of `format` carries video of the compressor `handler`
// (MP4: only H.264, MPEG-4 and MJPEG; the others every codec the catalogue
// has, GIF by decoding it).
bool FormatCarries(TOutputFormat format, vfw::FOURCC handler);

// The largest GIF that stays reasonable: beyond it MP4 does better.
inline constexpr int kGifMaxWidth = 1280;
inline constexpr int kGifMaxHeight = 720;
inline constexpr double kGifMaxSeconds = 60;
bool GifTooLarge(int width, int height);
bool GifTooLong(double seconds);

// The message a successful save of `format` ends with: the AVI's own, or
// the format's with what the file lacks (`missingSound`, may be empty), and
// for a GIF of `seconds` beyond the limit, that MP4 would do better.
std::string SavedFormatText(TOutputFormat format, const std::string& missingSound, double seconds);

// Why a GIF has no sound, for a recording that had some.
std::string GifNoSoundText();

}  // namespace lumora::capture
