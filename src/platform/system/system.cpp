// SPDX-License-Identifier: GPL-3.0-or-later
// POSIX side of the system services.
#include "platform/system/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace lumora::sys {

// ---- Clock ----------------------------------------------------------------

std::uint32_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void sleepMs(std::uint32_t ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void sleepUntilMs(std::uint32_t deadlineMs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowMs64 =
      static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // The deadline is on the wrapping 32-bit clock: measure it from now.
  const auto ahead = static_cast<std::int32_t>(deadlineMs - static_cast<std::uint32_t>(nowMs64));
  if (ahead <= 0) return;
  const std::uint64_t target = nowMs64 + static_cast<std::uint64_t>(ahead);
  timespec at{static_cast<time_t>(target / 1000), static_cast<long>(target % 1000) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// ---- Private temporary directory -----------------------------------------

namespace {

class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_;
};

// Lock files of the per-copy folders this process holds. They stay open (and
// locked) until the process ends; the descriptors are close-on-exec.
std::mutex g_locksMutex;
std::vector<int> g_heldLocks;

std::string stripTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// `path` is a directory we own with mode 0700 (never through a link).
// A directory of ours with a wider mode is narrowed first.
bool ownPrivateDir(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 07777) == 0700) return true;
  // Narrow it through a descriptor that cannot have followed a link.
  Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st2{};
  if (fstat(fd.get(), &st2) != 0 || st2.st_dev != st.st_dev || st2.st_ino != st.st_ino ||
      st2.st_uid != geteuid())
    return false;
  if (fchmod(fd.get(), 0700) != 0) return false;
  return true;
}

bool makePrivateDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (ownPrivateDir(path)) return true;
  if (errno == 0) errno = EEXIST;  // something that is not our folder is there
  return false;
}

// The lock file of a session folder, opened (created when missing) without
// following a link; -1 when it is not a file of ours.
int openSessionLock(const std::string& dir) {
  const std::string lock = dir + "/lock";
  Fd fd(open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return -1;
  struct stat st{};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return -1;
  return fd.release();
}

// A temporary file's name in `dir` is taken by a folder: unlink cannot
// clear it, so no recording could ever be written there.
bool tempNameBlocked(const std::string& dir) {
  for (const char* name : {kTempVideoName, kTempAudioName}) {
    struct stat st{};
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

// Takes the first unlocked, usable "session-N" folder inside `userDir`.
std::string takeSessionDir(const std::string& userDir, std::vector<std::string>& passedOver) {
  for (int n = 0; n < 1000; ++n) {
    const std::string dir = userDir + "/session-" + std::to_string(n);
    if (!makePrivateDir(dir)) continue;
    Fd fd(openSessionLock(dir));
    if (fd.get() < 0) continue;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // another running copy holds it
    if (tempNameBlocked(dir)) {
      passedOver.push_back(dir + "/");
      continue;  // the lock goes with the descriptor
    }
    std::lock_guard<std::mutex> g(g_locksMutex);
    g_heldLocks.push_back(fd.release());
    return dir + "/";
  }
  return {};
}

std::string describe(const std::string& folder, int err) { return folder + " (" + errnoText(err) + ")"; }

// The per-user folder under `base` and a session folder in it; `problem`
// says why not when it returns empty.
std::string sessionDirUnder(const std::string& baseIn, std::vector<std::string>& passedOver, std::string& problem) {
  if (baseIn.empty()) {
    problem = "(an empty folder name)";
    return {};
  }
  const std::string base = stripTrailingSlashes(baseIn);
  struct stat st{};
  if (stat(base.c_str(), &st) != 0) {
    problem = describe(base, errno);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    problem = describe(base, ENOTDIR);
    return {};
  }
  const std::string prefix = (base == "/" ? std::string() : base) + "/lumora-video-" + std::to_string(geteuid());
  // The usual name, then a few fixed alternatives when it is taken by
  // something that is not ours: a fixed name is found again by the next
  // run, which then sees what a killed run left behind.
  int err = 0;
  for (int k = 0; k < 16; ++k) {
    const std::string userDir = k == 0 ? prefix : prefix + "-" + std::to_string(k);
    errno = 0;
    if (makePrivateDir(userDir)) {
      std::string dir = takeSessionDir(userDir, passedOver);
      if (!dir.empty()) return dir;
      err = errno != 0 ? errno : ENOSPC;
      continue;
    }
    err = errno != 0 ? errno : EEXIST;
    if (err != EEXIST && err != ENOTDIR && err != ELOOP && err != EPERM) break;  // the base itself refuses
  }
  if (err == EEXIST || err == ENOTDIR || err == ELOOP || err == EPERM) {
    // Every fixed name is taken: a fresh folder of a unique name is still
    // private.
    std::string templ = prefix + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) {
      const std::string fresh(buf.data());
      if (ownPrivateDir(fresh)) {
        std::string dir = takeSessionDir(fresh, passedOver);
        if (!dir.empty()) return dir;
      }
    }
    err = errno != 0 ? errno : EEXIST;
  }
  problem = describe(base, err);
  return {};
}

}  // namespace

PrivateFolder privateFolderIn(const std::vector<std::string>& bases) {
  PrivateFolder result;
  std::vector<std::string> problems;
  for (const std::string& base : bases) {
    std::string problem;
    result.dir = sessionDirUnder(base, result.passedOver, problem);
    if (!result.dir.empty()) return result;
    problems.push_back(problem);
  }
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) result.problem += i + 1 == problems.size() ? " and " : ", ";
    result.problem += problems[i];
  }
  return result;
}

