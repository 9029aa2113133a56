// SPDX-License-Identifier: GPL-3.0-or-later
// The window keeps a user's take through what goes wrong around it, used as
// a person uses it on its own X server: "Отмена" during a recompressing save
// keeps the recording, an Esc can be undone with "Вернуть", a width of 0 and
// a read-only folder are refused at "Старт" before anything is recorded, and
// so is an MP4 of a compressor MP4 cannot carry; the type chosen in the save
// dialog is the file's.
// ffprobe and ffmpeg read what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "desktop.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// Places in the main window, from its top left corner.
struct Place {
  int x, y;
};
constexpr Place kStart{48, 20};
constexpr Place kRegionTab{150, 20};    // "Область записи"
constexpr Place kFullScreen{124, 120};  // its "Полный экран"
constexpr Place kSizeTab{248, 20};      // "Размер окна"
constexpr Place kWidthEdit{436, 57};    // its "Ширина"
constexpr Place kOptionsTab{352, 20};   // "Настройки записи"
constexpr Place kCompressBox{345, 90};  // its "Сжать видео"
constexpr Place kCancel{34, 503};       // "Отмена" in the status bar
// "Вернуть", at the status bar's right end, from the window's right edge.
constexpr int kRestoreFromRight = 40, kStatusBarY = 503;

// Every file under `root` whose name starts with `prefix` and ends with
// `suffix`.
std::vector<fs::path> filesUnder(const fs::path& root, const std::string& prefix, const std::string& suffix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(it->path());
    }
  }
  return found;
}

class KeepTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    xvfb_ = std::make_unique<PrivateXvfb>("1280x1024x24");
    if (xvfb_->ok()) run("xsetroot -solid '#3366cc'");
  }
  static void TearDownTestSuite() { xvfb_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    temp_ = std::make_unique<TempDir>();
    ASSERT_TRUE(temp_->ok());
    root_ = temp_->path();
    videos_ = root_ / "Videos";
    tmp_ = root_ / "tmp";
    fs::create_directories(videos_);
    fs::create_directories(tmp_);
    const fs::path artifacts = fs::path(binaryDir()) / "artifacts";
    fs::create_directories(artifacts);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(startWindowProgram(root_, (artifacts / ("e2e-keep-" + name + ".log")).string(), program_, main_,
                                   geometry_));
  }

  void TearDown() override {
    program_.reset();
    temp_.reset();
  }

  void click(Place p) { clickAt(geometry_.x + p.x, geometry_.y + p.y); }

  // "Старт", then the path typed into the save dialog and Enter.
  void chooseFile(const fs::path& file) {
    click(kStart);
    const auto dialog = waitForWindow(kSaveDialogName, 10s);
    ASSERT_TRUE(dialog) << "no save dialog";
    focus(*dialog);
    typeText(file.string());
    pressReturnIn(kSaveDialogName);
  }

  // As chooseFile, and the recording runs: the window carries the path.
  void startRecording(const fs::path& file) {
    chooseFile(file);
    // A sanitizer build beside the screen's noise starts slowly.
    ASSERT_TRUE(captionBecomes(main_, file.string(), 30s));
    ASSERT_TRUE(waitUntil([&] { return !filesUnder(tmp_, "~vstream", ".avi").empty(); }, 30s)) << "nothing records";
  }

  // A message box `name` appears; it is closed with Enter.
  ::testing::AssertionResult closeBox(const std::string& name, std::chrono::milliseconds timeout) {
    const auto box = waitForWindow(name, timeout);
    if (!box) return ::testing::AssertionFailure() << "no window " << name << "; " << windowsShown();
    focus(*box);
    pressReturnIn(name);
    if (findWindow(name)) return ::testing::AssertionFailure() << name << " stays after Return; " << windowsShown();
    return ::testing::AssertionSuccess();
  }

  static std::unique_ptr<PrivateXvfb> xvfb_;
  std::unique_ptr<TempDir> temp_;
  fs::path root_, videos_, tmp_;
  std::unique_ptr<Program> program_;
  long main_ = 0;
  Geometry geometry_;
};

std::unique_ptr<PrivateXvfb> KeepTest::xvfb_;

