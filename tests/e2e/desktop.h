// Driving the built program on a private X server the way a person does:
// xdotool finds windows, moves the pointer, clicks and types; ffmpeg takes
// pictures of the screen; ffprobe and ffmpeg read the videos.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lumora::testing {

// Runs a shell command; its standard output, and the exit status in `rc`.
inline std::string sh(const std::string& command, int* rc = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (rc) *rc = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Polls `done` until it holds or `timeout` passes.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The first visible window whose name matches the regular expression.
inline std::optional<long> findWindow(const std::string& nameRegex) {
  std::istringstream ids(sh("xdotool search --onlyvisible --name " + quote(nameRegex) + " 2>/dev/null"));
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
  std::istringstream lines(sh("xdotool getwindowgeometry --shell " + std::to_string(window)));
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
  sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Gives the window the keyboard (there is no window manager to ask).
inline void focus(long window) { sh("xdotool windowfocus --sync " + std::to_string(window) + " 2>/dev/null"); }

inline void typeText(const std::string& text) { sh("xdotool type --delay 10 " + quote(text)); }

inline void pressKeys(const std::string& keys) { sh("xdotool key --delay 30 " + keys); }

// A picture of a rectangle of the screen, as PNG.
inline bool screenshot(const std::string& display, const Geometry& g, const std::string& file) {
  int rc = 0;
  sh("ffmpeg -v error -y -f x11grab -video_size " + std::to_string(g.width) + "x" + std::to_string(g.height) +
         " -i " + quote(display + "+" + std::to_string(g.x) + "," + std::to_string(g.y)) + " -frames:v 1 " +
         quote(file) + " 2>&1",
     &rc);
  return rc == 0;
}

// A window of another program that has the keyboard and counts the Esc
// presses that reach it.
class OtherProgramWindow {
public:
  OtherProgramWindow(int x, int y, int width, int height) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    escape_ = XKeysymToKeycode(dpy_, XK_Escape);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &a);
    XStoreName(dpy_, win_, "other program");
    XSelectInput(dpy_, win_, KeyPressMask | StructureNotifyMask);
    XMapRaised(dpy_, win_);
    XFlush(dpy_);
    mapped_ = waitUntil(
        [&] {
          XEvent ev;
          return XCheckTypedWindowEvent(dpy_, win_, MapNotify, &ev) == True;
        },
        std::chrono::seconds(5));
    takeFocus();
  }
  ~OtherProgramWindow() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  OtherProgramWindow(const OtherProgramWindow&) = delete;
  OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;

  bool ok() const { return dpy_ && mapped_; }
  void takeFocus() {
    if (!dpy_) return;
    XRaiseWindow(dpy_, win_);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  // Esc presses received so far.
  int escapes() {
    while (dpy_ && XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == KeyPress && ev.xkey.keycode == escape_) ++escapes_;
    }
    return escapes_;
  }

private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
  KeyCode escape_ = 0;
  bool mapped_ = false;
  int escapes_ = 0;
};

// The built program, started with extra environment; ended when it goes.
class Program {
public:
  Program(const std::string& path, const std::vector<std::pair<std::string, std::string>>& env,
          const std::string& logFile) {
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("XDG_SESSION_TYPE");
      if (FILE* log = std::fopen(logFile.c_str(), "w")) {
        dup2(fileno(log), 1);
        dup2(fileno(log), 2);
      }
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Program() { stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }

  void stop() {
    if (!running()) return;
    kill(pid_, SIGTERM);
    if (!waitUntil([&] { return !running(); }, std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

private:
  pid_t pid_ = -1;
};

// What ffprobe says of the first video stream.
struct VideoFacts {
  int width = 0, height = 0;
  std::string rate;  // "10/1"
  std::string codec;
  int frames = 0;    // decoded frames
};

inline VideoFacts probe(const std::string& file) {
  VideoFacts f;
  std::istringstream lines(sh("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 " +
                              quote(file)));
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") f.codec = value;
    if (key == "width") f.width = std::atoi(value.c_str());
    if (key == "height") f.height = std::atoi(value.c_str());
    if (key == "r_frame_rate") f.rate = value;
    if (key == "nb_read_frames") f.frames = std::atoi(value.c_str());
  }
  return f;
}

// One decoded frame as RGB24 rows.
inline std::string frameRgb(const std::string& file, int index) {
  return sh("ffmpeg -v error -i " + quote(file) + " -vf " + quote("select=eq(n\\," + std::to_string(index) + ")") +
            " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
}

}  // namespace lumora::testing