std::string privateTempDirUnder(const std::string& base) { return privateFolderIn({base}).dir; }

const PrivateFolder& privateFolder() {
  static std::once_flag once;
  static PrivateFolder folder;
  std::call_once(once, [] {
    const char* env = std::getenv("TMPDIR");
    std::vector<std::string> bases;
    if (env != nullptr && *env != '\0') bases.emplace_back(env);
    if (bases.empty() || stripTrailingSlashes(bases.front()) != "/var/tmp") bases.emplace_back("/var/tmp");
    folder = privateFolderIn(bases);
  });
  return folder;
}

std::string privateTempDir() { return privateFolder().dir; }

// ---- Leftover recordings ----------------------------------------------------

namespace {

std::string timeStamp(time_t t) {
  tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

// Moves `from` to a free name "<stem>[-n]<ext>" in the same folder without
// replacing anything; the new path, or empty.
std::string moveToFreeName(const std::string& from, const std::string& stem, const std::string& ext) {
  for (int n = 1; n < 1000; ++n) {
    std::string to = stem;
    if (n > 1) to.append("-").append(std::to_string(n));
    to.append(ext);
    // link() never replaces an existing name.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return to;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

std::vector<RescuedRecording> rescueLeftoverRecordings(const std::string& sessionDir) {
  std::vector<RescuedRecording> kept;
  const std::string own = stripTrailingSlashes(sessionDir);
  const std::size_t slash = own.rfind('/');
  if (own.empty() || slash == std::string::npos || slash == 0) return kept;
  const std::string userDir = own.substr(0, slash);
  DIR* d = opendir(userDir.c_str());
  if (d == nullptr) return kept;
  std::vector<std::string> folders;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("session-", 0) != 0) continue;
    const std::string dir = userDir + "/" + name;
    if (dir != own) folders.push_back(dir);
  }
  closedir(d);
  std::sort(folders.begin(), folders.end());
  for (const std::string& dir : folders) {
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    const std::string video = dir + "/" + kTempVideoName;
    const std::string audio = dir + "/" + kTempAudioName;
    auto isFile = [&st](const std::string& path) { return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); };
    if (!isFile(video) && !isFile(audio)) continue;
    // Held while the files are moved: a copy that holds the folder is still
    // recording into it.
    Fd lock(openSessionLock(dir));
    if (lock.get() < 0 || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
    RescuedRecording r;
    if (isFile(video)) r.video = moveToFreeName(video, dir + "/recording-" + timeStamp(st.st_mtime), ".avi");
    if (isFile(audio)) {
      const std::string stem =
          r.video.empty() ? dir + "/recording-" + timeStamp(st.st_mtime) : r.video.substr(0, r.video.size() - 4);
      r.sound = moveToFreeName(audio, stem, ".wav");
    }
    if (!r.video.empty() || !r.sound.empty()) kept.push_back(std::move(r));
  }
  return kept;
}

// ---- Target of a recording ----------------------------------------------------

TargetCheck checkNewFileTarget(const std::string& path) {
  TargetCheck c;
  const std::size_t slash = path.rfind('/');
  c.folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    c.problem = TargetProblem::IsFolder;
    return c;
  }
  struct stat st{};
  if (stat(c.folder.c_str(), &st) != 0) {
    const int err = errno;
    c.problem = err == ENOENT         ? TargetProblem::FolderMissing
                : err == ENOTDIR      ? TargetProblem::FolderNotAFolder
                : err == ENAMETOOLONG ? TargetProblem::NameTooLong
                : err == EACCES       ? TargetProblem::FolderNotWritable
                                      : TargetProblem::Unusable;
    c.error = err;
    return c;
  }
  if (!S_ISDIR(st.st_mode)) {
    c.problem = TargetProblem::FolderNotAFolder;
    return c;
  }
  errno = 0;
  const long nameMax = pathconf(c.folder.c_str(), _PC_NAME_MAX);
  if ((nameMax > 0 && name.size() > static_cast<std::size_t>(nameMax)) || path.size() >= PATH_MAX) {
    c.problem = TargetProblem::NameTooLong;
    return c;
  }
  if (access(c.folder.c_str(), W_OK | X_OK) != 0) {
    c.problem = TargetProblem::FolderNotWritable;
    c.error = errno;
    return c;
  }
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return c;  // a new file
    c.error = errno;
    c.problem = errno == ENAMETOOLONG ? TargetProblem::NameTooLong : TargetProblem::Unusable;
    return c;
  }
  // A link is replaced by the new file; what it points to decides only
  // when it is something that is not a file.
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return c;
  if (S_ISDIR(st.st_mode)) {
    c.problem = TargetProblem::IsFolder;
  } else if (!S_ISREG(st.st_mode)) {
    c.problem = TargetProblem::NotRegularFile;
  }
  return c;
}

