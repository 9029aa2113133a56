// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's options: good values, and each bad one with its message.
#include <gtest/gtest.h>

#include "app/cli_options.h"

using lumora::app::CliOptions;
using lumora::app::ParseCommandLine;
using lumora::app::TerminalLines;
using lumora::app::TerminalText;

namespace {

// Cuts a line into arguments at single spaces and drops empty pieces, so two spaces in a row add
// nothing. Only ' ' separates: a newline, a carriage return or an escape byte stays inside its
// word, and the cases on control codes depend on that. An empty argument cannot be made this way,
// so a test that needs one passes a list to ParseCommandLine directly.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last word has no space after it and is still in cur here. Without this line "--record
  // a.avi" would lose its file name.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

// Parses into one result and one error string that are reused from step to step. ASSERT_TRUE comes
// before the fields are read because a refused command line gives an empty result, which must not
// be dereferenced.
TEST(CommandLine, GoodOptions) {
  std::string error;
  // Where a default is checked further down, the value here differs from it (640 against 300, ZMBV
  // against MSVC, 90 against 0), so an option that is accepted but not stored shows up as a
  // failure.
  auto o = ParseCommandLine(split("--record out.avi --region 10,20,640,480 --interval 20 --fps 50 --codec ZMBV "
                                  "--quality 7500 --key-frames 25 --no-cursor --invert --duration 90 --compress "
                                  "--frame --yes --priority highest"),
                            error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->action, CliOptions::Action::Record);
  EXPECT_EQ(o->file, "out.avi");
  EXPECT_EQ(o->regionMode, lumora::capture::TRegionMode::Fixed);
  EXPECT_EQ(o->left, 10);
  EXPECT_EQ(o->top, 20);
  EXPECT_EQ(o->width, 640);
  EXPECT_EQ(o->height, 480);
  EXPECT_EQ(o->intervalMs, 20);
  EXPECT_EQ(o->fps, 50);
  EXPECT_EQ(o->codec, "ZMBV");
  EXPECT_EQ(o->quality, 7500);
  EXPECT_EQ(o->keyFrames, 25);
  EXPECT_FALSE(o->cursor);
  EXPECT_TRUE(o->invert);
  EXPECT_EQ(o->durationSeconds, 90);
  EXPECT_TRUE(o->compress);
  EXPECT_TRUE(o->frame);
  EXPECT_TRUE(o->yes);
  // The name is stored as a number. Counted from zero, "highest" is at place 5 in the list that
  // the message for a bad --priority gives: idle 0, lowest 1, lower 2, normal 3, higher 4, highest
  // 5.
  EXPECT_EQ(o->priority, 5);

  // With nothing but the file name, the fields hold their defaults: a 300 by 200 area that follows
  // the mouse, MSVC, the cursor shown, and a duration of 0. That 0 can only mean "not given",
  // since --duration 0 is refused.
  o = ParseCommandLine(split("--record a.avi"), error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->regionMode, lumora::capture::TRegionMode::FollowMouse);
  EXPECT_EQ(o->width, 300);
  EXPECT_EQ(o->height, 200);
  EXPECT_EQ(o->codec, "MSVC");
  EXPECT_TRUE(o->cursor);
  EXPECT_EQ(o->durationSeconds, 0);

  // The recording option stands before --record here, so the check for a missing --record has to
  // wait until the whole line has been read.
  o = ParseCommandLine(split("--full-screen --record a.avi"), error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->regionMode, lumora::capture::TRegionMode::FullScreen);
  // Following the mouse is the default mode too, so it is the width that proves the option's value
  // was used: 320 in place of 300.
  o = ParseCommandLine(split("--record a.avi --follow-mouse 320,240"), error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->regionMode, lumora::capture::TRegionMode::FollowMouse);
  EXPECT_EQ(o->width, 320);

  // These stand alone without --record, and "-h" is accepted as well as "--help".
  for (const char* a : {"--help", "-h", "--version", "--list-codecs"}) {
    EXPECT_TRUE(ParseCommandLine({a}, error)) << a;
  }
  // An empty argument list is a valid command line and selects the Gui action.
  EXPECT_EQ(ParseCommandLine({}, error)->action, CliOptions::Action::Gui);
  EXPECT_EQ(ParseCommandLine({"--stop"}, error)->action, CliOptions::Action::Stop);
  EXPECT_EQ(ParseCommandLine({"--discard"}, error)->action, CliOptions::Action::Discard);
  EXPECT_EQ(ParseCommandLine({"--pause"}, error)->action, CliOptions::Action::Pause);
  EXPECT_EQ(ParseCommandLine({"--resume"}, error)->action, CliOptions::Action::Resume);
}

TEST(CommandLine, BadOptionsSayWhatIsWrong) {
  struct Case { const char* args; const char* message; };
  // Messages are compared whole, so a changed range or word must be changed here too, and a new
  // action alters every row that lists the actions. Numbers are read to their end: "12x" is
  // refused, not taken as 12. "-3" reaches --fps as its value in spite of the dash. Two different
  // actions are named in the order given, with -h reported as --help. A missing file name is found
  // before a clash of actions, so "--record --stop" complains about the name.
  const Case cases[] = {
      {"--record a.avi --interval 0", "Bad value '0' for --interval: expected milliseconds from 1 to 60000."},
      {"--record a.avi --interval 12x", "Bad value '12x' for --interval: expected milliseconds from 1 to 60000."},
      {"--record a.avi --fps -3", "Bad value '-3' for --fps: expected frames per second from 1 to 1000."},
      {"--record a.avi --quality 10001", "Bad value '10001' for --quality: expected a quality from 0 to 10000."},
      {"--record a.avi --codec MSV", "Bad value 'MSV' for --codec: expected a four-character code such as MSVC."},
      {"--record a.avi --region 1,2,3", "Bad value '1,2,3' for --region: expected X,Y,W,H with a positive width and height."},
      {"--record a.avi --region 1,2,0,5", "Bad value '1,2,0,5' for --region: expected X,Y,W,H with a positive width and height."},
      {"--record a.avi --follow-mouse 300", "Bad value '300' for --follow-mouse: expected W,H, both positive."},
      {"--record a.avi --duration 0", "Bad value '0' for --duration: expected seconds from 1 to 359999."},
      {"--record a.avi --priority fast", "Bad value 'fast' for --priority: expected idle, lowest, lower, normal, higher, highest or timecritical."},
      {"--record", "The option --record needs a value."},
      {"--record a.avi --full-screen --region 0,0,10,10", "Give only one of --region, --follow-mouse and --full-screen."},
      {"--record a.avi --cursor --no-cursor", "Give only one of --cursor and --no-cursor."},
      {"--record a.avi --bogus", "Unknown option '--bogus'; see --help."},
      // What is echoed stays one line, without the terminal's control codes.
      {"--record a.avi --bo\ngus\x1b[2J", "Unknown option '--bo\\x0Agus\\x1B[2J'; see --help."},
      {"--record a.avi --fps 1\r", "Bad value '1\\x0D' for --fps: expected frames per second from 1 to 1000."},
      {"--fps 10", "Recording options need --record FILE.avi."},
      {"--list-codecs --fps 10", "Recording options need --record FILE.avi."},
      {"--duration 5 --version", "Recording options need --record FILE.avi."},
      // One action per run: none of them is dropped without a word.
      {"--record x.avi --list-codecs",
       "Give only one of --record, --stop, --discard, --pause, --resume, --list-codecs, --list-audio-sources, --help and --version (both --record and --list-codecs are given)."},
      {"--list-codecs --record x.avi",
       "Give only one of --record, --stop, --discard, --pause, --resume, --list-codecs, --list-audio-sources, --help and --version (both --list-codecs and --record are given)."},
      {"--record a.avi --record b.avi", "Give --record only once."},
      {"--record a.avi --help",
       "Give only one of --record, --stop, --discard, --pause, --resume, --list-codecs, --list-audio-sources, --help and --version (both --record and --help are given)."},
      {"-h --version",
       "Give only one of --record, --stop, --discard, --pause, --resume, --list-codecs, --list-audio-sources, --help and --version (both --help and --version are given)."},
      {"--list-codecs --list-codecs", "Give --list-codecs only once."},
      {"--list-audio-sources --record a.avi",
       "Give only one of --record, --stop, --discard, --pause, --resume, --list-codecs, --list-audio-sources, --help and --version (both "
       "--list-audio-sources and --record are given)."},
      {"--list-audio-sources --audio mic", "Recording options need --record FILE.avi."},
      {"--stop --full-screen", "Recording options need --record FILE.avi."},
      {"--pause --interval 50", "Recording options need --record FILE.avi."},
      {"--pause --resume",
       "Give only one of --record, --stop, --discard, --pause, --resume, --list-codecs, --list-audio-sources, --help and --version (both "
       "--pause and --resume are given)."},
      {"--stop --discard",
       "Give only one of --record, --stop, --discard, --pause, --resume, --list-codecs, --list-audio-sources, --help and --version (both "
       "--stop and --discard are given)."},
      {"--record --stop", "The option --record needs a file name before --stop."},
      // A forgotten file name is not taken from the next option.
      {"--record --duration 5", "The option --record needs a file name before --duration."},
      {"--record --list-codecs", "The option --record needs a file name before --list-codecs."},
      // Nor a forgotten sound source.
      {"--record a.avi --audio --full-screen",
       "The option --audio needs a sound source before --full-screen; see --list-audio-sources."},
      {"--audio --record a.avi", "The option --audio needs a sound source before --record; see --list-audio-sources."},
      {"--record a.avi --audio -x\x1b[2J",
       "The option --audio needs a sound source before -x\\x1B[2J; see --list-audio-sources."},
  };
  // Each case makes two checks: that the line is refused and that the text is exact. The error
  // string is new for every case, so a message left by the case before cannot satisfy this one.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseCommandLine(split(c.args), error)) << c.args;
    EXPECT_EQ(error, c.message) << c.args;
  }
}

