// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli_options.h"

#include <charconv>
#include <sstream>

#include "capture/sound_sync.h"

namespace lumora::app {

namespace {

// Turns the program's arguments into one CliOptions, or into a sentence saying what is wrong with
// them, and words the other messages the command line shows. ParseCommandLine walks the arguments
// once, hands values to the small parsers, and afterwards checks the rules that need the whole
// line to be read. File names, codec names and refused values go through TerminalText before they
// enter a message, so their control bytes do not reach the terminal as such. Nothing here prints
// or keeps state between calls: the caller decides where the text goes.
bool parseInt(const std::string& s, long long min, long long max, int& out) {
  long long v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  // The whole string must be the number: from_chars takes no leading space or plus sign, and ptr
  // != end refuses a tail, as in "10ms". A number too big for long long fails through ec. On
  // failure out keeps its old value. The cast below is lossless only while callers pass bounds
  // that fit an int.
  if (s.empty() || ec != std::errc() || ptr != end || v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

bool parseList(const std::string& s, std::size_t count, long long min, long long max, std::vector<int>& out) {
  out.clear();
  std::size_t start = 0;
  while (true) {
    // A piece ends at the next comma or at the end of the text, so "1,2," has an empty third
    // piece, which parseInt refuses.
    const std::size_t comma = s.find(',', start);
    const std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int v = 0;
    if (!parseInt(part, min, max, v)) return false;
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The count is checked only here, so "1,2,3" with count 2 fails after three values were stored.
  // After any failure out may be partly filled and must not be used.
  return out.size() == count;
}

}  // namespace

// Makes text fit to show in a terminal: printable ASCII and accepted UTF-8 sequences are copied,
// other bytes become \xNN, so ESC shows as \x1B. A newline is escaped as well; text that should
// keep its line breaks goes through TerminalLines.
std::string TerminalText(const std::string& text) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) escape(c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence passes (Cyrillic among them), except
    // the C1 controls U+0080..U+009F, which some terminals obey as they
    // obey ESC. Every other byte is escaped.
    const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // The length is compared with what is left of the text before any following byte is read, so a
    // sequence cut off at the end is refused without reading past it.
    bool ok = length > 0 && i + length <= text.size();
    // The first byte gives the high bits of the code point and each following byte six more. For
    // D0 9D that is 0x10, then 0x10 << 6 | 0x1D = 0x41D, a Cyrillic letter.
    std::uint32_t code = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Also refused are codes written longer than they need be (E0 80 9B would carry ESC in three
    // bytes), UTF-16 surrogates and codes above U+10FFFF. C2 85 decodes to 0x85, a C1 control, and
    // is refused by the last test.
    ok = ok && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
         !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) && !(code >= 0x80 && code <= 0x9F);
    if (!ok) {
      // Only the first byte is escaped and the scan resumes at the very next one, so a good
      // character after a broken start survives: E2 41 becomes \xE2A.
      escape(c);
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

// Cuts at each newline, escapes the pieces with TerminalText and puts the newlines back. A newline
// at the end is kept, and a carriage return is still escaped.
std::string TerminalLines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    out += TerminalText(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

// Takes exactly four printable ASCII characters, case kept, and leaves fourcc alone on failure.
bool ParseFourcc(const std::string& text, std::uint32_t& fourcc) {
  if (text.size() != 4) return false;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
    if (c < 0x20 || c > 0x7E) return false;
    // The first character lands in the lowest byte: "MSVC" (4D 53 56 43) becomes 0x4356534D. The
    // code is compared with fccHandler in this byte order.
    v |= static_cast<std::uint32_t>(c) << (8 * i);
  }
  fourcc = v;
  return true;
}

std::string TargetProblemText(const std::string& pathText, sys::TargetProblem problem, const std::string& folderText,
                              const std::string& reasonText) {
  using sys::TargetProblem;
  const std::string path = TerminalText(pathText), folder = TerminalText(folderText), reason = reasonText;
  // The leading space and the brackets belong to the reason, so a sentence without one closes
  // cleanly. Only the cases for an unwritable folder and an unusable target add it.
  const std::string why = reason.empty() ? std::string() : " (" + reason + ")";
  switch (problem) {
    case TargetProblem::Usable:
      return {};
    case TargetProblem::IsFolder:
      // The suggested name gets exactly one slash: both /tmp and /tmp/ lead to /tmp/clip.avi. The
      // empty test must come first, because back() needs at least one character.
      return "Cannot record into " + path + ": it is a folder; give a file name such as " +
             (path.empty() || path.back() == '/' ? path : path + "/") + "clip.avi.";
    case TargetProblem::NotRegularFile:
      return "Cannot record into " + path + ": it is not a regular file (a device, a pipe or a socket); choose another name.";
    case TargetProblem::FolderMissing:
      return "Cannot record into " + path + ": the folder " + folder + " does not exist.";
    case TargetProblem::FolderNotAFolder:
      return "Cannot record into " + path + ": " + folder + " is not a folder.";
    case TargetProblem::FolderNotWritable:
      return "Cannot record into " + path + ": the folder " + folder + " cannot be written" + why + ".";
    case TargetProblem::NameTooLong:
      return "Cannot record into " + path + ": the name is too long for the file system.";
    case TargetProblem::Unusable:
      // Leaves the switch for the general sentence below. There is no default label, so a compiler
      // that checks enum switches can point out a new problem that has no text yet.
      break;
  }
  return "Cannot record into " + path + why + ".";
}

// The ranges here are written by hand a second time: a bound changed in ParseCommandLine must be
// changed here and in its error message too.
std::string UsageText() {
  return "usage: video_lumora [--record FILE.avi [options]] | --stop | --discard | --pause | --resume |\n"
         "       --list-codecs | --list-audio-sources | --help | --version\n"
         "Without arguments (or with --backend only) the program opens its window.\n"
         "\n"
         "  --record FILE.avi     record the screen into FILE.avi without a window\n"
         "  --stop                end the running recording (window or command line) and keep it,\n"
         "                        as Shift+Esc does; for a desktop shortcut\n"
         "  --discard             end the running recording and throw it away, as Esc does\n"
         "  --pause, --resume     pause the running recording and let it go on, as the Pause key\n"
         "                        does; the pause is cut from the file\n"
         "  --region X,Y,W,H      a fixed region\n"
         "  --follow-mouse W,H    a W x H region that follows the mouse (default 300,200)\n"
         "  --full-screen         the whole screen\n"
         "  --interval MS         time between captured frames, 1..60000 (default 100)\n"
         "  --fps N               frame rate written into the video, 1..1000 (default 10)\n"
         "  --codec FOURCC        compressor by its code, see --list-codecs (default MSVC)\n"
         "  --quality Q           compressor quality 0..10000 (default 9000)\n"
         "  --key-frames N        a key frame every N frames, 0..100000 (default 8)\n"
         "  --cursor, --no-cursor draw the mouse cursor into the video or not (default: draw)\n"
         "  --invert              record inverted colours\n"
         "  --duration SECONDS    stop by itself after SECONDS, 1..359999\n"
         "  --compress            compress the video once more when it is saved\n"
         "  --frame               show the red frame around the region\n"
         "  --priority LEVEL      recording thread priority: idle, lowest, lower, normal, higher,\n"
         "                        highest or timecritical (default normal)\n"
         "  --audio SOURCE        record sound too: none (default), mic, desktop (what the desktop\n"
         "                        plays), mic+desktop (both, mixed) or a source's name from\n"
         "                        --list-audio-sources; needs real time (--interval times --fps\n"
         "                        equal to 1000)\n"
         "  --list-audio-sources  list the sound server's sources\n"
         "  --yes                 answer the recorder's questions with Yes (default: No)\n"
         "  --backend x11|wayland read the screen through X11, or through the desktop's screen\n"
         "                        cast (a Wayland session); default: what the session is\n"
         "\n"
         "Recording stops at the duration, on Ctrl+C or SIGTERM, or with Shift+Esc (all keep the\n"
         "video), or with Esc (discards it). The video is written beside FILE.avi under a name of\n"
         "its own and replaces FILE.avi only once it is complete. The exit status is 0 when the\n"
         "file was saved, 1 when it was not, 2 for a bad option or file name or a Wayland screen\n"
         "that cannot be cast, 3 after Esc, 4 without an X display; for --stop, --discard, --pause\n"
         "and --resume 0 when it was done, 5 when no recording was running, 6 when it was paused\n"
         "already (--pause) or not paused (--resume).\n"
         "\n"
         "FILE's extension picks the file type: .avi (the default), .mp4 (H.264, MPEG-4 or MJPEG\n"
         "video; sound as AAC), .mkv (every compressor, sound as recorded) or .gif (no sound; for\n"
         "short clips up to 1280x720 and 60 seconds). The recording itself is an AVI until it is\n"
         "saved.\n";
}

// The sentence names MP4 whatever the file's type is, so it fits only as long as MP4 is the format
// that refuses a compressor.
std::string FormatRefusalText(const std::string& file, const std::string& codec, const std::string& codecName) {
  return "Cannot record into " + TerminalText(file) + ": an MP4 file cannot carry " + TerminalText(codec) + " (" +
         TerminalText(codecName) + ") video; save it as Matroska (.mkv) or record with --codec H264.";
}

// Only a note: record() prints it and goes on. The 1280x720 in the text is separate from the test
// in capture::GifTooLarge, so the two have to be kept in step.
std::string GifSizeNoteText(int width, int height) {
  return "Note: a GIF of " + std::to_string(width) + "x" + std::to_string(height) +
         " gets very large (a GIF suits regions up to 1280x720); an MP4 (.mp4) holds the same far smaller.";
}

namespace {

// Every option the command line knows, for telling a file name from a
// forgotten one.
bool isOptionName(const std::string& a) {
  // A new option must be added here as well as in ParseCommandLine. Otherwise --record followed by
  // it would take the option for the file name. Only exact names count, so a file called -platform
  // can still be recorded into.
  static const char* const names[] = {"--help", "-h", "--version", "--list-codecs", "--list-audio-sources",
                                      "--audio", "--record", "--region", "--stop", "--discard", "--pause", "--resume",
                                      "--follow-mouse", "--full-screen", "--interval", "--fps", "--codec",
                                      "--quality", "--key-frames", "--cursor", "--no-cursor", "--invert",
                                      "--duration", "--compress", "--frame", "--yes", "--priority", "--backend"};
  for (const char* n : names) {
    if (a == n) return true;
  }
  return false;
}

}  // namespace

// On failure returns nullopt with error set; on success error is left as it was. WantsCommandLine
// parses the same arguments first and drops the error, treating a failed parse as a command line,
// so that RunCommandLine can parse again and report it. Parsing must therefore stay free of side
// effects.
std::optional<CliOptions> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  using Action = CliOptions::Action;
  CliOptions o;
  // No arguments is no error: the options keep their defaults.
  if (args.empty()) return o;
  // Counts uses, not kinds, so giving --region twice is refused just like --region with
  // --full-screen.
  int regionOptions = 0;
  bool cursorSet = false;
  bool recordingOptions = false;  // an option that only a recording uses
  std::string actionOption;       // the first action option given
  std::vector<int> values;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The reference is bound before value() moves i on, so a still names the option, not its
    // value, in the messages below.
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like, since a value may rightly start with a
    // minus, as in --region -1280,0,640,480. Options for which that would hide a forgotten value
    // check it themselves.
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= args.size()) {
        error = "The option " + a + " needs a value.";
        return false;
      }
      out = args[++i];
      return true;
    };
    auto bad = [&](const std::string& v, const std::string& what) {
      // Only v is escaped: bad() is called from branches where a has already matched a known
      // option. Returning nullopt lets a caller refuse in one statement.
      error = "Bad value '" + TerminalText(v) + "' for " + a + ": " + what + ".";
      return std::nullopt;
    };
    // One action per run: a second one would be dropped without a word.
    auto action = [&](Action which) -> bool {
      // Both spellings count as one, so "-h --help" is told to give --help only once instead of
      // being called two different actions.
      const std::string name = a == "-h" ? std::string("--help") : a;
      if (!actionOption.empty()) {
        error = actionOption == name ? "Give " + name + " only once."
                                     : "Give only one of --record, --stop, --discard, --pause, --resume, --list-codecs, --list-audio-sources, --help and --version (both " +
                                           actionOption + " and " + name + " are given).";
        return false;
      }
      actionOption = name;
      o.action = which;
      return true;
    };
    // Every other option (an unknown one is refused below) is one that
    // only a recording uses.
    if (a != "--record" && a != "--list-codecs" && a != "--list-audio-sources" && a != "--help" && a != "-h" &&
        a != "--version" && a != "--stop" && a != "--discard" && a != "--pause" && a != "--resume" &&
        a != "--backend") {
      // Only noted here, because --record may come later on the line; the verdict falls after the
      // loop.
      recordingOptions = true;
    }
    std::string v;
    if (a == "--help" || a == "-h") {
      if (!action(Action::Help)) return std::nullopt;
    } else if (a == "--version") {
      if (!action(Action::Version)) return std::nullopt;
    } else if (a == "--stop") {
      if (!action(Action::Stop)) return std::nullopt;
    } else if (a == "--discard") {
      if (!action(Action::Discard)) return std::nullopt;
    } else if (a == "--pause") {
      if (!action(Action::Pause)) return std::nullopt;
    } else if (a == "--resume") {
      if (!action(Action::Resume)) return std::nullopt;
    } else if (a == "--list-codecs") {
      if (!action(Action::ListCodecs)) return std::nullopt;
    } else if (a == "--list-audio-sources") {
      if (!action(Action::ListAudioSources)) return std::nullopt;
    } else if (a == "--backend") {
      if (!value(v)) return std::nullopt;
      // The backend is neither an action nor a recording option: it goes with the window and with
      // --list-codecs as well.
      const auto backend = platform::parseBackendRequest(v);
      if (!backend) return bad(v, "expected x11 or wayland");
      o.backend = *backend;
    } else if (a == "--audio") {
      if (!value(v)) return std::nullopt;
      // The empty value has to be refused first, as front() below needs a character.
      if (v.empty()) return bad(v, "expected none, mic, desktop, mic+desktop or a source name");
      // No source's name starts with "-": this is the next option, and the
      // source was forgotten.
      if (isOptionName(v) || v.front() == '-') {
        error = "The option --audio needs a sound source before " + TerminalText(v) + "; see --list-audio-sources.";
        return std::nullopt;
      }
      o.audio = v;
    } else if (a == "--record") {
      if (!action(Action::Record)) return std::nullopt;
      if (!value(v)) return std::nullopt;
      if (v.empty()) return bad(v, "expected a file name");
      if (isOptionName(v)) {
        error = "The option --record needs a file name before " + v + ".";
        return std::nullopt;
      }
      o.file = v;
    } else if (a == "--region") {
      if (!value(v)) return std::nullopt;
      // One range serves all four numbers because left and top may be negative, so width and
      // height get their own test. parseList must come first: only its success proves that
      // values[2] and values[3] exist.
      if (!parseList(v, 4, -100000, 100000, values) || values[2] <= 0 || values[3] <= 0) {
        return bad(v, "expected X,Y,W,H with a positive width and height");
      }
      o.regionMode = capture::TRegionMode::Fixed;
      o.left = values[0];
      o.top = values[1];
      o.width = values[2];
      o.height = values[3];
      ++regionOptions;
    } else if (a == "--follow-mouse") {
      if (!value(v)) return std::nullopt;
      // The lower bound of 1 already makes both sizes positive.
      if (!parseList(v, 2, 1, 100000, values)) return bad(v, "expected W,H, both positive");
      o.regionMode = capture::TRegionMode::FollowMouse;
      o.width = values[0];
      o.height = values[1];
      ++regionOptions;
    } else if (a == "--full-screen") {
      o.regionMode = capture::TRegionMode::FullScreen;
      ++regionOptions;
    } else if (a == "--interval") {
      if (!value(v)) return std::nullopt;
      // parseInt writes straight into the options. A numeric option given twice is no error: the
      // last value counts.
      if (!parseInt(v, 1, 60000, o.intervalMs)) return bad(v, "expected milliseconds from 1 to 60000");
    } else if (a == "--fps") {
      if (!value(v)) return std::nullopt;
      if (!parseInt(v, 1, 1000, o.fps)) return bad(v, "expected frames per second from 1 to 1000");
    } else if (a == "--codec") {
      if (!value(v)) return std::nullopt;
      // The number is thrown away and the text kept. record() converts it again without looking at
      // the result, so it relies on this check.
      std::uint32_t f = 0;
      if (!ParseFourcc(v, f)) return bad(v, "expected a four-character code such as MSVC");
      o.codec = v;
    } else if (a == "--quality") {
      if (!value(v)) return std::nullopt;
      if (!parseInt(v, 0, 10000, o.quality)) return bad(v, "expected a quality from 0 to 10000");
    } else if (a == "--key-frames") {
      if (!value(v)) return std::nullopt;
      if (!parseInt(v, 0, 100000, o.keyFrames)) return bad(v, "expected a number of frames from 0 to 100000");
    } else if (a == "--cursor" || a == "--no-cursor") {
      // Refuses a second cursor option even when it repeats the first.
      if (cursorSet) {
        error = "Give only one of --cursor and --no-cursor.";
        return std::nullopt;
      }
      cursorSet = true;
      o.cursor = a == "--cursor";
    } else if (a == "--invert") {
      o.invert = true;
    } else if (a == "--duration") {
      if (!value(v)) return std::nullopt;
      // 359999 seconds is 99:59:59. record() splits the value into hours, minutes and seconds of
      // one byte each, 3661 becoming 1, 1 and 1, and sets a limit only for a value above zero.
      if (!parseInt(v, 1, 359999, o.durationSeconds)) return bad(v, "expected seconds from 1 to 359999");
    } else if (a == "--compress") {
      o.compress = true;
    } else if (a == "--frame") {
      o.frame = true;
    } else if (a == "--yes") {
      o.yes = true;
    } else if (a == "--priority") {
      if (!value(v)) return std::nullopt;
      // The position in this list is the stored priority, so "normal" gives 3 and reordering the
      // words would change what record() passes on. The 7 in the loop must match the list's
      // length.
      static const char* names[] = {"idle", "lowest", "lower", "normal", "higher", "highest", "timecritical"};
      int found = -1;
      for (int k = 0; k < 7; ++k) {
        if (v == names[k]) found = k;
      }
      if (found < 0) return bad(v, "expected idle, lowest, lower, normal, higher, highest or timecritical");
      o.priority = found;
    } else {
      // A stray word without dashes ends up here too, since no argument stands without an option
      // before it.
      error = "Unknown option '" + TerminalText(a) + "'; see --help.";
      return std::nullopt;
    }
  }
  if (regionOptions > 1) {
    error = "Give only one of --region, --follow-mouse and --full-screen.";
    return std::nullopt;
  }
  // Checked after the loop because --interval and --fps may follow --audio. 100 ms at 10 frames
  // per second gives 1000 and is real time; 1000 ms at 10 would play ten times too fast.
  if (o.action == Action::Record && o.audio != "none" && !capture::SoundFitsTiming(o.intervalMs, o.fps)) {
    error = "--audio needs a recording that plays in real time (--interval times --fps equal to 1000), "
            "and sound cannot follow a time-lapse.";
    return std::nullopt;
  }
  // Catches a line with no action as well: "--fps 10" alone is refused instead of opening the
  // window with the option ignored, while "--backend x11" alone passes.
  if (o.action != Action::Record && recordingOptions) {
    error = "Recording options need --record FILE.avi.";
    return std::nullopt;
  }
  return o;
}

}  // namespace lumora::app
