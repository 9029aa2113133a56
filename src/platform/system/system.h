// Operating-system services: clock, sleep, private temporary directory,
// file operations and thread priorities. POSIX lives behind this header.
#pragma once

#include <cstdint>
#include <string>

namespace lumora::sys {

// A monotonic millisecond clock that wraps like a 32-bit counter.
std::uint32_t monotonicMs();
void sleepMs(std::uint32_t ms);
// Sleeps until monotonicMs() reaches the deadline (at once when it has).
// Sleeps measured from one deadline do not add up their overshoots.
void sleepUntilMs(std::uint32_t deadlineMs);

// The clock the engine uses; tests replace it with a scripted one.
class IClock {
public:
  virtual ~IClock() = default;
  virtual std::uint32_t nowMs() = 0;
  virtual void sleepMs(std::uint32_t ms) = 0;
  virtual void sleepUntilMs(std::uint32_t deadlineMs) {
    const auto ahead = static_cast<std::int32_t>(deadlineMs - nowMs());
    if (ahead > 0) sleepMs(static_cast<std::uint32_t>(ahead));
  }
};

class SystemClock final : public IClock {
public:
  std::uint32_t nowMs() override { return monotonicMs(); }
  void sleepMs(std::uint32_t ms) override { lumora::sys::sleepMs(ms); }
  void sleepUntilMs(std::uint32_t deadlineMs) override { lumora::sys::sleepUntilMs(deadlineMs); }
};

// A temporary directory private to this user and this running copy of the
// program, on disk (not in memory), ending in '/'. Base is $TMPDIR when set,
// else /var/tmp; inside it a folder of the user's own (mode 0700, never
// followed through a link), and inside that one folder per running copy,
// held by a lock for the life of the process. Empty when none can be made.
// The first call decides; later calls return the same folder.
std::string privateTempDir();

// The same under a given base folder, without caching: every call takes a
// further per-copy folder (locked until the process ends), so two calls in
// one process behave like two running copies. Empty when none can be made.
std::string privateTempDirUnder(const std::string& base);

bool fileExists(const std::string& path);           // anything but a directory
bool deleteFile(const std::string& path);           // true when it is gone
bool renameFile(const std::string& from, const std::string& to);  // replaces `to`
std::string errnoText(int err);

// Thread priority of the calling thread, in the Windows levels the engine
// speaks: -15 idle, -2 lowest, -1 below normal, 0 normal, 1 above normal,
// 2 highest, 15 time critical. A refused change leaves the priority as it
// was and returns false; so does any other level.
//
// Linux mapping, per thread, all in the normal class: nice 19 (idle), 10,
// 5, 0, -5, -10 and -20 (time critical). Idle is not SCHED_IDLE: a thread
// of that class gets no time at all while any other thread is busy, and a
// recording would stop on a loaded desktop. Time critical is not real-time
// either: a busy real-time recording thread could starve the desktop.
bool setCurrentThreadPriority(int level);
// The level last set on the calling thread (0 when never set).
int currentThreadPriority();

// The nice value a level maps to; false for unknown levels.
bool niceForPriority(int level, int& nice);

}  // namespace lumora::sys
