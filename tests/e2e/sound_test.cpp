// SPDX-License-Identifier: GPL-3.0-or-later
// Sound from the command line, end to end: the built program on a private X
// server with a private sound server; a test window flashes while a tone
// plays, and the file is read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop.h"
#include "support/audio_probe.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/tone_player.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace lumora::testing;
namespace ap = lumora::testing::audio;

namespace {

// A window over the whole screen that is black, or white while flashing.
class FlashWindow {
public:
  FlashWindow() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    const int s = DefaultScreen(dpy_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = BlackPixel(dpy_, s);
    win_ = XCreateWindow(dpy_, RootWindow(dpy_, s), 0, 0, static_cast<unsigned>(DisplayWidth(dpy_, s)),
                         static_cast<unsigned>(DisplayHeight(dpy_, s)), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &a);
    gc_ = XCreateGC(dpy_, win_, 0, nullptr);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
    fill(false);
  }
  ~FlashWindow() {
    if (!dpy_) return;
    XFreeGC(dpy_, gc_);
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  void fill(bool white) {
    const int s = DefaultScreen(dpy_);
    XSetForeground(dpy_, gc_, white ? WhitePixel(dpy_, s) : BlackPixel(dpy_, s));
    XFillRectangle(dpy_, win_, gc_, 0, 0, static_cast<unsigned>(DisplayWidth(dpy_, s)),
                   static_cast<unsigned>(DisplayHeight(dpy_, s)));
    XSync(dpy_, False);
  }

private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
  GC gc_ = nullptr;
};

// The program on the command line, its output in a file.
class Cli {
public:
  Cli(const std::vector<std::string>& args, const ChildProcess::Env& env, const std::string& log) {
    std::vector<std::string> argv{binaryDir() + "/src/app/video_lumora"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = ChildProcess(argv, env, log);
  }
  ~Cli() {
    process_.signal(SIGKILL);
    process_.stop();
  }
  // Stops the recording as Ctrl+C would: the video is kept.
  void terminate() { process_.signal(SIGTERM); }
  // The exit status, or -1 when it did not end in time.
  int wait(std::chrono::seconds timeout) { return process_.wait(timeout).value_or(-1); }

private:
  ChildProcess process_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file under a folder whose name is `name`, or an empty path.
fs::path fileNamed(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename() == name) return it->path();
  }
  return {};
}

bool anyFileNamed(const std::string& dir, const std::string& name) { return !fileNamed(dir, name).empty(); }

// The time of the first video frame whose mean brightness passes half.
double firstBrightFrameSeconds(const std::string& file) {
  const std::string out = run("ffmpeg -nostdin -v error -i " + quote(file) +
                              " -map 0:v:0 -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null -")
                              .out;
  std::istringstream in(out);
  std::string line;
  double t = -1;
  while (std::getline(in, line)) {
    const auto p = line.find("pts_time:");
    if (p != std::string::npos) t = std::atof(line.c_str() + p + 9);
    const auto y = line.find("YAVG=");
    if (y != std::string::npos && std::atof(line.c_str() + y + 5) > 128) return t;
  }
  return -1;
}

class SoundE2E : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(temp_.ok());
    dir_ = temp_.path();
    fs::create_directories(dir_ + "/tmp");
  }
  std::vector<std::pair<std::string, std::string>> env(const std::string& pulseServer) const {
    return {{"TMPDIR", dir_ + "/tmp"}, {"PULSE_SERVER", pulseServer}, {"QT_QPA_PLATFORM", "xcb"}};
  }
  bool recording() const { return anyFileNamed(dir_ + "/tmp", "~vstream.avi"); }
  void flashAndToneLandTogether(int pauses);

  PrivateXvfb x_{"320x240x24"};
  TempDir temp_;
  std::string dir_;
};

// A flash's sync error (picture less sound, in ms) is within a frame
// interval either way; late by a few milliseconds more, since the picture
// shows the flash only from the first grab after it was drawn (and drawing
// it takes a moment on a busy machine: several under AddressSanitizer,
// where runs after pauses came to 66 ms). A pause not cut from both alike
// would be off by hundreds.
void expectInSync(double errorMs, int intervalMs) {
#if defined(__SANITIZE_ADDRESS__)
  const int drawMs = 40;
#else
  const int drawMs = 10;
#endif
  EXPECT_GE(errorMs, -intervalMs);
  EXPECT_LE(errorMs, intervalMs + drawMs);
}

}  // namespace