// A leading dash alone does not rule out a file name after --record: "-platform" is accepted here,
// while "--stop" in the same place is refused in the table above. "-h.avi" shows that a name which
// merely begins like -h is not taken for it.
TEST(CommandLine, FileNamesThatLookLikeQtOptionsAreFileNames) {
  // They never reach Qt: the application object gets the program's name only.
  for (const char* name : {"-platform", "-display", "-style", "-reverse", "-", "-h.avi"}) {
    std::string error;
    const auto o = ParseCommandLine({"--record", name}, error);
    ASSERT_TRUE(o) << name << ": " << error;
    EXPECT_EQ(o->action, CliOptions::Action::Record);
    EXPECT_EQ(o->file, name);
  }
  // ... but an argument meant for Qt is not one of ours.
  std::string error;
  // The same word is refused once --record has its file name, because it now stands where an
  // option is expected. The message names "-platform" and not the "offscreen" behind it, so the
  // first unknown word is the one reported.
  EXPECT_FALSE(ParseCommandLine(split("--record a.avi -platform offscreen"), error));
  EXPECT_EQ(error, "Unknown option '-platform'; see --help.");
}

TEST(CommandLine, EachTargetProblemIsOneSentenceNamingThePath) {
  using lumora::app::TargetProblemText;
  using lumora::sys::TargetProblem;
  // Here path is the target as typed, folder is the directory that holds it, and reason is the
  // system's own error text, or empty where there is none.
  struct Case { TargetProblem problem; const char* path; const char* folder; const char* reason; const char* text; };
  // The reason is shown for FolderNotWritable and Unusable; FolderMissing is given one too, but
  // its sentence leaves it out. The example name gets a single slash: "/home/u/Videos" and "out/"
  // become "/home/u/Videos/clip.avi" and "out/clip.avi". Usable gives an empty text, so a caller
  // can take empty to mean no problem. In the last row the newline is escaped in both the path and
  // the folder.
  const Case cases[] = {
      {TargetProblem::IsFolder, "/home/u/Videos", "/home/u", "",
       "Cannot record into /home/u/Videos: it is a folder; give a file name such as /home/u/Videos/clip.avi."},
      {TargetProblem::IsFolder, "out/", "out", "",
       "Cannot record into out/: it is a folder; give a file name such as out/clip.avi."},
      {TargetProblem::NotRegularFile, "/dev/null", "/dev", "",
       "Cannot record into /dev/null: it is not a regular file (a device, a pipe or a socket); choose another name."},
      {TargetProblem::FolderMissing, "/no/such/a.avi", "/no/such", "No such file or directory",
       "Cannot record into /no/such/a.avi: the folder /no/such does not exist."},
      {TargetProblem::FolderNotAFolder, "notes.txt/a.avi", "notes.txt", "",
       "Cannot record into notes.txt/a.avi: notes.txt is not a folder."},
      {TargetProblem::FolderNotWritable, "/ro/a.avi", "/ro", "Read-only file system",
       "Cannot record into /ro/a.avi: the folder /ro cannot be written (Read-only file system)."},
      {TargetProblem::NameTooLong, "aaaa.avi", ".", "",
       "Cannot record into aaaa.avi: the name is too long for the file system."},
      {TargetProblem::Unusable, "x.avi", ".", "Input/output error", "Cannot record into x.avi (Input/output error)."},
      {TargetProblem::Usable, "x.avi", ".", "", ""},
      {TargetProblem::FolderMissing, "a\nb/c.avi", "a\nb", "",
       "Cannot record into a\\x0Ab/c.avi: the folder a\\x0Ab does not exist."},
  };
  for (const Case& c : cases) {
    // The path comes first in the call and the problem second, the reverse of their order in Case.
    // The path is also what identifies a failing row.
    EXPECT_EQ(TargetProblemText(c.path, c.problem, c.folder, c.reason), c.text) << c.path;
  }
}

