// SPDX-License-Identifier: GPL-3.0-or-later
// Clock, private temporary directory, file operations, thread priorities.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/system/system.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace lumora::sys;

namespace {

// A fresh folder for one test, removed afterwards.
using TempBase = lumora::testing::TempDir;

// Has to match the name the code under test builds, which carries the effective user id; the
// expected paths below start from it.
std::string userDirName() { return "lumora-video-" + std::to_string(geteuid()); }

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 040700
// becomes 0700. A path that cannot be looked at gives 0, which matches none of the modes expected
// here.
mode_t modeOf(const std::string& p) {
  struct stat st{};
  if (lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// lstat looks at a link itself, so a link named without a closing slash is no folder even when it
// leads to one.
bool isRealDir(const std::string& p) {
  struct stat st{};
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The stream is a temporary: it is flushed and closed when the statement ends, so the text can be
// read back at once. What the file held before is lost.
void writeFile(const std::string& p, const std::string& text) { std::ofstream(p) << text; }

// A missing file reads as "", the same as an empty one.
std::string readFile(const std::string& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `body` in a child process; true when it exits with 0.
template <typename F>
bool inChild(F body) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and the stdio buffers copied from the parent, so the test
  // program's output is not written twice. A failed EXPECT inside `body` would not reach the
  // parent; the returned bool is what counts.
  if (pid == 0) _exit(body() ? 0 : 1);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by a signal counts as failed too. Once waitpid returns, the child is gone and
  // the locks it alone held are free.
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

pid_t tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }
// On Linux each thread has its own nice value, and PRIO_PROCESS with a thread id reads that of the
// one thread.
int niceOfThisThread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid())); }

}  // namespace

TEST(Clock, MonotonicMillisecondsAdvanceAcrossASleep) {
  const std::uint32_t t0 = monotonicMs();
  sleepMs(20);
  const std::uint32_t t1 = monotonicMs();
  // With t0 = 0xFFFFFFF0 and t1 = 0x10 the difference is 0x20, so 32 ms.
  EXPECT_GE(static_cast<std::uint32_t>(t1 - t0), 20u);  // unsigned difference survives a wrap
  SystemClock clock;
  const std::uint32_t t2 = clock.nowMs();
  EXPECT_GE(static_cast<std::uint32_t>(t2 - t1), 0u);
  // A clock that stepped back by 1 ms would give 0xFFFFFFFF; the upper half of the range stands
  // for "earlier".
  EXPECT_LT(static_cast<std::uint32_t>(t2 - t1), 0x80000000u);
}

TEST(PrivateTempDir, PrivateFolderPerRunningCopy) {
  TempBase base;
  ASSERT_FALSE(base.path().empty());
  const std::string user = base.path() + "/" + userDirName();

  // The base is given with a closing slash here and without one further down; both have to give
  // paths with single slashes.
  const std::string a = privateTempDirUnder(base.path() + "/");
  ASSERT_EQ(a, user + "/session-0/");
  EXPECT_EQ(modeOf(user), 0700u);
  EXPECT_EQ(modeOf(a.substr(0, a.size() - 1)), 0700u);

  // A second running copy (another lock holder) gets a folder of its own.
  const std::string b = privateTempDirUnder(base.path());
  // The first folder is still held by this very process, so a second call counts as another copy
  // even without a second process.
  EXPECT_EQ(b, user + "/session-1/");

  // A copy that ended leaves its folder free for the next one.
  const std::string base2 = base.path() + "/other";
  ASSERT_EQ(mkdir(base2.c_str(), 0755), 0);
  // A base of its own, where nothing is held yet. The child takes session-0 and lets go of it by
  // exiting, so the parent gets the same folder next and keeps it while the last child asks.
  EXPECT_TRUE(inChild([&] { return privateTempDirUnder(base2) == base2 + "/" + userDirName() + "/session-0/"; }));
  EXPECT_EQ(privateTempDirUnder(base2), base2 + "/" + userDirName() + "/session-0/");
  // ... while one still running keeps it.
  EXPECT_TRUE(inChild([&] { return privateTempDirUnder(base2) == base2 + "/" + userDirName() + "/session-1/"; }));
}

