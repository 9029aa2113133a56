// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

// Starts programs with fork and exec and collects their output and exit codes. run executes a
// shell command and gathers both its output streams until they close or the deadline passes.
// ChildProcess keeps a program going in the background; running() reaps it once it has ended,
// wait() polls that through waitUntil, and stop() ends it by force if asking fails. ScopedEnv puts
// an environment variable back when it goes out of scope.
extern char** environ;

namespace lumora::testing {

namespace {

// A command that ends with "exit 3" gives 3; one killed by a signal has no exit code and gives -1.
int exitCodeOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

// A file descriptor closed with its owner.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  // Copying is ruled out because two owners would close the same descriptor number twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_;
};

bool makePipe(Fd& read, Fd& write) {
  int fds[2];
  // Close-on-exec keeps the pipe ends out of other programs, where a stray write end would hold
  // back the end of the stream. The copies dup2 makes on 1 and 2 do not carry the flag, so they
  // survive exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read.reset(fds[0]);
  write.reset(fds[1]);
  return true;
}

// Pointers into strings prepared before fork: the child calls nothing that
// allocates.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

CommandResult run(const std::string& command, std::chrono::milliseconds deadline) {
  CommandResult r;
  Fd outRead, outWrite, errRead, errWrite, null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null.get() < 0 || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
    r.err = std::string("cannot run a command: ") + std::strerror(errno);
    return r;
  }
  std::vector<std::string> args{"/bin/sh", "-c", command};
  std::vector<char*> argv = pointers(args);
  const pid_t pid = ::fork();
  if (pid < 0) {
    r.err = std::string("fork: ") + std::strerror(errno);
    return r;
  }
  if (pid == 0) {
    ::setpgid(0, 0);  // the deadline ends everything the command started
    ::dup2(null.get(), 0);
    ::dup2(outWrite.get(), 1);
    ::dup2(errWrite.get(), 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // whichever of the two runs first
  // While the parent held its own write ends, the reads below would never see the end of the
  // streams.
  outWrite.reset();
  errWrite.reset();

  const auto end = std::chrono::steady_clock::now() + deadline;
  pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  char buf[65536];
  // Both pipes are drained together, since a command blocks once a pipe nobody reads is full. The
  // loop waits for the streams to close, not for the shell to exit, so a background job that
  // inherits them prolongs it.
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      break;
    }
    const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips entries with a negative descriptor, so the other stream can go on alone.
        fds[i].fd = -1;  // end of that stream
        --open;
      }
    }
  }
  // A negative pid addresses the whole process group that setpgid created. Output read before the
  // deadline stays in the result.
  if (r.timedOut) ::kill(-pid, SIGKILL);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = r.timedOut ? -1 : exitCodeOf(st);
  return r;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Nothing is special inside single quotes except the quote itself, so it closes the string,
    // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds step,
               const std::function<void()>& between) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it runs at least once, and once more after the
  // last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (between) between();
    std::this_thread::sleep_for(step);
  }
  return true;
}

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
}

ScopedEnv::~ScopedEnv() {
  // A variable that did not exist before is removed again instead of being left empty.
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

void ScopedEnv::set(const std::string& value) { ::setenv(name_.c_str(), value.c_str(), 1); }

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Env& env, const std::string& logFile,
                           const std::vector<std::string>& unset) {
  if (argv.empty()) return;
  std::vector<std::string> args = argv;
  std::vector<char*> argp = pointers(args);
  // The environment: ours without what is set or unset here, then `env`.
  std::vector<std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const std::string var = *e;
    // Whole names are compared, so unsetting PATH leaves a variable such as PATH_EXTRA alone. A
    // name in both unset and env ends up with the value from env, which is added afterwards.
    const std::string name = var.substr(0, var.find('='));
    bool replaced = false;
    for (const auto& u : unset) replaced = replaced || u == name;
    for (const auto& [k, v] : env) replaced = replaced || k == name;
    if (!replaced) vars.push_back(var);
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp = pointers(vars);

  Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Fd log(logFile.empty() ? -1 : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const int output = log.get() >= 0 ? log.get() : null.get();
  // The child leads its own session, so a Ctrl-C at the terminal does not reach it. If the program
  // cannot be executed, it exits with 127.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    ::dup2(null.get(), 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() { stop(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first, or nothing would be left to reap it. The source gives
    // up its pid, so its destructor does not signal the moved process.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    exited_ = std::exchange(other.exited_, false);
    status_ = std::exchange(other.status_, -1);
  }
  return *this;
}

bool ChildProcess::running() {
  // Without this check a pid of -1 would make waitpid reap any child of the test.
  if (pid_ <= 0) return false;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    // An ended child can be reaped just once, so its status is kept and the pid, which the system
    // may reuse, is forgotten.
    pid_ = -1;
    exited_ = true;
    status_ = exitCodeOf(st);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  waitUntil([&] { return !running(); }, timeout, 10ms);
  return exitStatus();
}

void ChildProcess::signal(int sig) {
  // kill with -1 would signal every process the user may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  // This tests whether there is a status at all, so an exit code of 0 also counts as ended.
  if (wait(grace)) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  exited_ = true;
  status_ = -1;
}

}  // namespace lumora::testing