TEST(CommandLine, SoundSources) {
  std::string error;
  auto o = ParseCommandLine(split("--record a.avi"), error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->audio, "none");  // files stay as they were without sound
  // The first three are keywords; the last is a plain source name, which must be accepted and
  // stored unchanged.
  for (const char* source : {"none", "mic", "desktop", "alsa_output.pci-0000_00_1b.0.analog-stereo.monitor"}) {
    o = ParseCommandLine({"--record", "a.avi", "--audio", source}, error);
    ASSERT_TRUE(o) << source << ": " << error;
    EXPECT_EQ(o->audio, source);
  }
  o = ParseCommandLine(split("--list-audio-sources"), error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->action, CliOptions::Action::ListAudioSources);

  // Sound needs real time: interval times playback rate equal to 1000.
  struct Case { const char* args; bool ok; };
  // The products decide: 40 x 25 and 100 x 10 are 1000 and pass, 33 x 30 is 990 and 1000 x 25 is
  // 25000, so both are refused. The check is exact, with no tolerance for near misses such as 990.
  // The last row has the same timing as the one before it and passes because the source is none.
  const Case timing[] = {
      {"--record a.avi --audio mic --interval 40 --fps 25", true},
      {"--record a.avi --audio desktop --interval 100 --fps 10", true},
      {"--record a.avi --audio mic --interval 33 --fps 30", false},
      {"--record a.avi --audio mic --interval 1000 --fps 25", false},
      {"--record a.avi --audio none --interval 1000 --fps 25", true},  // no sound, any time-lapse
  };
  for (const auto& c : timing) {
    // The error string is shared by the whole test, so it is emptied to keep an earlier message
    // from passing for this case's own.
    error.clear();
    // The result converts to bool only where a condition is expected, so EXPECT_EQ needs the cast
    // to compare it with ok.
    EXPECT_EQ(static_cast<bool>(ParseCommandLine(split(c.args), error)), c.ok) << c.args;
    if (!c.ok) {
      EXPECT_EQ(error,
                "--audio needs a recording that plays in real time (--interval times --fps equal to 1000), "
                "and sound cannot follow a time-lapse.")
          << c.args;
    }
  }
  // A missing value and an empty one are different errors. Here --audio is the last word and
  // nothing follows it; below, an argument does follow but is empty, which has to be passed as a
  // list because split would drop it.
  EXPECT_FALSE(ParseCommandLine(split("--record a.avi --audio"), error));
  EXPECT_EQ(error, "The option --audio needs a value.");
  EXPECT_FALSE(ParseCommandLine({"--record", "a.avi", "--audio", ""}, error));
  EXPECT_EQ(error, "Bad value '' for --audio: expected none, mic, desktop, mic+desktop or a source name.");
}