TEST_F(KeepTest, CancelDuringARecompressingSaveKeepsTheRecording) {
  // Noise beside the window, "Сжать видео" and the whole screen: a save
  // long enough to be caught.
  if (!run("command -v ffplay").ok()) GTEST_SKIP() << "no ffplay to put noise on the screen";
  const int left = geometry_.x + geometry_.width + 8;
  ChildProcess noise({"ffplay", "-v", "error", "-an", "-noborder", "-window_title", "noise", "-left",
                      std::to_string(left), "-top", "0", "-f", "lavfi", "-i",
                      "nullsrc=size=" + std::to_string(1280 - left) + "x1024:rate=25,geq=random(1)*255:128:128"});
  ASSERT_TRUE(waitForWindow("^noise$", 10s)) << "no noise on the screen";
  click(kOptionsTab);
  click(kCompressBox);
  click(kRegionTab);
  click(kFullScreen);
  const fs::path file = videos_ / "Clip.avi";
  startRecording(file);
  std::this_thread::sleep_for(10s);  // the recording itself: its save outlasts a slow window's first clicks
  pressKeys("shift+Escape");
  // The save has begun once the session's own file is in the folder.
  ASSERT_TRUE(waitUntil([&] { return !filesIn(videos_).empty(); }, 30s)) << "the save did not begin";
  // "Отмена" is enabled once the window hears of the save, a moment later
  // on a loaded machine: until it takes the click, a click does nothing.
  const auto ended = [] { return findWindow("^Notice$") || findWindow("^Information$"); };
  for (int i = 0; i < 10 && !ended(); ++i) {
    click(kCancel);
    waitUntil(ended, 3s);
  }
  ASSERT_FALSE(findWindow("^Information$")) << "the save had ended before Отмена: nothing was tested";
  // The recording is kept and the user told where; nothing stays in the
  // chosen folder.
  ASSERT_TRUE(closeBox("^Notice$", 30s)) << "no word of the kept recording";
  EXPECT_EQ(filesIn(videos_), std::vector<std::string>{});
  EXPECT_FALSE(findWindow("^Information$"));
  const auto kept = filesUnder(tmp_, "recording-", ".avi");
  ASSERT_EQ(kept.size(), 1u);
  const VideoFacts v = probeVideo(kept[0].string());
  EXPECT_EQ(v.codec, "msvideo1");
  EXPECT_EQ(v.width, 1280);
  EXPECT_EQ(v.height, 1024);
  EXPECT_GE(v.frames, 20);
  std::string errors;
  EXPECT_EQ(static_cast<long>(decodeRgb(kept[0].string(), v.width, v.height, false, &errors).size()), v.frames);
  EXPECT_EQ(errors, "");
}

TEST_F(KeepTest, AfterEscTheTakeComesBackWithVernut) {
  const fs::path file = videos_ / "Clip.avi";
  startRecording(file);
  std::this_thread::sleep_for(2s);  // the recording itself
  pressKeys("Escape");
  ASSERT_TRUE(waitUntil([&] { return filesUnder(tmp_, "~vstream", ".avi").empty(); }, 10s));
  EXPECT_EQ(filesIn(videos_), std::vector<std::string>{});
  // "Вернуть" shows once the session has ended; until then the click lands
  // on the empty progress bar.
  ASSERT_TRUE(waitUntil(
      [&] {
        clickAt(geometry_.x + geometry_.width - kRestoreFromRight, geometry_.y + kStatusBarY);
        return findWindow("^Information$").has_value();
      },
      30s))
      << "no success message after Вернуть";
  ASSERT_TRUE(closeBox("^Information$", 5s));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(file); }, 10s)) << "no file under the chosen name";
  EXPECT_EQ(filesIn(videos_), std::vector<std::string>{"Clip.avi"});
  const VideoFacts v = probeVideo(file.string());
  EXPECT_EQ(v.codec, "msvideo1");
  EXPECT_EQ(v.width, 640);
  EXPECT_EQ(v.height, 480);
  EXPECT_GE(v.frames, 12);
  std::string errors;
  EXPECT_EQ(static_cast<long>(decodeRgb(file.string(), v.width, v.height, false, &errors).size()), v.frames);
  EXPECT_EQ(errors, "");
  // Nothing of the take stays in the private folder.
  EXPECT_TRUE(filesUnder(tmp_, "", ".avi").empty());
  EXPECT_TRUE(filesUnder(tmp_, "", ".wav").empty());
}

TEST_F(KeepTest, AWidthOfZeroIsRefusedAtStart) {
  click(kSizeTab);
  clickAt(geometry_.x + kWidthEdit.x, geometry_.y + kWidthEdit.y);
  pressKeys("End BackSpace BackSpace BackSpace BackSpace");
  typeText("0");
  click(kStart);
  ASSERT_TRUE(waitForWindow("^Notice$", 10s)) << "no word of the width";
  EXPECT_FALSE(findWindow(kSaveDialogName)) << "the save dialog came first";
  ASSERT_TRUE(closeBox("^Notice$", 5s));
  EXPECT_FALSE(findWindow(kSaveDialogName));
  EXPECT_TRUE(filesUnder(tmp_, "~vstream", ".avi").empty());
  EXPECT_EQ(filesIn(videos_), std::vector<std::string>{});
}

