// SPDX-License-Identifier: GPL-3.0-or-later
// Pausing a recording, end to end: from another process with --pause and
// --resume around a screen that shows the time, and from the window with
// its button and the Pause key. The file is read back with ffmpeg: every
// frame shows a later time than the one before (nothing repeats at a
// seam), and the time each pause took is what is missing at its seam.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop.h"
#include "platform/system/system.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace lumora::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kStepMs = 10;  // the time on the screen moves on every 10 ms

// A window over the whole screen whose colour is the time since it was made,
// in steps of kStepMs: five bits in each of red, green and blue.
class TimeWindow {
public:
  TimeWindow() {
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
    startMs_ = lumora::sys::monotonicMs();
    thread_ = std::thread([this] { run(); });
  }
  ~TimeWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (!dpy_) return;
    XFreeGC(dpy_, gc_);
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  TimeWindow(const TimeWindow&) = delete;
  TimeWindow& operator=(const TimeWindow&) = delete;
  bool ok() const { return dpy_ != nullptr; }
  // The monotonic clock's time of step 0.
  std::uint32_t startMs() const { return startMs_; }

  static unsigned long pixelFor(unsigned step) {
    auto level = [](unsigned five) { return static_cast<unsigned long>(five * 8 + 4); };
    return level((step >> 10) & 31) << 16 | level((step >> 5) & 31) << 8 | level(step & 31);
  }
  // The step a decoded pixel shows.
  static int stepOf(const std::uint8_t* rgb) { return (rgb[0] / 8) << 10 | (rgb[1] / 8) << 5 | rgb[2] / 8; }

private:
  // Only this thread draws, on its own connection.
  void run() {
    const int s = DefaultScreen(dpy_);
    while (!stop_) {
      const unsigned step = (lumora::sys::monotonicMs() - startMs_) / kStepMs;
      XSetForeground(dpy_, gc_, pixelFor(step));
      XFillRectangle(dpy_, win_, gc_, 0, 0, static_cast<unsigned>(DisplayWidth(dpy_, s)),
                     static_cast<unsigned>(DisplayHeight(dpy_, s)));
      XSync(dpy_, False);
      lumora::sys::sleepUntilMs(startMs_ + (step + 1) * kStepMs);
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  GC gc_ = nullptr;
  std::uint32_t startMs_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool anyFileNamed(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename() == name) return true;
  }
  return false;
}

// When a pause took effect and ended, as seen from outside: it began
// between the start and the end of the command that asked for it, and so
// did its end.
struct PauseSeen {
  std::uint32_t askedAt = 0, answeredAt = 0;  // the pause
  std::uint32_t resumeAskedAt = 0, resumeAnsweredAt = 0;
  double shortestMs() const { return static_cast<std::int32_t>(resumeAskedAt - answeredAt); }
  double longestMs() const { return static_cast<std::int32_t>(resumeAnsweredAt - askedAt); }
};

// The time each stored frame shows, in ms, and how far apart (in ms of the
// file) they are stored.
struct Shown {
  std::vector<double> shownMs;
  std::vector<double> storedMs;
};

Shown readShown(const std::string& file, int width, int height, int intervalMs) {
  Shown s;
  const auto frames = decodeRgb(file, width, height);
  const auto stored = packets(file);
  for (const auto& f : frames) {
    const std::size_t centre = (static_cast<std::size_t>(height / 2) * width + width / 2) * 3;
    s.shownMs.push_back(TimeWindow::stepOf(f.data() + centre) * kStepMs);
  }
  for (const Packet& p : stored) {
    if (std::atoi(p.size.c_str()) > 0) s.storedMs.push_back(std::atof(p.pts.c_str()) * intervalMs);
  }
  return s;
}

// Checks a recording with `pauses` in it: every frame shows a later time
// than the one before; between two frames the time shown moves on as far as
// the file does, but at each seam also by the time its pause took; and the
// file is as long as the time recorded.
void expectPausesCut(const Shown& s, const std::vector<PauseSeen>& pauses, int intervalMs, double durationS) {
  ASSERT_EQ(s.shownMs.size(), s.storedMs.size());
  ASSERT_GE(s.shownMs.size(), 10u);
  std::vector<double> extra;  // what the screen's time gained over the file's, per pair of frames
  for (std::size_t i = 1; i < s.shownMs.size(); ++i) {
    EXPECT_GT(s.shownMs[i], s.shownMs[i - 1]) << "frame " << i << " repeats the one before";
    extra.push_back((s.shownMs[i] - s.shownMs[i - 1]) - (s.storedMs[i] - s.storedMs[i - 1]));
  }
  // The seams are where the most time went missing, in order.
  std::vector<std::size_t> order(extra.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return extra[a] > extra[b]; });
  std::vector<std::size_t> seams(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(pauses.size()));
  std::sort(seams.begin(), seams.end());
  double cutMs = 0;
  for (std::size_t k = 0; k < pauses.size(); ++k) {
    const double gained = extra[seams[k]];
    std::printf("seam %zu after frame %zu: %.0f ms more than the file; the pause took %.0f..%.0f ms\n", k, seams[k],
                gained, pauses[k].shortestMs(), pauses[k].longestMs());
    EXPECT_GE(gained, pauses[k].shortestMs() - intervalMs) << "seam " << k;
    EXPECT_LE(gained, pauses[k].longestMs() + intervalMs) << "seam " << k;
    cutMs += gained;
  }
  // Elsewhere no time went missing. A grab that a loaded machine (a
  // sanitizer build beside other tests) wakes late moves a frame or two by
  // up to a few intervals until the loop catches up; a pause left in the
  // file is its whole length (700 ms and more here).
  const double hiccupMs = 4.0 * intervalMs;
  for (std::size_t i = 0; i < extra.size(); ++i) {
    if (std::find(seams.begin(), seams.end(), i) != seams.end()) continue;
    EXPECT_LT(std::abs(extra[i]), hiccupMs) << "between frames " << i << " and " << i + 1;
  }
  // Recorded: the time the screen showed from the first frame to the last,
  // less the pauses, and the last frame's own interval.
  const double recordedMs = s.shownMs.back() - s.shownMs.front() - cutMs + intervalMs;
  EXPECT_NEAR(durationS * 1000, recordedMs, intervalMs);
}