// The flash and the tone are sent at the same instant: the window turns
// white and, as soon as the X server has drawn it, the tone player switches
// the tone on. In the file, the first white frame and the tone's onset are
// within one frame interval of each other, once the test's own lag between
// the two (the player's buffer, its thread waking late on a busy machine) is
// taken out: the flash was drawn at `flashedAt`, the player says when its
// tone was heard, both on the clock the recorder uses. With `pauses`, the
// recording is paused that many times (from another process, as a desktop
// shortcut does) before the flash: the sound stays with the picture.
void SoundE2E::flashAndToneLandTogether(int pauses) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  FlashWindow flash;
  ASSERT_TRUE(flash.ok());
  TonePlayer tone;
  ASSERT_TRUE(tone.ok());
  const std::string out = dir_ + "/sync.avi", log = dir_ + "/log";
  const int intervalMs = 50;
  // --pause reaches this test's recording only.
  auto environment = env(pulse.server());
  const std::string runtime = dir_ + "/run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  environment.emplace_back("XDG_RUNTIME_DIR", runtime);
  Cli cli({"--record", out, "--full-screen", "--interval", std::to_string(intervalMs), "--fps", "20", "--duration", "60",
           "--audio", "desktop"},
          environment, log);
  // The flash goes up once the sound file holds a second of sound: well
  // into the recording, with the sound flowing.
  const std::uintmax_t bytesPerSecond = 48000 * 4;
  auto wavBytes = [&] {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(fileNamed(dir_ + "/tmp", "~astream.wav"), ec);
    return ec ? std::uintmax_t{0} : n;
  };
  ASSERT_TRUE(waitUntil([&] { return recording() && wavBytes() > bytesPerSecond; }, std::chrono::seconds(30)))
      << readAll(log);
  const std::string program = quote(binaryDir() + "/src/app/video_lumora");
  for (int i = 0; i < pauses; ++i) {
    ASSERT_TRUE(run("XDG_RUNTIME_DIR=" + quote(runtime) + " " + program + " --pause").ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(700 + 300 * i));  // the pause under test
    ASSERT_TRUE(run("XDG_RUNTIME_DIR=" + quote(runtime) + " " + program + " --resume").ok());
    // Half a second of sound between two pauses and before the flash.
    const std::uintmax_t atResume = wavBytes();
    ASSERT_TRUE(waitUntil([&] { return wavBytes() > atResume + bytesPerSecond / 2; }, std::chrono::seconds(30)))
        << readAll(log);
  }
  flash.fill(true);
  const std::uint32_t flashedAt = lumora::sys::monotonicMs();
  tone.tone(true);
  ASSERT_TRUE(waitUntil([&] { return tone.audibleAtMs() != 0; }, std::chrono::seconds(5)));
  const double lagMs = static_cast<double>(static_cast<std::int32_t>(tone.audibleAtMs() - flashedAt));
  // Then another half second of sound, and the recording is stopped (kept).
  const std::uintmax_t atFlash = wavBytes();
  ASSERT_TRUE(waitUntil([&] { return wavBytes() > atFlash + bytesPerSecond / 2; }, std::chrono::seconds(30)))
      << readAll(log);
  cli.terminate();
  ASSERT_EQ(cli.wait(std::chrono::seconds(60)), 0) << readAll(log);

  const auto streams = ap::streams(out);
  ASSERT_EQ(streams.size(), 2u) << readAll(log);
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[1].codec, "pcm_s16le");
  EXPECT_EQ(streams[1].sampleRate, 48000);
  EXPECT_EQ(streams[1].channels, 2);
  const double flashAt = firstBrightFrameSeconds(out);
  const auto mono = ap::monoSamples(out);
  const long toneAt = ap::onset(mono, 4000);
  ASSERT_GE(flashAt, 0.5);
  ASSERT_GE(toneAt, 0);
  const double toneSeconds = static_cast<double>(toneAt) / 48000.0;
  const double offsetMs = (flashAt - toneSeconds) * 1000;
  std::printf("flash %.3f s, tone %.3f s, offset %.1f ms; tone heard %.0f ms after the flash: sync error %.1f ms\n",
              flashAt, toneSeconds, offsetMs, lagMs, offsetMs + lagMs);
  expectInSync(offsetMs + lagMs, intervalMs);
  // The sound is as long as the video.
  EXPECT_NEAR(static_cast<double>(mono.size()) / 48000.0, streams[0].duration, 0.1);
}

