// SPDX-License-Identifier: GPL-3.0-or-later
// The test support library itself: commands and their deadline, quoting,
// temporary folders, background programs, environment variables, ffprobe's
// answers on a file ffmpeg makes, and a private Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/media.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file, so callers
// have to check the content they get.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Run, CapturesOutputErrorAndExitCode) {
  const CommandResult r = run("printf 'out\\n'; printf 'err\\n' >&2; exit 3");
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(run("true").ok());
}

TEST(Run, GivesTheCommandNoInput) {
  // With /dev/null as its input `cat` meets the end of file at once and prints nothing, so only
  // the echo is left.
  const CommandResult r = run("cat; echo end");
  EXPECT_EQ(r.out, "end\n");
  EXPECT_TRUE(r.ok());
}

TEST(Run, KeepsLargeOutputWhole) {
  // Both amounts are far more than a Linux pipe holds by default (64 KiB): collecting through
  // pipes only after the command's exit would block it until the deadline. The zero bytes also
  // show that the output is not cut at a NUL.
  const CommandResult r = run("head -c 3000000 /dev/zero; head -c 200000 /dev/zero >&2");
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 200000u);
}

TEST(Run, TheDeadlineEndsTheCommandAndWhatItStarted) {
  TempDir dir;
  const std::string pidFile = dir.file("pid");
  // The shell starts sleep in the background, writes down its process id and waits, so at 300 ms
  // both the shell and its child are alive.
  const CommandResult r = run("sleep 60 & echo $! > " + quote(pidFile) + "; wait", 300ms);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, -1);
  const pid_t sleeper = static_cast<pid_t>(std::atol(readText(pidFile).c_str()));
  // An empty pid file gives 0, and kill(0, 0) would ask about the test's own process group, so the
  // poll below needs this check first.
  ASSERT_GT(sleeper, 0);
  // Signal 0 is not delivered, it only asks whether the process exists. A killed child is still
  // found until it has been reaped, hence the polling.
  EXPECT_TRUE(waitUntil([&] { return kill(sleeper, 0) != 0; }, 10s)) << "the command's child still runs";
}

TEST(Quote, EveryStringComesThroughTheShellUnchanged) {
  for (const std::string s : {"", "plain", "two words", "it's", "'", "$HOME `id` \"q\" \\ * ?", "new\nline"}) {
    // `printf %s` adds no newline and leaves backslashes alone, so the output is exactly the word
    // the shell passed on.
    EXPECT_EQ(run("printf %s " + quote(s)).out, s) << s;
  }
}

TEST(WaitUntil, HoldsAtOnceLaterOrNever) {
  // Even with no time to wait the condition is asked once.
  EXPECT_TRUE(waitUntil([] { return true; }, 0ms));
  int polls = 0, between = 0;
  // The condition fails at polls 1 and 2 and holds at poll 3; `between` runs after each failed
  // poll but not after the last one, which gives 2.
  EXPECT_TRUE(waitUntil([&] { return ++polls == 3; }, 10s, 1ms, [&] { ++between; }));
  EXPECT_EQ(between, 2);
  EXPECT_FALSE(waitUntil([] { return false; }, 50ms));
}

TEST(TempDirTest, IsPrivateAndRemovedWithEverythingInIt) {
  std::string path;
  {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    path = dir.path();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(dir.file("a"), path + "/a");
    // Nested folders with a file in them, so that removing only an empty folder would not be
    // enough.
    fs::create_directories(dir.file("sub/deeper"));
    std::ofstream(dir.file("sub/deeper/f")) << "x";
    TempDir other;
    EXPECT_NE(other.path(), path);
  }
  // The inner scope has closed, so the destructor has already run.
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempDirTest, GoesIntoTheNamedFolderOrElseTheUsualOne) {
  TempDir base;
  TempDir inside(base.path().c_str());
  EXPECT_EQ(fs::path(inside.path()).parent_path(), fs::path(base.path()));
  // A base that cannot be written to is passed over, not reported as a failure.
  TempDir fallback("/nonexistent/folder");
  EXPECT_TRUE(fallback.ok());
}

