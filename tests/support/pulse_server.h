// Starts a private PulseAudio server for a test, with one null sink
// ("lumora_test_sink", 48 kHz stereo), and points PULSE_SERVER at it.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace lumora::testing {

class PrivatePulse {
public:
  PrivatePulse() {
    if (const char* old = getenv("PULSE_SERVER")) oldServer_ = old, hadServer_ = true;
    char tmpl[] = "/tmp/lumora-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    server_ = "unix:" + dir_ + "/native";
    pid_ = fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      setenv("HOME", dir_.c_str(), 1);
      setsid();
      const std::string cmd = "exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no "
                              "--disable-shm=yes "
                              "-L 'module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1' "
                              "-L 'module-null-sink sink_name=lumora_test_sink rate=48000 channels=2 "
                              "sink_properties=device.description=Lumora_test_sink' "
                              ">" + dir_ + "/log 2>&1";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setenv("PULSE_SERVER", server_.c_str(), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      if (run("pactl info")) {
        ok_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PrivatePulse() {
    if (hadServer_) setenv("PULSE_SERVER", oldServer_.c_str(), 1); else unsetenv("PULSE_SERVER");
    stop();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool ok() const { return ok_; }
  const std::string& server() const { return server_; }
  const std::string& dir() const { return dir_; }
  static constexpr const char* sink() { return "lumora_test_sink"; }
  static constexpr const char* monitor() { return "lumora_test_sink.monitor"; }

  // Runs a shell command against this server; true when it succeeds.
  bool run(const std::string& command) const {
    const std::string cmd = "PULSE_SERVER='" + server_ + "' " + command + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  // Removes the null sink (and with it its monitor source).
  bool unloadSink() const { return run("pactl unload-module module-null-sink"); }

  // Ends the server by its process id.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

private:
  std::string dir_;
  std::string server_;
  std::string oldServer_;
  bool hadServer_ = false;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace lumora::testing
