// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: recording without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/region_mode.h"
#include "platform/screen/backend.h"
#include "platform/system/system.h"

namespace lumora::app {

struct CliOptions {
  enum class Action { Gui, Record, ListCodecs, ListAudioSources, Help, Version, Stop, Discard, Pause, Resume };
  Action action = Action::Gui;

  std::string file;  // --record FILE
  capture::TRegionMode regionMode = capture::TRegionMode::FollowMouse;
  int left = 0, top = 0, width = 300, height = 200;
  int intervalMs = 100;
  int fps = 10;
  std::string codec = "MSVC";
  int quality = 9000;
  int keyFrames = 8;
  bool cursor = true;
  bool invert = false;
  int durationSeconds = 0;  // 0: until stopped
  bool compress = false;
  bool frame = false;
  bool yes = false;
  int priority = 3;  // 0 idle .. 6 time critical
  std::string audio = "none";  // --audio none|mic|desktop|NAME
  // --backend x11|wayland: how the screen is read; the session decides
  // unless given. Also for the window (the only option it takes).
  platform::BackendRequest backend = platform::BackendRequest::Automatic;
};

// Parses argv (without the program name). On a bad option or value returns
// nothing and sets `error` to one sentence naming it.
std::optional<CliOptions> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

std::string UsageText();

// Text that came from outside the program (a file name, an option's value,
// a sound source's description, a path from the environment) as it may be
// written to a terminal: control characters (a newline, the ESC that starts
// an escape sequence, the C1 controls) and bytes that are not UTF-8 as
// \xNN, everything else as it is. Everything printed that holds such text
// goes through this.
std::string TerminalText(const std::string& text);
// The same for text of several lines: each line escaped, the line breaks
// kept.
std::string TerminalLines(const std::string& text);

// One sentence naming `path` that says why a recording cannot be saved
// there; `folder` is the folder it goes into, `reason` the system's words
// for the error behind it (may be empty).
std::string TargetProblemText(const std::string& path, sys::TargetProblem problem, const std::string& folder,
                              const std::string& reason);

// One sentence: the MP4 file `file` cannot carry video of the compressor
// `codec` (its code) named `codecName`, and what to do instead.
std::string FormatRefusalText(const std::string& file, const std::string& codec, const std::string& codecName);
// One line: a GIF of this size gets unreasonable; MP4 does better.
std::string GifSizeNoteText(int width, int height);

// Packs four ASCII characters into a FOURCC; false unless exactly four
// printable characters.
bool ParseFourcc(const std::string& text, std::uint32_t& fourcc);

}  // namespace lumora::app
