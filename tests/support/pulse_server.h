// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a private PulseAudio server for a test, with one null sink
// ("lumora_test_sink", 48 kHz stereo), and points PULSE_SERVER at it.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace lumora::testing {

class PrivatePulse {
public:
  PrivatePulse() {
    if (!dir_.ok()) return;
    server_ = "unix:" + dir_.file("native");
    daemon_ = ChildProcess({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                            "--use-pid-file=no", "--disable-shm=yes", "-L",
                            "module-native-protocol-unix socket=" + dir_.file("native") + " auth-anonymous=1", "-L",
                            "module-null-sink sink_name=lumora_test_sink rate=48000 channels=2 "
                            "sink_properties=device.description=Lumora_test_sink"},
                           {{"XDG_RUNTIME_DIR", dir_.path()}, {"HOME", dir_.path()}}, dir_.file("log"));
    serverVar_.set(server_);
    ok_ = waitUntil([&] { return !daemon_.running() || run("pactl info"); }, 20s, 50ms) && daemon_.running();
  }
  ~PrivatePulse() { stop(); }
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool ok() const { return ok_; }
  const std::string& server() const { return server_; }
  const std::string& dir() const { return dir_.path(); }
  static constexpr const char* sink() { return "lumora_test_sink"; }
  static constexpr const char* monitor() { return "lumora_test_sink.monitor"; }

  // Runs a shell command against this server; true when it succeeds.
  bool run(const std::string& command) const {
    return testing::run("PULSE_SERVER=" + quote(server_) + " " + command, 30s).ok();
  }
  // Removes the null sink (and with it its monitor source).
  bool unloadSink() const { return run("pactl unload-module module-null-sink"); }

  // Ends the server.
  void stop() { daemon_.stop(); }

private:
  TempDir dir_;
  std::string server_;
  ScopedEnv serverVar_{"PULSE_SERVER"};
  ChildProcess daemon_;
  bool ok_ = false;
};

}  // namespace lumora::testing