class PauseE2E : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(temp_.ok());
    dir_ = temp_.path();
    fs::create_directories(dir_ + "/tmp");
    fs::create_directories(dir_ + "/run");
    fs::permissions(dir_ + "/run", fs::perms::owner_all);
  }
  ChildProcess::Env env() const {
    return {{"TMPDIR", dir_ + "/tmp"}, {"XDG_RUNTIME_DIR", dir_ + "/run"}, {"QT_QPA_PLATFORM", "xcb"}};
  }
  // `video_lumora <option>` from another process, as a desktop shortcut runs it.
  CommandResult control(const std::string& option) const {
    return run("XDG_RUNTIME_DIR=" + quote(dir_ + "/run") + " " + quote(binaryDir() + "/src/app/video_lumora") + " " +
               option);
  }
  // A pause of `ms`: `pause` asks for it, `resume` ends it.
  static PauseSeen pauseFor(std::chrono::milliseconds ms, const std::function<void()>& pause,
                            const std::function<void()>& resume) {
    PauseSeen p;
    p.askedAt = lumora::sys::monotonicMs();
    pause();
    p.answeredAt = lumora::sys::monotonicMs();
    std::this_thread::sleep_for(ms);  // the pause under test
    p.resumeAskedAt = lumora::sys::monotonicMs();
    resume();
    p.resumeAnsweredAt = lumora::sys::monotonicMs();
    return p;
  }
  // The same from another process; the second request of each kind is
  // answered as already done.
  PauseSeen pauseFromOutside(std::chrono::milliseconds ms) {
    return pauseFor(
        ms,
        [&] {
          const CommandResult paused = control("--pause");
          EXPECT_EQ(paused.status, 0) << paused.err;
          EXPECT_NE(paused.out.find("The recording is paused"), std::string::npos) << paused.out;
          const CommandResult again = control("--pause");
          EXPECT_EQ(again.status, 6) << again.err;
          EXPECT_NE(again.err.find("the recording is paused already"), std::string::npos) << again.err;
        },
        [&] {
          const CommandResult resumed = control("--resume");
          EXPECT_EQ(resumed.status, 0) << resumed.err;
          const CommandResult notPaused = control("--resume");
          EXPECT_EQ(notPaused.status, 6) << notPaused.err;
          EXPECT_NE(notPaused.err.find("the recording is not paused"), std::string::npos) << notPaused.err;
        });
  }
  // A recording of the screen's time into `out` as the command line makes it.
  ChildProcess recordTime(const std::string& out, int intervalMs, const std::string& log) const {
    return ChildProcess({binaryDir() + "/src/app/video_lumora", "--record", out, "--region", "0,0,64,48", "--interval",
                         std::to_string(intervalMs), "--fps", std::to_string(1000 / intervalMs), "--codec", "FFV1"},
                        env(), log);
  }
  bool recording() const { return anyFileNamed(dir_ + "/tmp", "~vstream.avi"); }

  PrivateXvfb x_{"320x240x24"};
  TempDir temp_;
  std::string dir_;
};

}  // namespace

