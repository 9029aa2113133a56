// SPDX-License-Identifier: GPL-3.0-or-later
// Operating-system services: clock, sleep, private temporary directory,
// file operations and thread priorities. POSIX lives behind this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The temporary recording files of a session folder.
inline constexpr const char* kTempVideoName = "~vstream.avi";
inline constexpr const char* kTempAudioName = "~astream.wav";

// The folder of this running copy's temporary files.
struct PrivateFolder {
  // Ending in '/'; empty when no usable folder could be made.
  std::string dir;
  // When `dir` is empty: each folder tried and why it is unusable, such as
  // "/var/tmp (Read-only file system)".
  std::string problem;
  // Session folders passed over because a temporary file's name in them is
  // taken by a folder (it could never be written there).
  std::vector<std::string> passedOver;
};

// A temporary directory private to this user and this running copy of the
// program, on disk (not in memory). Base is $TMPDIR when set, else
// /var/tmp (and /var/tmp when $TMPDIR is unusable); inside it a folder of
// the user's own (mode 0700, never followed through a link), and inside
// that one "session-N" folder per running copy, held by a lock for the life
// of the process. The first call decides; later calls return the same.
const PrivateFolder& privateFolder();
// privateFolder().dir.
std::string privateTempDir();

// The same from a list of base folders, tried in order, without caching:
// every call takes a further per-copy folder (locked until the process
// ends), so two calls in one process behave like two running copies.
PrivateFolder privateFolderIn(const std::vector<std::string>& bases);
// privateFolderIn({base}).dir.
std::string privateTempDirUnder(const std::string& base);

// Recordings that copies which did not end normally (killed, crashed) left
// in the other session folders beside `sessionDir` (a folder from
// privateFolder), in folders no running copy holds: each "~vstream.avi" is
// renamed in its folder to "recording-<its time>.avi" and its "~astream.wav"
// to the same name with ".wav" (a sound without a video by its own time),
// so no later copy writes over them. Returns what was moved, one entry per
// folder.
struct RescuedRecording {
  std::string video;  // the new path of the video, or empty
  std::string sound;  // the new path of the sound, or empty
};
std::vector<RescuedRecording> rescueLeftoverRecordings(const std::string& sessionDir);

// What stands in the way of writing a new file at a path chosen by the user
// (the file itself is not touched).
enum class TargetProblem {
  Usable,             // nothing in the way
  IsFolder,           // the path names a folder
  NotRegularFile,     // something that is not a file is there: a device, a pipe, a socket
  FolderMissing,      // its folder does not exist
  FolderNotAFolder,   // a part of its folder is a file
  FolderNotWritable,  // its folder cannot be written (permissions, read-only file system)
  NameTooLong,        // the name, or the whole path, is longer than the file system allows
  Unusable,           // any other reason, in `error`
};
struct TargetCheck {
  TargetProblem problem = TargetProblem::Usable;
  std::string folder;  // the folder the file goes into ("." for a bare name)
  int error = 0;       // errno behind FolderNotWritable and Unusable
};
TargetCheck checkNewFileTarget(const std::string& path);

// Creates `path` as a new, empty file; false (errno set) when anything is
// there already or it cannot be made. Nothing existing is touched.
bool createNewFile(const std::string& path);

bool fileExists(const std::string& path);           // anything but a directory
std::int64_t fileSize(const std::string& path);     // 0 when there is none
// Bytes an unprivileged writer can still put on the file system holding
// `path`; -1 when it cannot be told.
std::int64_t freeBytes(const std::string& path);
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