TEST_F(SoundE2E, FlashAndToneLandTogether) { flashAndToneLandTogether(0); }

TEST_F(SoundE2E, FlashAndToneLandTogetherAfterTwoPauses) {
  flashAndToneLandTogether(2);
}

TEST_F(SoundE2E, NoSoundServerRecordsTheVideoAloneAndSaysSo) {
  const std::string out = dir_ + "/alone.avi", log = dir_ + "/log";
  Cli cli({"--record", out, "--full-screen", "--duration", "2", "--audio", "desktop"},
          env("unix:" + dir_ + "/no-such-server"), log);
  ASSERT_EQ(cli.wait(std::chrono::seconds(60)), 0) << readAll(log);
  const auto streams = ap::streams(out);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].type, "video");
  const std::string text = readAll(log);
  const auto first = text.find("Звук не записывается");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("Звук не записывается", first + 1), std::string::npos) << "told once: " << text;
  // The closing line says it again, in the past, for a user who was not
  // watching when it began.
  ASSERT_FALSE(text.empty());
  const auto lastLine = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_EQ(lastLine.rfind("Saved " + out + " (", 0), 0u) << text;
  EXPECT_NE(lastLine.find("). Файл без звука: звук «Звук рабочего стола» не записан ("), std::string::npos) << text;
}

TEST_F(SoundE2E, SourceThatVanishesLeavesSilenceAndANotice) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  const std::string out = dir_ + "/vanish.avi", log = dir_ + "/log";
  Cli cli({"--record", out, "--full-screen", "--duration", "4", "--audio", PrivatePulse::monitor()},
          env(pulse.server()), log);
  ASSERT_TRUE(waitUntil([&] { return recording(); }, std::chrono::seconds(20))) << readAll(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(pulse.unloadSink());
  ASSERT_EQ(cli.wait(std::chrono::seconds(60)), 0) << readAll(log);
  const auto streams = ap::streams(out);
  ASSERT_EQ(streams.size(), 2u) << readAll(log);
  const auto mono = ap::monoSamples(out);
  EXPECT_NEAR(static_cast<double>(mono.size()) / 48000.0, streams[0].duration, 0.15);
  EXPECT_GE(streams[0].duration, 3.5);  // the video went on to its end
  EXPECT_NE(readAll(log).find("тишина"), std::string::npos) << readAll(log);
}

TEST_F(SoundE2E, EscLeavesNothing) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  const std::string out = dir_ + "/esc.avi", log = dir_ + "/log";
  Cli cli({"--record", out, "--full-screen", "--audio", "desktop"}, env(pulse.server()), log);
  ASSERT_TRUE(waitUntil([&] { return recording() && anyFileNamed(dir_ + "/tmp", "~astream.wav"); },
                        std::chrono::seconds(20)))
      << readAll(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run("xdotool key Escape");
  ASSERT_EQ(cli.wait(std::chrono::seconds(60)), 3) << readAll(log);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(anyFileNamed(dir_ + "/tmp", "~astream.wav"));
  EXPECT_FALSE(anyFileNamed(dir_ + "/tmp", "~vstream.avi"));
}