TEST(ChildProcessTest, ReportsItsExitCode) {
  ChildProcess p({"sh", "-c", "exit 7"});
  // wait() returns an optional, so this also fails when the program is still running after 10 s.
  EXPECT_EQ(p.wait(10s), 7);
  EXPECT_FALSE(p.running());
  EXPECT_EQ(p.exitStatus(), 7);
}

TEST(ChildProcessTest, GetsItsEnvironmentAndWritesItsLog) {
  TempDir dir;
  ScopedEnv gone("LUMORA_SUPPORT_GONE");
  // Set in this process first, so that the child would inherit it if `unset` had no effect.
  gone.set("still here");
  // `${NAME-unset}` prints "unset" only for a variable that does not exist; an empty one would
  // print nothing.
  ChildProcess p({"sh", "-c", "echo \"$LUMORA_SUPPORT_SET|${LUMORA_SUPPORT_GONE-unset}\"; echo err >&2"},
                 {{"LUMORA_SUPPORT_SET", "a value"}}, dir.file("log"), {"LUMORA_SUPPORT_GONE"});
  EXPECT_EQ(p.wait(10s), 0);
  EXPECT_EQ(readText(dir.file("log")), "a value|unset\nerr\n");
}

TEST(ChildProcessTest, StopEndsItAndAProgramNotFoundExitsWith127) {
  ChildProcess sleeper({"sleep", "60"});
  ASSERT_TRUE(sleeper.running());
  const pid_t pid = sleeper.pid();
  sleeper.stop();
  EXPECT_FALSE(sleeper.running());
  // A process that has ended but was not reaped would still be found here, so this shows that
  // stop() reaps it as well.
  EXPECT_NE(kill(pid, 0), 0);
  ChildProcess missing({"/nonexistent/program"});
  // 127 is also the shell's exit code for a command not found.
  EXPECT_EQ(missing.wait(10s), 127);
}

TEST(ScopedEnvTest, PutsBackTheOldValueOrNone) {
  // Clears any inherited value, so that the outer object has none to restore while the inner one
  // has "one".
  unsetenv("LUMORA_SUPPORT_VAR");
  {
    ScopedEnv v("LUMORA_SUPPORT_VAR");
    v.set("one");
    EXPECT_STREQ(std::getenv("LUMORA_SUPPORT_VAR"), "one");
    {
      ScopedEnv inner("LUMORA_SUPPORT_VAR");
      inner.set("two");
      EXPECT_STREQ(std::getenv("LUMORA_SUPPORT_VAR"), "two");
    }
    EXPECT_STREQ(std::getenv("LUMORA_SUPPORT_VAR"), "one");
  }
  EXPECT_EQ(std::getenv("LUMORA_SUPPORT_VAR"), nullptr);
}

// A small file from ffmpeg's test sources: 5 MJPEG pictures of 64x48 at 10
// per second and a second of a 48 kHz mono tone.
class MediaTest : public ::testing::Test {
protected:
  // Runs before each test, which thus gets a clip and folder of its own; a fatal failure here
  // skips the test's body.
  void SetUp() override {
    file_ = dir_.file("clip.avi");
    // Both sources are endless: `-frames:v 5` ends the video after 0.5 s and `-t 1` ends the sound
    // after one second.
    const CommandResult r =
        run("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 "
            "-frames:v 5 -t 1 -c:v mjpeg -c:a pcm_s16le -ac 1 " + quote(file_));
    ASSERT_TRUE(r.ok()) << r.err;
  }
  TempDir dir_;
  std::string file_;
};