TEST_F(PauseE2E, CommandLinePausesAreCutFromTheFile) {
  TimeWindow screen;
  ASSERT_TRUE(screen.ok());
  const int intervalMs = 100;
  const std::string out = dir_ + "/paused.avi", log = dir_ + "/log";
  ChildProcess recorder = recordTime(out, intervalMs, log);
  ASSERT_TRUE(waitUntil([&] { return recording(); }, 30s)) << readAll(log);
  // Recorded stretches and pauses of known lengths.
  std::this_thread::sleep_for(1s);
  std::vector<PauseSeen> pauses;
  pauses.push_back(pauseFromOutside(1500ms));
  std::this_thread::sleep_for(1s);
  pauses.push_back(pauseFromOutside(800ms));
  std::this_thread::sleep_for(1s);
  const CommandResult stop = control("--stop");
  EXPECT_EQ(stop.status, 0) << stop.err;
  ASSERT_EQ(recorder.wait(60s).value_or(-1), 0) << readAll(log);
  const CommandResult late = control("--pause");
  EXPECT_EQ(late.status, 5) << late.err;
  EXPECT_NE(late.err.find("no recording is running"), std::string::npos) << late.err;

  const VideoFacts facts = probeVideo(out);
  std::printf("%s\n", readAll(log).c_str());
  expectPausesCut(readShown(out, 64, 48, intervalMs), pauses, intervalMs, facts.duration);
}

// The Pause key pauses, Shift+Pause (or Pause again) goes on; Shift+Esc ends
// a paused recording and keeps it.
TEST_F(PauseE2E, ThePauseKeyPausesAndShiftEscEndsAPausedRecording) {
  TimeWindow screen;
  ASSERT_TRUE(screen.ok());
  const int intervalMs = 50;
  const std::string out = dir_ + "/keys.avi", log = dir_ + "/log";
  ChildProcess recorder = recordTime(out, intervalMs, log);
  ASSERT_TRUE(waitUntil([&] { return recording(); }, 30s)) << readAll(log);
  std::this_thread::sleep_for(1s);
  auto key = [](const char* keys) { return [keys] { EXPECT_TRUE(run(std::string("xdotool key ") + keys).ok()); }; };
  std::vector<PauseSeen> pauses;
  pauses.push_back(pauseFor(1s, key("Pause"), key("shift+Pause")));
  std::this_thread::sleep_for(1s);
  pauses.push_back(pauseFor(700ms, key("shift+Pause"), key("Pause")));
  std::this_thread::sleep_for(1s);
  // Paused once more, and ended while paused: the file ends where the
  // pause began.
  key("Pause")();
  const std::uint32_t pausedBy = lumora::sys::monotonicMs();
  std::this_thread::sleep_for(500ms);
  key("shift+Escape")();
  ASSERT_EQ(recorder.wait(60s).value_or(-1), 0) << readAll(log);
  const VideoFacts facts = probeVideo(out);
  const Shown shown = readShown(out, 64, 48, intervalMs);
  expectPausesCut(shown, pauses, intervalMs, facts.duration);
  ASSERT_FALSE(shown.shownMs.empty());
  const double lastShownMs = screen.startMs() + shown.shownMs.back();
  EXPECT_LE(lastShownMs, pausedBy + intervalMs) << "a frame was grabbed while paused";
}