TEST_F(SoundE2E, TimeLapseRefusesSound) {
  const std::string out = dir_ + "/lapse.avi", log = dir_ + "/log";
  Cli cli({"--record", out, "--interval", "1000", "--fps", "25", "--audio", "mic"}, env("unix:/nonexistent"), log);
  ASSERT_EQ(cli.wait(std::chrono::seconds(30)), 2);
  const std::string text = readAll(log);
  EXPECT_NE(text.find("--audio"), std::string::npos) << text;
  EXPECT_NE(text.find("time-lapse"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(SoundE2E, ListsTheServersSources) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  const std::string log = dir_ + "/log";
  Cli cli({"--list-audio-sources"}, env(pulse.server()), log);
  ASSERT_EQ(cli.wait(std::chrono::seconds(30)), 0);
  const std::string text = readAll(log);
  EXPECT_NE(text.find("desktop\tЗвук рабочего стола"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(PrivatePulse::monitor()) + "\tMonitor of Lumora_test_sink"), std::string::npos) << text;
}

namespace {

// The strength of `hz` in the samples [from, from + count), by Goertzel's
// filter, as the amplitude of a sine of that frequency would give it.
double toneAmplitude(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count, double hz) {
  const double w = 2 * M_PI * hz / 48000.0, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < from + count && i < s.size(); ++i) {
    const double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / static_cast<double>(count);
}

// The median of `hz`'s amplitude over the 20 ms blocks of `count` samples
// from `from`: a tone whose phase jumps (a player that ran dry for a moment
// on a loaded machine) cancels itself in one long window, not in its blocks.
double blockToneAmplitude(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count, double hz) {
  const std::size_t block = 960;
  std::vector<double> levels;
  for (std::size_t i = from; i + block <= from + count && i + block <= s.size(); i += block) {
    levels.push_back(toneAmplitude(s, i, block, hz));
  }
  if (levels.empty()) return 0;
  std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
  return levels[levels.size() / 2];
}

// The first 5 ms block from which on `hz` is present, in samples, or -1.
long toneOnset(const std::vector<std::int16_t>& s, double hz, double amplitude) {
  const std::size_t block = 240;
  for (std::size_t i = 0; i + block <= s.size(); i += block) {
    if (toneAmplitude(s, i, block, hz) >= amplitude) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

// A narrated demo: a 440 Hz tone on a virtual microphone all along, and a
// 1 kHz tone on the desktop from the moment the screen flashes. The file's
// one sound stream holds both, the desktop's tone lands with the flash, and
// the microphone's runs through the whole file from when the server first
// delivers it.
TEST_F(SoundE2E, MicAndDesktopAreMixedIntoTheOneSoundStream) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());
  ASSERT_TRUE(pulse.run("pactl load-module module-null-sink sink_name=lumora_mic rate=48000 channels=2 >/dev/null"));
  ASSERT_TRUE(pulse.run("pactl set-default-source lumora_mic.monitor"));
  ASSERT_TRUE(pulse.run(std::string("pactl set-default-sink ") + PrivatePulse::sink()));
  const std::string micWav = dir_ + "/mic.wav";
  ASSERT_TRUE(run("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=120 -ac 2 " +
                  quote(micWav))
                  .ok());
  ChildProcess micPlayer({"paplay", "--device=lumora_mic", micWav}, {{"PULSE_SERVER", pulse.server()}},
                         dir_ + "/paplay.log");
  // The microphone plays before the recording starts.
  ASSERT_TRUE(waitUntil([&] { return pulse.run("pactl list short sink-inputs | grep -q ."); }, std::chrono::seconds(20)));
  FlashWindow flash;
  ASSERT_TRUE(flash.ok());
  TonePlayer tone;
  ASSERT_TRUE(tone.ok());
  const std::string out = dir_ + "/mix.avi", log = dir_ + "/log";
  const int intervalMs = 50;
  Cli cli({"--record", out, "--full-screen", "--interval", std::to_string(intervalMs), "--fps", "20", "--duration", "60",
           "--audio", "mic+desktop"},
          env(pulse.server()), log);
  const std::uintmax_t bytesPerSecond = 48000 * 4;
  auto wavBytes = [&] {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(fileNamed(dir_ + "/tmp", "~astream.wav"), ec);
    return ec ? std::uintmax_t{0} : n;
  };
  // The mix reaches the file once both sources deliver (a null sink's
  // monitor here starts a second or two after it is opened, with silence
  // placed before it), and the microphone's tone only once its player has
  // filled its buffer, which a loaded machine delays: a second of the
  // microphone's tone in the file comes before the flash.
  const std::uintmax_t wavHeader = 44;
  ASSERT_TRUE(waitUntil([&] { return recording() && wavBytes() > wavHeader; }, std::chrono::seconds(30))) << readAll(log);
  auto micInTheNewestQuarterSecond = [&] {
    const std::uintmax_t quarter = bytesPerSecond / 4, n = wavBytes();
    if (n < wavHeader + quarter) return false;
    std::ifstream f(fileNamed(dir_ + "/tmp", "~astream.wav"), std::ios::binary);
    f.seekg(static_cast<std::streamoff>(wavHeader + (n - wavHeader - quarter) / 4 * 4));
    std::vector<std::int16_t> stereo(quarter / 2);
    if (!f.read(reinterpret_cast<char*>(stereo.data()), static_cast<std::streamsize>(quarter))) return false;
    std::vector<std::int16_t> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
      mono[i] = static_cast<std::int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
    }
    return toneAmplitude(mono, 0, mono.size(), 440) > 1500;
  };
  ASSERT_TRUE(waitUntil(micInTheNewestQuarterSecond, std::chrono::seconds(30))) << readAll(log);
  const std::uintmax_t mixing = wavBytes();
  ASSERT_TRUE(waitUntil([&] { return wavBytes() > mixing + bytesPerSecond; }, std::chrono::seconds(30)))
      << readAll(log);
  flash.fill(true);
  const std::uint32_t flashedAt = lumora::sys::monotonicMs();
  tone.tone(true);
  ASSERT_TRUE(waitUntil([&] { return tone.audibleAtMs() != 0; }, std::chrono::seconds(5)));
  const double lagMs = static_cast<double>(static_cast<std::int32_t>(tone.audibleAtMs() - flashedAt));
  const std::uintmax_t atFlash = wavBytes();
  ASSERT_TRUE(waitUntil([&] { return wavBytes() > atFlash + bytesPerSecond; }, std::chrono::seconds(30)))
      << readAll(log);
  cli.terminate();
  ASSERT_EQ(cli.wait(std::chrono::seconds(60)), 0) << readAll(log);

  const auto streams = ap::streams(out);
  ASSERT_EQ(streams.size(), 2u) << readAll(log);
  EXPECT_EQ(streams[1].codec, "pcm_s16le");
  const auto mono = ap::monoSamples(out);
  const double flashAt = firstBrightFrameSeconds(out);
  ASSERT_GE(flashAt, 0.5);
  // The desktop's tone comes with the flash.
  const long desktopAt = toneOnset(mono, 1000, 2000);
  ASSERT_GE(desktopAt, 0) << "no desktop tone in the file";
  const double offsetMs = (flashAt - static_cast<double>(desktopAt) / 48000.0) * 1000;
  std::printf("flash %.3f s, desktop tone %.3f s: sync error %.1f ms\n", flashAt, desktopAt / 48000.0, offsetMs + lagMs);
  expectInSync(offsetMs + lagMs, intervalMs);
  // The microphone's tone is there before the flash and after it, beside
  // the desktop's.
  const auto second = static_cast<std::size_t>(48000);
  const std::size_t before = static_cast<std::size_t>(desktopAt) - second / 2, after = mono.size() - second / 2;
  EXPECT_GT(blockToneAmplitude(mono, before, second / 4, 440), 1500) << "no microphone before the flash";
  EXPECT_LT(blockToneAmplitude(mono, before, second / 4, 1000), 300) << "desktop tone before the flash";
  EXPECT_GT(blockToneAmplitude(mono, after, second / 4, 440), 1500) << "no microphone after the flash";
  // Where the desktop's tone is missing, its level from the flash on, in
  // tenths of a second, tells whether it stopped early or came and went.
  auto desktopLevels = [&] {
    std::string levels;
    for (std::size_t i = static_cast<std::size_t>(desktopAt); i + second / 10 <= mono.size(); i += second / 10) {
      levels += " " + std::to_string(static_cast<int>(toneAmplitude(mono, i, second / 10, 1000)));
    }
    return levels;
  };
  EXPECT_GT(blockToneAmplitude(mono, after, second / 4, 1000), 8000)
      << "no desktop tone after the flash; its level from the flash on:" << desktopLevels();
  EXPECT_NEAR(static_cast<double>(mono.size()) / 48000.0, streams[0].duration, 0.1);
}