TEST_F(KeepTest, AReadOnlyFolderIsRefusedBeforeRecording) {
  const fs::path readOnly = root_ / "ReadOnly";
  fs::create_directories(readOnly);
  if (run("mount -t tmpfs -o ro tmpfs " + quote(readOnly.string()) + " 2>&1 && echo mounted").out != "mounted\n") {
    GTEST_SKIP() << "cannot mount a read-only file system here";
  }
  struct Unmount {
    fs::path dir;
    ~Unmount() { run("umount -l " + quote(dir.string())); }
  } unmount{readOnly};
  chooseFile(readOnly / "Clip.avi");
  ASSERT_TRUE(waitForWindow("^Notice$", 10s)) << "no word of the folder";
  // Nothing was recorded, before or after the word.
  EXPECT_TRUE(filesUnder(tmp_, "~vstream", ".avi").empty());
  ASSERT_TRUE(closeBox("^Notice$", 5s));
  EXPECT_TRUE(filesUnder(tmp_, "~vstream", ".avi").empty());
  EXPECT_EQ(filesIn(readOnly), std::vector<std::string>{});
  EXPECT_NE(run("xdotool getwindowname " + std::to_string(main_)).out, (readOnly / "Clip.avi").string() + "\n");
}

// The file types beside AVI in the save dialog: a name without an
// extension takes the type chosen in the list, and the file is of that
// type; an MP4 of the default compressor (Microsoft Video 1) is refused
// before anything is recorded.
TEST_F(KeepTest, TheTypeChosenInTheSaveDialogIsTheFilesType) {
  click(kStart);
  const auto dialog = waitForWindow(kSaveDialogName, 10s);
  ASSERT_TRUE(dialog) << "no save dialog";
  focus(*dialog);
  // The type first, while no list of name completions is up to take the
  // keys (on a loaded machine it may still be up when the name is typed):
  // from the name to the list of types (AVI, MP4, Matroska), and back.
  pressKeys("Tab Down Down shift+Tab");
  typeText((videos_ / "Clip").string());
  pressReturnIn(kSaveDialogName);
  const fs::path file = videos_ / "Clip.mkv";
  ASSERT_TRUE(captionBecomes(main_, file.string(), 30s));
  // Some frames in, the recording is kept.
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto temp = filesUnder(tmp_, "~vstream", ".avi");
        std::error_code ec;
        return !temp.empty() && fs::file_size(temp[0], ec) > 300000;
      },
      20s))
      << "nothing records";
  pressKeys("shift+Escape");
  ASSERT_TRUE(closeBox("^Information$", 30s)) << "no success message";
  ASSERT_TRUE(waitUntil([&] { return fs::exists(file); }, 10s)) << "no file under the chosen name";
  EXPECT_EQ(filesIn(videos_), std::vector<std::string>{"Clip.mkv"});
  EXPECT_EQ(run("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " + quote(file.string())).out,
            "matroska,webm\n");
  const VideoFacts v = probeVideo(file.string());
  EXPECT_EQ(v.codec, "msvideo1");
  EXPECT_GE(v.frames, 2);
  std::string errors;
  EXPECT_EQ(static_cast<long>(decodeRgb(file.string(), v.width, v.height, false, &errors).size()), v.frames);
  EXPECT_EQ(errors, "");
}

TEST_F(KeepTest, AnMp4OfMicrosoftVideo1IsRefusedBeforeRecording) {
  chooseFile(videos_ / "Clip.mp4");
  ASSERT_TRUE(waitForWindow("^Notice$", 10s)) << "no word of the compressor";
  EXPECT_TRUE(filesUnder(tmp_, "~vstream", ".avi").empty());
  ASSERT_TRUE(closeBox("^Notice$", 5s));
  EXPECT_TRUE(filesUnder(tmp_, "~vstream", ".avi").empty());
  EXPECT_EQ(filesIn(videos_), std::vector<std::string>{});
  EXPECT_NE(run("xdotool getwindowname " + std::to_string(main_)).out, (videos_ / "Clip.mp4").string() + "\n");
}

}  // namespace
}  // namespace lumora::testing
