// SPDX-License-Identifier: GPL-3.0-or-later
// Driving the built program on a private X server the way a person does:
// xdotool finds windows, moves the pointer, clicks and types; ffmpeg takes
// pictures of the screen. The shared test support runs the commands and
// reads the videos.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "support/media.h"
#include "support/process.h"
#include "support/x11_window.h"

namespace lumora::testing {

// Where the build put the program (the tests are run from the build tree).
inline std::string binaryDir() {
  const char* dir = std::getenv("LUMORA_BINARY_DIR");
  return dir && *dir ? dir : ".";
}

// The names in a folder, sorted.
inline std::vector<std::string> filesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The first visible window whose name matches the regular expression.
inline std::optional<long> findWindow(const std::string& nameRegex) {
  std::istringstream ids(run("xdotool search --onlyvisible --name " + quote(nameRegex)).out);
  long id = 0;
  if (ids >> id) return id;
  return std::nullopt;
}

inline std::optional<long> waitForWindow(const std::string& nameRegex, std::chrono::milliseconds timeout) {
  std::optional<long> id;
  waitUntil([&] { return (id = findWindow(nameRegex)).has_value(); }, timeout);
  return id;
}

inline Geometry geometryOf(long window) {
  Geometry g;
  std::istringstream lines(run("xdotool getwindowgeometry --shell " + std::to_string(window)).out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// (No --sync: it waits for a motion that never comes when the pointer is
// there already.)
inline void clickAt(int x, int y) {
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Gives the window the keyboard (there is no window manager to ask).
inline void focus(long window) { run("xdotool windowfocus --sync " + std::to_string(window)); }

inline void typeText(const std::string& text) { run("xdotool type --delay 10 " + quote(text)); }

inline void pressKeys(const std::string& keys) { run("xdotool key --delay 30 " + keys); }

// Return in the dialog named `dialogName`, as a person presses it; while
// the dialog stays up, Return again, sent to that dialog only (so that it
// cannot reach the window under it once the dialog goes). On a loaded
// machine Qt's file dialog may still be reading the folder when the first
// one comes, its "Сохранить" button disabled, and that key is lost.
inline void pressReturnIn(const std::string& dialogName) {
  const std::optional<long> dialog = findWindow(dialogName);
  pressKeys("Return");
  if (!dialog) return;
  using namespace std::chrono_literals;
  for (int again = 0; again < 6 && !waitUntil([&] { return !findWindow(dialogName); }, 5s); ++again)
    run("xdotool key --window " + std::to_string(*dialog) + " Return");
}

// A picture of a rectangle of the screen, as PNG.
inline bool screenshot(const std::string& display, const Geometry& g, const std::string& file) {
  return run("ffmpeg -nostdin -v error -y -f x11grab -video_size " + std::to_string(g.width) + "x" +
             std::to_string(g.height) + " -i " +
             quote(display + "+" + std::to_string(g.x) + "," + std::to_string(g.y)) + " -frames:v 1 " + quote(file))
      .ok();
}

// The names of the windows shown, for a failure's message.
inline std::string windowsShown() {
  std::string shown = run("xdotool search --onlyvisible --name . getwindowname %@").out;
  std::replace(shown.begin(), shown.end(), '\n', '|');
  return "windows shown: " + shown;
}

// The window's caption becomes `caption` (the main window shows the chosen
// path once a recording starts). When it does not, the failure says what
// the caption is and which windows are up instead.
inline ::testing::AssertionResult captionBecomes(long window, const std::string& caption,
                                                 std::chrono::milliseconds timeout) {
  const std::string id = std::to_string(window);
  if (waitUntil([&] { return run("xdotool getwindowname " + id).out == caption + "\n"; }, timeout))
    return ::testing::AssertionSuccess();
  const auto artifacts = std::filesystem::path(binaryDir()) / "artifacts";
  std::filesystem::create_directories(artifacts);
  const std::string picture = (artifacts / "caption-failure.png").string();
  const char* display = std::getenv("DISPLAY");
  std::istringstream size(run("xdotool getdisplaygeometry").out);
  Geometry screen;
  size >> screen.width >> screen.height;
  screenshot(display ? display : "", screen, picture);
  return ::testing::AssertionFailure() << "the window's caption is \"" << run("xdotool getwindowname " + id).out
                                       << "\", not \"" << caption << "\"; " << windowsShown()
                                       << "; the screen is in " << picture;
}

// The names the main window and the save dialog go by.
inline constexpr const char* kMainWindowName = "^lumora video  SHIFT\\+ESC";
inline constexpr const char* kSaveDialogName = "^Сохранить как$";

// The built program, started with extra environment, its output in
// `logFile`; ended when it goes.
class Program {
public:
  Program(const std::string& path, const ChildProcess::Env& env, const std::string& logFile)
      : process_({path}, env, logFile, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {}

  bool running() { return process_.running(); }
  // Its exit code once it has ended by itself.
  std::optional<int> exitStatus() const { return process_.exitStatus(); }
  void signal(int sig) { process_.signal(sig); }
  void stop() { process_.stop(); }

private:
  ChildProcess process_;
};

// The window program as a user starts it, with a home of its own under
// `root`: its temporary files in root/tmp, its settings in root/config, its
// control socket in root/run (no other test's `--stop` reaches it). Its
// main window is then up: `main` and `geometry` are that window's.
inline ::testing::AssertionResult startWindowProgram(const std::filesystem::path& root, const std::string& logFile,
                                                     std::unique_ptr<Program>& program, long& main,
                                                     Geometry& geometry) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "tmp");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  program = std::make_unique<Program>(binaryDir() + "/src/app/video_lumora",
                                      ChildProcess::Env{{"TMPDIR", (root / "tmp").string()},
                                                        {"LC_ALL", "C.UTF-8"},
                                                        {"XDG_CONFIG_HOME", (root / "config").string()},
                                                        {"XDG_RUNTIME_DIR", (root / "run").string()}},
                                      logFile);
  using namespace std::chrono_literals;
  const auto window = waitForWindow(kMainWindowName, 20s);
  if (!window) return ::testing::AssertionFailure() << "the main window did not appear; " << windowsShown();
  main = *window;
  geometry = geometryOf(main);
  return ::testing::AssertionSuccess();
}

}  // namespace lumora::testing
