// SPDX-License-Identifier: GPL-3.0-or-later
// Running other programs from tests and benchmarks: a shell command whose
// output and exit code are captured, within a deadline; a program started
// in the background and ended with its owner; polling for a condition.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora::testing {

using namespace std::chrono_literals;

// How long a command may run when the caller names no deadline: long enough
// for any tool on a loaded machine, short of hanging a test for good.
inline constexpr std::chrono::milliseconds kCommandDeadline = 10min;

struct CommandResult {
  int status = -1;        // exit code; -1 when it did not exit by itself
  std::string out;        // standard output
  std::string err;        // standard error
  bool timedOut = false;  // ended (with its process group) at the deadline
  bool ok() const { return status == 0; }
};

// Runs `command` with /bin/sh, standard input from /dev/null, capturing its
// standard output and error. At `deadline` the command and everything it
// started are killed.
CommandResult run(const std::string& command, std::chrono::milliseconds deadline = kCommandDeadline);

// `s` as one shell word.
std::string quote(const std::string& s);

// Polls `done` every `step` until it holds (true) or `timeout` passes
// (false); `between`, when given, runs between the polls (e.g. to process
// a toolkit's events).
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = 20ms, const std::function<void()>& between = {});

// Sets an environment variable while it lives; the value that was there
// before (or none) comes back when it goes.
class ScopedEnv {
public:
  explicit ScopedEnv(std::string name);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& value);

private:
  std::string name_;
  std::optional<std::string> old_;
};

// A program run in the background, in a session of its own; ended (SIGTERM,
// then SIGKILL) when its owner goes.
class ChildProcess {
public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  ChildProcess() = default;
  // argv[0] is looked up in PATH. `env` is added to this process's
  // environment and `unset` taken from it; standard output and error go to
  // `logFile` (truncated), or to /dev/null when it is empty.
  explicit ChildProcess(const std::vector<std::string>& argv, const Env& env = {}, const std::string& logFile = {},
                        const std::vector<std::string>& unset = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 || exited_; }
  pid_t pid() const { return pid_; }
  // Whether it still runs (reaps it when it has ended).
  bool running();
  // Its exit code once it has ended (-1 when a signal ended it).
  std::optional<int> exitStatus() const { return exited_ ? std::optional<int>(status_) : std::nullopt; }
  // Waits up to `timeout` for it to end; its exit code, or nothing when it
  // still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void signal(int sig);
  // SIGTERM, then SIGKILL when it has not ended after `grace`.
  void stop(std::chrono::milliseconds grace = 5s);

private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace lumora::testing