// What came from outside, as the terminal gets it: control characters and
// bytes that are not UTF-8 escaped, every other character (Cyrillic too) as
// it is.
TEST(CommandLine, TerminalTextEscapesWhatATerminalWouldObey) {
  // These are std::string rather than char pointers so that a text can hold a zero byte and still
  // be compared over its full length.
  struct Case { std::string text, shown; };
  // Each escaped byte becomes four visible characters, as in "\\x1B". Some literals are split in
  // two because a hex escape takes in every hex digit after it: "\x07B" would be one escape, not a
  // bell and a B. The two bytes C2 9B form a valid character, (2 << 6) + 0x1B = 0x9B, yet are
  // escaped because it is a control; C2 A0 is kept. ED A0 80 would decode to 0xD800, which UTF-8
  // forbids. The explicit length 5 carries the text past its zero byte.
  const Case cases[] = {
      {"plain text.avi", "plain text.avi"},
      {"Звук рабочего стола", "Звук рабочего стола"},
      {"A\x1b]0;PWNED\x07" "B\x1b[2JC", "A\\x1B]0;PWNED\\x07B\\x1B[2JC"},
      {"line\nbreak\rtab\t", "line\\x0Abreak\\x0Dtab\\x09"},
      {"del\x7f", "del\\x7F"},
      {"csi\xc2\x9b" "2J", "csi\\xC2\\x9B2J"},            // U+009B, the one-character CSI
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                   // U+00A0 prints
      {"lone\x9b", "lone\\x9B"},                          // not UTF-8
      {"cut\xd0", "cut\\xD0"},                            // a sequence cut short
      {"long\xc0\xaf", "long\\xC0\\xAF"},                // an overlong '/'
      {"surrogate\xed\xa0\x80", "surrogate\\xED\\xA0\\x80"},
      {"emoji\xf0\x9f\x8e\xa5", "emoji\xf0\x9f\x8e\xa5"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.text), c.shown) << c.text;
  // TerminalLines is for text of several lines: it keeps the newlines that TerminalText would turn
  // into \x0A, and still escapes the other control codes.
  EXPECT_EQ(TerminalLines("one\x1b[2J\ntwo\n"), "one\\x1B[2J\ntwo\n");
}