TEST(PrivateTempDir, NeverFollowsALink) {
  TempBase base, elsewhere;
  ASSERT_FALSE(base.path().empty());
  const std::string user = base.path() + "/" + userDirName();
  // The link stands exactly where the user's folder would be made.
  ASSERT_EQ(symlink(elsewhere.path().c_str(), user.c_str()), 0);

  const std::string dir = privateTempDirUnder(base.path());
  ASSERT_FALSE(dir.empty());
  // rfind with position 0 asks whether the text starts with the prefix.
  EXPECT_EQ(dir.rfind(user + "-", 0), 0u) << dir;  // a fresh folder beside the link
  EXPECT_TRUE(isRealDir(dir));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));     // nothing went through the link
}

TEST(PrivateTempDir, SessionLinkIsSkippedAndWideModeNarrowed) {
  TempBase base, elsewhere;
  const std::string user = base.path() + "/" + userDirName();
  ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask and chmod's is not, so this makes sure the folder is really
  // too wide.
  ASSERT_EQ(chmod(user.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (user + "/session-0").c_str()), 0);

  // The link takes up the name session-0, so the search goes on to the next number instead of
  // leaving the user's folder.
  EXPECT_EQ(privateTempDirUnder(base.path()), user + "/session-1/");
  EXPECT_EQ(modeOf(user), 0700u);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(PrivateTempDir, FolderOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  TempBase base;
  const std::string user = base.path() + "/" + userDirName();
  ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
  ASSERT_EQ(chown(user.c_str(), 65534, 65534), 0);
  const std::string dir = privateTempDirUnder(base.path());
  ASSERT_FALSE(dir.empty());
  // Just the place is checked here: not inside the foreign folder. The name chosen instead is
  // checked in a later test.
  EXPECT_NE(dir.rfind(user + "/", 0), 0u) << dir;
}

TEST(PrivateTempDir, ComesFromTmpdir) {
  TempBase base;
  // Has to be set before the first privateTempDir() of the process, because the answer is kept
  // from then on. The call after unsetenv shows it: the variable is gone, the folder stays the
  // same.
  setenv("TMPDIR", base.path().c_str(), 1);
  const std::string dir = privateTempDir();
  unsetenv("TMPDIR");
  EXPECT_EQ(dir, base.path() + "/" + userDirName() + "/session-0/");
  EXPECT_EQ(privateTempDir(), dir);  // decided once
  // An empty base gives no folder, rather than one directly under "/".
  EXPECT_TRUE(privateTempDirUnder("").empty());
}

TEST(PrivateTempDir, AForeignUserFolderStillLeadsToTheSameFolderEveryRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  TempBase base;
  const std::string user = base.path() + "/" + userDirName();
  ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
  ASSERT_EQ(chown(user.c_str(), 65534, 65534), 0);
  // A run that was killed while recording...
  EXPECT_TRUE(inChild([&] {
    const std::string dir = privateTempDirUnder(base.path());
    // The name beside the foreign folder is a fixed "-1", not a random one; otherwise the next run
    // could not find what this one left.
    if (dir != user + "-1/session-0/") return false;
    writeFile(dir + kTempVideoName, "frames");
    return true;
  }));
  // ... is found by the next one.
  const std::string dir = privateTempDirUnder(base.path());
  EXPECT_EQ(dir, user + "-1/session-0/");
  // Taking over a free session folder leaves the files in it alone.
  EXPECT_EQ(readFile(dir + kTempVideoName), "frames");
}

TEST(PrivateTempDir, NoUsableFolderSaysWhichAndNeverFallsBackToTheRoot) {
  TempBase base;
  const std::string missing = base.path() + "/missing";
  const std::string file = base.path() + "/file";
  writeFile(file, "x");

  PrivateFolder f = privateFolderIn({missing});
  EXPECT_EQ(f.dir, "");
  EXPECT_EQ(f.problem, missing + " (No such file or directory)");

  // Each refused folder is named with its reason, in the order they were tried, joined by " and ".
  f = privateFolderIn({missing, file});
  EXPECT_EQ(f.dir, "");
  EXPECT_EQ(f.problem, missing + " (No such file or directory) and " + file + " (Not a directory)");

  // The first usable one is taken.
  f = privateFolderIn({missing, base.path()});
  EXPECT_EQ(f.dir, base.path() + "/" + userDirName() + "/session-0/");
  // Once a folder is found, the failure of an earlier one is no longer reported.
  EXPECT_EQ(f.problem, "");

  // A folder this user cannot write, as a user who is not root.
  const std::string locked = base.path() + "/locked";
  // The child may run as another user and has to get through this folder; if it could not, the
  // refusal would come from here and not from `locked`.
  ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);  // the folder itself is what refuses
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  EXPECT_TRUE(inChild([&] {
    // The group goes first: after setuid the process no longer has the right to change it. It
    // happens in a child because it cannot be undone.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
    const PrivateFolder g = privateFolderIn({locked});
    return g.dir.empty() && g.problem == locked + " (Permission denied)";
  }));
}