bool createNewFile(const std::string& path) {
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  return fd.get() >= 0;
}

// ---- Files ----------------------------------------------------------------

bool fileExists(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

std::int64_t fileSize(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t freeBytes(const std::string& path) {
  struct statvfs fs{};
  if (statvfs(path.c_str(), &fs) != 0) return -1;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

bool deleteFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return true;
  return errno == ENOENT;
}

namespace {

bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// rename(2) across file systems: copy into a new file beside the target,
// move that over the target, then delete the source.
bool copyThenDelete(const std::string& from, const std::string& to) {
  Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat st{};
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EXDEV;
    return false;
  }
  std::string tmp;
  Fd out;
  for (int i = 0; i < 100 && out.get() < 0; ++i) {
    tmp = to + ".part" + std::to_string(getpid()) + "-" + std::to_string(i);
    out.reset(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    if (out.get() < 0 && errno != EEXIST) return false;
  }
  if (out.get() < 0) return false;
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t r = read(in.get(), buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    if (!writeAll(out.get(), buf.data(), static_cast<std::size_t>(r))) {
      ok = false;
      break;
    }
  }
  if (ok && fsync(out.get()) != 0) ok = false;
  const int closed = ::close(out.release());
  if (closed != 0) ok = false;
  if (ok && rename(tmp.c_str(), to.c_str()) != 0) ok = false;
  if (!ok) {
    const int saved = errno;
    unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  unlink(from.c_str());
  return true;
}

}  // namespace

bool renameFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  return copyThenDelete(from, to);
}

// ---- Thread priority ------------------------------------------------------

namespace {

thread_local int t_level = 0;

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace

bool niceForPriority(int level, int& nice) {
  switch (level) {
    case -15: nice = 19; return true;
    case -2: nice = 10; return true;
    case -1: nice = 5; return true;
    case 0: nice = 0; return true;
    case 1: nice = -5; return true;
    case 2: nice = -10; return true;
    case 15: nice = -20; return true;
    default: return false;
  }
}

bool setCurrentThreadPriority(int level) {
  const pid_t tid = currentTid();
  const int oldPolicy = sched_getscheduler(tid);
  if (oldPolicy < 0) return false;
  sched_param param{};
  param.sched_priority = 0;

  int nice = 0;
  if (!niceForPriority(level, nice)) return false;
  errno = 0;
  const int oldNice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (oldNice == -1 && errno != 0) return false;

  // On Linux PRIO_PROCESS with a thread id changes that thread alone.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) return false;
  if (oldPolicy != SCHED_OTHER && sched_setscheduler(tid, SCHED_OTHER, &param) != 0) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), oldNice);  // undo: leave it as it was
    return false;
  }
  t_level = level;
  return true;
}

int currentThreadPriority() { return t_level; }

}  // namespace lumora::sys