TEST_F(MediaTest, TheVideoStreamsFacts) {
  const VideoFacts v = probeVideo(file_);
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.codec, "mjpeg");
  EXPECT_EQ(v.width, 64);
  EXPECT_EQ(v.height, 48);
  EXPECT_EQ(v.rate, "10/1");
  EXPECT_EQ(v.frames, 5);
  EXPECT_EQ(v.headerFrames, 5);
  // 5 pictures at 10 per second last 0.5 s.
  EXPECT_NEAR(v.duration, 0.5, 0.01);
  EXPECT_FALSE(probeVideo(dir_.file("missing.avi")).ok);
}

TEST_F(MediaTest, StreamsPacketsAndSections) {
  const auto s = streams(file_);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].type, "video");
  EXPECT_EQ(s[1].type, "audio");
  EXPECT_EQ(s[1].codec, "pcm_s16le");
  EXPECT_EQ(s[1].sampleRate, 48000);
  EXPECT_EQ(s[1].channels, 1);
  EXPECT_TRUE(streams(dir_.file("missing.avi")).empty());

  const auto video = packets(file_);
  ASSERT_EQ(video.size(), 5u);
  for (std::size_t i = 0; i < video.size(); ++i) {
    // Times are compared as text and count in pictures here: "0" to "4".
    EXPECT_EQ(video[i].pts, std::to_string(i));
    // MJPEG codes each picture by itself, so every packet is a key one.
    EXPECT_TRUE(video[i].key());
    EXPECT_EQ(video[i].stream, 0);
    EXPECT_GT(video[i].pos, 0);
  }
  // An empty stream selection takes in the audio packets too, where the default gave just the
  // video's.
  const auto all = packets(file_, "");
  EXPECT_GT(all.size(), video.size());

  const ProbeAnswer a = ffprobe(file_, "stream=codec_name:format=format_name", "-select_streams a:0");
  EXPECT_TRUE(a.ok());
  EXPECT_EQ(a.first("stream").text("codec_name"), "pcm_s16le");
  EXPECT_EQ(a.first("format").text("format_name"), "avi");
  // A section that is not in the answer comes back with an empty kind, and a text that is no
  // number as -1.
  EXPECT_EQ(a.first("frame").kind, "");
  EXPECT_EQ(a.first("stream").number("codec_name"), -1);
  EXPECT_FALSE(ffprobe(dir_.file("missing.avi"), "stream=codec_name").ok());
}

TEST_F(MediaTest, DecodedPictures) {
  // Starts with a text of its own, so that an empty result shows decodeRgb wrote to it.
  std::string errors = "not asked";
  const auto pictures = decodeRgb(file_, 64, 48, false, &errors);
  ASSERT_EQ(pictures.size(), 5u);
  EXPECT_EQ(pictures[0].size(), 64u * 48u * 3u);
  EXPECT_EQ(errors, "");
  const std::string last = frameRgb(file_, 4);
  EXPECT_EQ(last, std::string(pictures[4].begin(), pictures[4].end()));
  // Pictures count from 0: 4 is the last of the five, and 5 gives an empty string.
  EXPECT_EQ(frameRgb(file_, 5), "");
}

TEST(PrivateXvfbTest, AnswersOnItsOwnDisplayAndPutsDisplayBack) {
  ScopedEnv display("DISPLAY");
  display.set(":nowhere");
  {
    // The order matters: `second` goes first and restores the display of `first`, which then
    // restores ":nowhere".
    PrivateXvfb first("320x240x24");
    PrivateXvfb second("160x120x16");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_NE(first.display(), second.display());
    EXPECT_EQ(std::getenv("DISPLAY"), second.display());
    // Opened by name, because DISPLAY points at `second` by now.
    Display* d = XOpenDisplay(first.display().c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DisplayWidth(d, DefaultScreen(d)), 320);
    XCloseDisplay(d);
  }
  EXPECT_STREQ(std::getenv("DISPLAY"), ":nowhere");
}

}  // namespace
}  // namespace lumora::testing