TEST(PrivateTempDir, AFolderNamedLikeTheTemporaryFileMakesItTakeTheNextSessionFolder) {
  TempBase base;
  const std::string user = base.path() + "/" + userDirName();
  for (const char* name : {kTempVideoName, kTempAudioName}) {
    SCOPED_TRACE(name);
    // Each name starts afresh. If the video-named folder of the first round stayed, it would still
    // block session-0 in the second, and a missed check of the audio name would go unseen.
    fs::remove_all(user);
    // The folder inside makes the blocking one non-empty, so a plain rmdir could not clear it
    // away.
    fs::create_directories(user + "/session-0/" + name + "/inside");
    const PrivateFolder f = privateFolderIn({base.path()});
    EXPECT_EQ(f.dir, user + "/session-1/");
    EXPECT_EQ(f.passedOver, std::vector<std::string>{user + "/session-0/"});
    EXPECT_TRUE(isRealDir(user + "/session-0/" + name + "/inside"));  // nothing of it removed
  }
}

TEST(LeftoverRecordings, EveryFolderNoRunningCopyHoldsIsLookedAt) {
  TempBase base;
  const std::string user = base.path() + "/" + userDirName();
  const std::string own = privateTempDirUnder(base.path());
  ASSERT_EQ(own, user + "/session-0/");

  // A running copy holds session-1 and records into it.
  int toChild[2], toParent[2];
  // Two pipes set the order: the child reports once it has its folder and its file, then stays
  // alive, still holding the folder, until the parent writes to it.
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t running = fork();
  if (running == 0) {
    const std::string dir = privateTempDirUnder(base.path());
    writeFile(dir + kTempVideoName, "running");
    // The child's choice travels as one byte, since an assertion failing in the child would not
    // count in the parent.
    char c = dir == user + "/session-1/" ? 'y' : 'n';
    if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(1);
    _exit(0);
  }
  char answer = 0;
  // Waiting here puts the child's choice before the folders made below, and "running" is already
  // written when the first search starts.
  ASSERT_EQ(read(toParent[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  // Copies that were killed left session-2 (with its sound) and session-4.
  fs::create_directories(user + "/session-2");
  // There is no session-3: a search that stopped at the first missing number would not get to this
  // one.
  fs::create_directories(user + "/session-4");
  writeFile(user + "/session-2/" + kTempVideoName, "two");
  writeFile(user + "/session-2/" + kTempAudioName, "sound");
  writeFile(user + "/session-4/" + kTempVideoName, "four");
  writeFile(own + kTempVideoName, "ours");  // our own: the camera's to keep
  fs::create_directories(user + "/session-5/" + kTempVideoName);  // not a recording

  // A copy killed before its first frame left only its sound.
  fs::create_directories(user + "/session-6");
  writeFile(user + "/session-6/" + kTempAudioName, "six");

  // Found in the order of the folder numbers: 2, 4 and 6. Passed over are 0 (our own), 1 (held by
  // the child) and 5 (a folder under the video's name).
  std::vector<RescuedRecording> kept = rescueLeftoverRecordings(own);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].video.rfind(user + "/session-2/recording-", 0), 0u) << kept[0].video;
  EXPECT_EQ(kept[1].video.rfind(user + "/session-4/recording-", 0), 0u) << kept[1].video;
  EXPECT_EQ(readFile(kept[0].video), "two");
  // The sound takes the name of its video with the last four characters, ".avi", replaced by
  // ".wav", so the two stay recognisable as a pair.
  EXPECT_EQ(kept[0].sound, kept[0].video.substr(0, kept[0].video.size() - 4) + ".wav");
  EXPECT_EQ(readFile(kept[0].sound), "sound");
  EXPECT_EQ(readFile(kept[1].video), "four");
  EXPECT_EQ(kept[1].sound, "");
  // Without a video the entry still counts: `video` is empty and the sound is kept under a name of
  // its own.
  EXPECT_EQ(kept[2].video, "");
  EXPECT_EQ(kept[2].sound.rfind(user + "/session-6/recording-", 0), 0u) << kept[2].sound;
  EXPECT_EQ(readFile(kept[2].sound), "six");
  // Recordings are moved, not copied. A temporary name left behind would be found again by the
  // next search.
  EXPECT_FALSE(fileExists(user + "/session-6/" + kTempAudioName));
  EXPECT_FALSE(fileExists(user + "/session-2/" + kTempVideoName));
  EXPECT_FALSE(fileExists(user + "/session-2/" + kTempAudioName));
  EXPECT_EQ(readFile(user + "/session-1/" + kTempVideoName), "running");
  EXPECT_EQ(readFile(own + kTempVideoName), "ours");

  // Once the running copy has ended, its recording is found too; one left
  // in the same second keeps a name of its own.
  char go = 'x';
  ASSERT_EQ(write(toChild[1], &go, 1), 1);
  int st = 0;
  // The child's lock goes when it exits, so the search must not start before this returns.
  waitpid(running, &st, 0);
  writeFile(user + "/session-2/" + kTempVideoName, "two again");
  const auto sameTime = fs::last_write_time(kept[0].video);
  // Gives the new leftover the modification time of the recording rescued from this folder before,
  // so that both ask for the same name.
  fs::last_write_time(user + "/session-2/" + kTempVideoName, sameTime);
  // `kept` now starts with session-1, free since the child ended, followed by session-2.
  kept = rescueLeftoverRecordings(own);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(readFile(kept[0].video), "running");
  EXPECT_EQ(readFile(kept[1].video), "two again");
  // The name was taken, so a number is added before the ending; the earlier recording is not
  // replaced.
  EXPECT_EQ(kept[1].video.substr(kept[1].video.size() - 6), "-2.avi") << kept[1].video;
  // The rescued files lie in the same session folders, yet are not taken for leftovers again.
  EXPECT_TRUE(rescueLeftoverRecordings(own).empty());
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST(Target, WhatStandsInTheWayOfANewFileIsFoundBeforeRecording) {
  TempBase base;
  const std::string b = base.path();
  writeFile(b + "/old.avi", "old");
  writeFile(b + "/notes.txt", "x");
  ASSERT_EQ(mkdir((b + "/Videos").c_str(), 0755), 0);
  // A pipe without a reader: a plain open for writing would wait here and hang the test.
  ASSERT_EQ(mkfifo((b + "/fifo.avi").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/null", (b + "/null.avi").c_str()), 0);
  ASSERT_EQ(symlink((b + "/nowhere").c_str(), (b + "/dangling.avi").c_str()), 0);
  ASSERT_EQ(symlink((b + "/old.avi").c_str(), (b + "/link.avi").c_str()), 0);
  // 300 characters are more than the 255 bytes that common Linux file systems allow for one name.
  const std::string longName(300, 'n');

  // `folder` is the path up to its last slash, as it was written: "Videos/" and "Videos/.." both
  // give b + "/Videos", and a bare name gives ".". A problem of the folder itself is reported with
  // that same text.
  struct Case { std::string path; TargetProblem problem; std::string folder; };
  const Case cases[] = {
      {b + "/new.avi", TargetProblem::Usable, b},
      {b + "/old.avi", TargetProblem::Usable, b},  // replaced once a recording is complete
      {b + "/dangling.avi", TargetProblem::Usable, b},
      {b + "/link.avi", TargetProblem::Usable, b},
      {b + "/Videos", TargetProblem::IsFolder, b},
      {b + "/Videos/", TargetProblem::IsFolder, b + "/Videos"},
      {b + "/Videos/..", TargetProblem::IsFolder, b + "/Videos"},
      {b + "/fifo.avi", TargetProblem::NotRegularFile, b},
      {"/dev/null", TargetProblem::NotRegularFile, "/dev"},
      {b + "/null.avi", TargetProblem::NotRegularFile, b},
      {b + "/missing/a.avi", TargetProblem::FolderMissing, b + "/missing"},
      {b + "/notes.txt/a.avi", TargetProblem::FolderNotAFolder, b + "/notes.txt"},
      {b + "/" + longName + ".avi", TargetProblem::NameTooLong, b},
      {b + "/" + longName + "/a.avi", TargetProblem::NameTooLong, b + "/" + longName},
      {"relative-new.avi", TargetProblem::Usable, "."},
  };
  for (const Case& c : cases) {
    const TargetCheck check = checkNewFileTarget(c.path);
    EXPECT_EQ(check.problem, c.problem) << c.path;
    EXPECT_EQ(check.folder, c.folder) << c.path;
  }
  // Nothing was made or changed by looking.
  EXPECT_EQ(readFile(b + "/old.avi"), "old");
  EXPECT_FALSE(fs::exists(b + "/new.avi"));

  // A folder of someone else, for a user who is not root (root may write
  // anywhere).
  ASSERT_EQ(chmod(b.c_str(), 0755), 0);
  // The same path asked by the user who made the folder, to show that the refusal in the child
  // comes from the change of user.
  EXPECT_EQ(checkNewFileTarget(b + "/Videos/a.avi").problem, TargetProblem::Usable);
  EXPECT_TRUE(inChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
    const TargetCheck check = checkNewFileTarget(b + "/Videos/a.avi");
    return check.problem == TargetProblem::FolderNotWritable && check.error == EACCES;
  }));
}

TEST(Files, CreateNewFileNeverTouchesWhatIsThere) {
  TempBase base;
  const std::string f = base.path() + "/a.avi";
  EXPECT_TRUE(createNewFile(f));
  EXPECT_TRUE(fileExists(f));
  writeFile(f, "kept");
  EXPECT_FALSE(createNewFile(f));
  // errno is read before another call can change it; callers tell "already there" from other
  // failures by it.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readFile(f), "kept");
  // A link to a name that does not exist: a plain creating open would follow it and make the file
  // at the other end, so both the refusal and the missing target are checked.
  ASSERT_EQ(symlink((base.path() + "/elsewhere").c_str(), (base.path() + "/link").c_str()), 0);
  EXPECT_FALSE(createNewFile(base.path() + "/link"));
  EXPECT_FALSE(fs::exists(base.path() + "/elsewhere"));
  EXPECT_FALSE(createNewFile(base.path() + "/missing/a.avi"));
  EXPECT_EQ(errno, ENOENT);
}

TEST(Files, ExistsDeleteRename) {
  TempBase base;
  const std::string f = base.path() + "/a.avi", g = base.path() + "/b.avi";
  EXPECT_FALSE(fileExists(f));
  // The result says that no file is left under the name, not that one was removed.
  EXPECT_TRUE(deleteFile(f));  // already gone
  writeFile(f, "first");
  EXPECT_TRUE(fileExists(f));
  EXPECT_FALSE(fileExists(base.path()));  // a folder is not a file
  ASSERT_EQ(symlink("/nonexistent/target", (base.path() + "/dangling").c_str()), 0);
  // The link itself counts, although its target is missing; fs::exists would say no.
  EXPECT_TRUE(fileExists(base.path() + "/dangling"));

  // Longer than what replaces it, so a target written over without being cut would show the rest
  // of the old text.
  writeFile(g, "second, longer");
  EXPECT_TRUE(renameFile(f, g));  // replaces the target
  EXPECT_FALSE(fileExists(f));
  EXPECT_EQ(readFile(g), "first");
  // The source has just moved away. The failed rename leaves the target as it is, and it can still
  // be deleted below.
  EXPECT_FALSE(renameFile(f, g));
  EXPECT_EQ(errno, ENOENT);

  EXPECT_TRUE(deleteFile(g));
  EXPECT_FALSE(fileExists(g));
  const std::string sub = base.path() + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  // A folder is refused, so the result is false while something still stands under the name.
  EXPECT_FALSE(deleteFile(sub));
  EXPECT_NE(errnoText(ENOENT).find("No such file"), std::string::npos);
}

TEST(Files, RenameAcrossFileSystemsCopies) {
  TempBase base;
  struct stat a{}, b{};
  // Different device numbers mean that rename() fails with EXDEV, which is the case this test is
  // for. On one file system it would succeed directly and prove nothing.
  if (stat("/dev/shm", &a) != 0 || stat(base.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  std::string src = "/dev/shm/lumora-systest-XXXXXX";
  // mkstemp writes the chosen name over the X's, hence the mutable string.
  const int fd = mkstemp(src.data());
  ASSERT_GE(fd, 0);
  const std::string content(3 << 20, 'x');  // more than one copy buffer
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  // mkstemp makes the file with 0600; another mode shows later that the permissions were carried
  // over with the content.
  fchmod(fd, 0640);
  close(fd);
  const std::string dst = base.path() + "/moved.avi";
  writeFile(dst, "old");
  ASSERT_TRUE(renameFile(src, dst));
  EXPECT_FALSE(fileExists(src));
  EXPECT_EQ(readFile(dst), content);
  EXPECT_EQ(modeOf(dst), 0640u);
  int entries = 0;
  // The source lay on the other file system, so the moved file is the one entry expected here.
  for (auto& e : fs::directory_iterator(base.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);  // no leftover part file
}

TEST(ThreadPriority, LevelsMapToNiceValues) {
  // A thread of its own, because a lowered priority cannot be raised again without the right to do
  // so and would stay with the tests that follow. A failed ASSERT in here leaves just the lambda.
  std::thread([] {
    // A new thread takes over the nice value of the one that started it, so this expects the test
    // program itself to run at 0.
    EXPECT_EQ(currentThreadPriority(), 0);
    ASSERT_TRUE(setCurrentThreadPriority(-2));
    EXPECT_EQ(niceOfThisThread(), 10);
    EXPECT_EQ(currentThreadPriority(), -2);
    ASSERT_TRUE(setCurrentThreadPriority(-1));
    EXPECT_EQ(niceOfThisThread(), 5);
    ASSERT_TRUE(setCurrentThreadPriority(-15));
    // The lowest level stays in the normal scheduling class and uses its weakest nice value, not a
    // separate idle class.
    EXPECT_EQ(sched_getscheduler(tid()), SCHED_OTHER);
    EXPECT_EQ(niceOfThisThread(), 19);
    EXPECT_EQ(currentThreadPriority(), -15);
    // Unknown levels change nothing.
    for (int level : {7, 3, -3, 16, -100}) EXPECT_FALSE(setCurrentThreadPriority(level)) << level;
    EXPECT_EQ(currentThreadPriority(), -15);
    EXPECT_EQ(niceOfThisThread(), 19);
    if (geteuid() == 0) {
      // The highest level is nice -20 in the normal class, not a real-time one; going below 0
      // needs a right that root has.
      ASSERT_TRUE(setCurrentThreadPriority(15));
      EXPECT_EQ(sched_getscheduler(tid()), SCHED_OTHER);
      EXPECT_EQ(niceOfThisThread(), -20);
      ASSERT_TRUE(setCurrentThreadPriority(0));
      EXPECT_EQ(niceOfThisThread(), 0);
    }
  }).join();
  // Other threads keep their own priority.
  EXPECT_EQ(currentThreadPriority(), 0);
  // 0 stands for the calling thread, here the one that started the other.
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

TEST(ThreadPriority, RefusedRaiseLeavesItAsItWas) {
  // In a child without the right to raise priorities.
  EXPECT_TRUE(inChild([] {
    rlimit none{0, 0};
    // On Linux the best nice value allowed is 20 minus this limit, so 0 allows no raise. The hard
    // limit is lowered too and cannot be lifted again once root is given up.
    if (setrlimit(RLIMIT_NICE, &none) != 0) return false;
    // Root may raise priorities whatever the limit says, so it has to go as well.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
    if (!setCurrentThreadPriority(-2) || niceOfThisThread() != 10) return false;
    if (setCurrentThreadPriority(1)) return false;  // nice -5: refused
    // Both views have to agree after a refusal: the nice value the system reports and the level
    // worked out for the thread.
    if (niceOfThisThread() != 10 || currentThreadPriority() != -2) return false;
    if (setCurrentThreadPriority(0)) return false;  // back to 0 is a raise too
    // Going down needs no right, so it works even after the two refusals.
    if (!setCurrentThreadPriority(-15) || niceOfThisThread() != 19) return false;
    if (setCurrentThreadPriority(-2)) return false;  // back up from idle is refused here
    return niceOfThisThread() == 19 && currentThreadPriority() == -15;
  }));
}
