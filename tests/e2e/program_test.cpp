// SPDX-License-Identifier: GPL-3.0-or-later
// The built program on its own X server, used as a person uses it: press
// "Старт", type the file's path into the save dialog, record for about two
// seconds, end with Shift+Esc (keep) or Esc (discard); the options dialog
// changes the capture interval and the frame rate. ffprobe and ffmpeg read
// what it wrote. Pictures of both windows go to <build>/artifacts.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "desktop.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The desktop's background: what the recorded region shows outside the
// program's own window.
constexpr int kBackgroundRed = 0x33, kBackgroundGreen = 0x66, kBackgroundBlue = 0xCC;
// Places in the main window: the tab "Размер окна" and its box "Включить
// предпросмотр".
constexpr int kSizeTabX = 248, kTabY = 20;
constexpr int kPreviewBoxX = 118, kPreviewBoxY = 123;

// The first file named `name` under `root`, if there is one.
std::optional<fs::path> pathOfFileNamed(const fs::path& root, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (it->path().filename() == name) return it->path();
  }
  return std::nullopt;
}

bool anyFileNamed(const fs::path& root, const std::string& name) { return pathOfFileNamed(root, name).has_value(); }

// The video frames with pictures (chunks "##dc" or "##db" of some bytes)
// an AVI being written holds so far: its chunks are walked as far as they
// are complete, into the lists that hold frames.
int framesWrittenIn(const fs::path& file) {
  std::error_code ec;
  const auto end = static_cast<std::streamoff>(fs::file_size(file, ec));
  std::ifstream in(file, std::ios::binary);
  char riff[12];
  if (ec || !in.read(riff, sizeof riff) || std::string(riff, 4) != "RIFF") return 0;
  int frames = 0;
  char head[8];
  while (in.read(head, sizeof head)) {
    const std::string id(head, 4);
    std::uint32_t size = 0;
    for (int i = 7; i >= 4; --i) size = (size << 8) | static_cast<unsigned char>(head[i]);
    const std::streamoff next = static_cast<std::streamoff>(in.tellg()) + size + (size & 1);
    if (id == "LIST") {
      char type[4];
      if (!in.read(type, sizeof type)) break;
      if (std::string(type, 4) == "movi" || std::string(type, 4) == "rec ") continue;  // the frames lie inside
    } else if (next <= end && size > 0 && (id.compare(2, 2, "dc") == 0 || id.compare(2, 2, "db") == 0)) {
      ++frames;
    }
    if (next > end) break;  // not written whole yet
    in.seekg(next);
  }
  return frames;
}

class ProgramTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    xvfb_ = std::make_unique<PrivateXvfb>("1280x1024x24");
    if (xvfb_->ok()) run("xsetroot -solid '#3366cc'");
  }
  static void TearDownTestSuite() { xvfb_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    display_ = std::getenv("DISPLAY");  // the suite's, or a test's own
    temp_ = std::make_unique<TempDir>();
    ASSERT_TRUE(temp_->ok());
    root_ = temp_->path();
    videos_ = root_ / "Videos";  // the folder's case must survive
    fs::create_directories(videos_);
    fs::create_directories(root_ / "tmp");
    if (!settings_.empty()) {
      // What an earlier run of the program kept.
      fs::create_directories(root_ / "config" / "lumora-video");
      std::ofstream(root_ / "config" / "lumora-video" / "settings.ini") << settings_;
    }
    artifacts_ = fs::path(binaryDir()) / "artifacts";
    fs::create_directories(artifacts_);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(startWindowProgram(root_, (artifacts_ / ("e2e-" + name + ".log")).string(), program_, main_,
                                   mainGeometry_));
  }

  void TearDown() override {
    program_.reset();
    temp_.reset();
  }

  // "Старт", the path typed into the save dialog, Enter: the window then
  // carries the path (`typed`, with the extension the dialog adds) as its
  // caption. The save dialog is Qt's, in Russian.
  void startRecording(const fs::path& file, const std::string& typed = {}) {
    clickAt(mainGeometry_.x + 48, mainGeometry_.y + 20);
    const auto dialog = waitForWindow(kSaveDialogName, 10s);
    ASSERT_TRUE(dialog) << "no save dialog";
    focus(*dialog);
    EXPECT_TRUE(screenshot(display_, geometryOf(*dialog), (artifacts_ / "e2e-save-dialog.png").string()));
    typeText(typed.empty() ? file.string() : typed);
    pressReturnIn(kSaveDialogName);
    ASSERT_TRUE(captionBecomes(main_, file.string(), 30s));
  }

  // The colour of one pixel of the screen, as 0xRRGGBB.
  long pixelAt(int x, int y) const {
    const std::string rgb = run("ffmpeg -nostdin -v error -f x11grab -video_size 1x1 -i " +
                                quote(display_ + "+" + std::to_string(x) + "," + std::to_string(y)) +
                                " -frames:v 1 -f rawvideo -pix_fmt rgb24 -")
                                .out;
    if (rgb.size() != 3) return -1;
    return (static_cast<unsigned char>(rgb[0]) << 16) | (static_cast<unsigned char>(rgb[1]) << 8) |
           static_cast<unsigned char>(rgb[2]);
  }

  // Shift+Esc, then the success message is closed; the video then carries
  // the chosen name.
  void stopAndKeep(const fs::path& file) {
    pressKeys("shift+Escape");
    const auto box = waitForWindow("^Information$", 30s);
    ASSERT_TRUE(box) << "no success message";
    focus(*box);
    pressKeys("Return");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(file); }, 10s)) << "no file under the chosen name";
  }

  // The session's temporary file has grown past `bytes`: frames were
  // written.
  bool recorded(int frames) const {
    const std::optional<fs::path> file = pathOfFileNamed(root_ / "tmp", "~vstream.avi");
    return file && framesWrittenIn(*file) >= frames;
  }

  // The chosen file is there alone (the session's name is gone) and
  // decodes whole.
  void expectDecodableAlone(const fs::path& file) {
    EXPECT_EQ(filesIn(file.parent_path()), std::vector<std::string>{file.filename().string()});
    const VideoFacts v = probeVideo(file.string());
    EXPECT_EQ(v.codec, "msvideo1");
    EXPECT_GE(v.frames, 3);
    std::string errors;
    EXPECT_EQ(static_cast<long>(decodeRgb(file.string(), v.width, v.height, false, &errors).size()), v.frames);
    EXPECT_EQ(errors, "");
  }

  static std::unique_ptr<PrivateXvfb> xvfb_;
  std::string settings_;  // the settings file the program finds at its start, if any
  std::string display_;
  std::unique_ptr<TempDir> temp_;
  fs::path root_, videos_, artifacts_;
  std::unique_ptr<Program> program_;
  long main_ = 0;
  Geometry mainGeometry_;
};

std::unique_ptr<PrivateXvfb> ProgramTest::xvfb_;

// Frames with pictures in the session's file before a test ends it (as
// many as expectDecodableAlone asks of the saved video).
constexpr int kFewFrames = 3;

// The program on an X server of its own, which the test ends as a logout
// does.
class OwnDisplayTest : public ProgramTest {
protected:
  void SetUp() override {
    ownXvfb_ = std::make_unique<PrivateXvfb>("1280x1024x24");
    ASSERT_TRUE(ownXvfb_->ok()) << "the program's own Xvfb did not start";
    ProgramTest::SetUp();
  }
  void TearDown() override {
    ProgramTest::TearDown();
    ownXvfb_.reset();
  }
  void endDisplay() { ownXvfb_.reset(); }

  std::unique_ptr<PrivateXvfb> ownXvfb_;
};

TEST_F(ProgramTest, ShiftEscKeepsTheRecordingUnderTheChosenName) {
  EXPECT_EQ(mainGeometry_.width, 492);
  EXPECT_EQ(mainGeometry_.height, 511);
  EXPECT_NE(run("xprop -id " + std::to_string(main_) + " WM_CLASS").out.find("\"video_lumora\", \"video_lumora\""),
            std::string::npos);
  EXPECT_TRUE(screenshot(display_, mainGeometry_, (artifacts_ / "e2e-main-window.png").string()));

  const fs::path file = videos_ / "Clip.avi";
  startRecording(file);
  std::this_thread::sleep_for(2s);  // the recording itself
  stopAndKeep(file);
  EXPECT_EQ(filesIn(videos_), std::vector<std::string>{"Clip.avi"});  // the session's name is gone
  EXPECT_TRUE(screenshot(display_, mainGeometry_, (artifacts_ / "e2e-main-window-after.png").string()));

  const VideoFacts v = probeVideo(file.string());
  EXPECT_EQ(v.codec, "msvideo1");
  EXPECT_EQ(v.width, 640);
  EXPECT_EQ(v.height, 480);
  EXPECT_EQ(v.rate, "10/1");
  EXPECT_GE(v.frames, 12);
  EXPECT_LE(v.frames, 40);

  // The frames show the screen: the desktop's colour at the top left, the
  // program's white preview panel further in.
  const std::string rgb = frameRgb(file.string(), 5);
  ASSERT_EQ(rgb.size(), 640u * 480u * 3u);
  const auto at = [&](int x, int y, int c) { return static_cast<unsigned char>(rgb[(y * 640 + x) * 3 + c]); };
  EXPECT_NEAR(at(20, 20, 0), kBackgroundRed, 24);
  EXPECT_NEAR(at(20, 20, 1), kBackgroundGreen, 24);
  EXPECT_NEAR(at(20, 20, 2), kBackgroundBlue, 24);
  const int panelX = mainGeometry_.x + 100, panelY = mainGeometry_.y + 250;
  ASSERT_LT(panelY, 480);
  for (int c = 0; c < 3; ++c) EXPECT_GT(at(panelX, panelY, c), 220) << "channel " << c;
}

TEST_F(ProgramTest, ATerminationSignalEndsTheRecordingAndKeepsIt) {
  const fs::path file = videos_ / "Terminated.avi";
  startRecording(file);
  ASSERT_TRUE(waitUntil([&] { return anyFileNamed(root_ / "tmp", "~vstream.avi"); }, 10s));
  std::this_thread::sleep_for(1s);  // the recording itself
  program_->signal(SIGTERM);
  const auto box = waitForWindow("^Information$", 30s);
  ASSERT_TRUE(box) << "no success message";
  focus(*box);
  pressKeys("Return");
  ASSERT_TRUE(waitUntil([&] { return !program_->running(); }, 20s)) << "the program did not end";
  EXPECT_EQ(filesIn(videos_), std::vector<std::string>{"Terminated.avi"});
  EXPECT_FALSE(anyFileNamed(root_ / "tmp", "~vstream.avi"));
  const VideoFacts v = probeVideo(file.string());
  EXPECT_EQ(v.codec, "msvideo1");
  EXPECT_GE(v.frames, 5);
}

TEST_F(ProgramTest, ATerminationSignalWhileTheSuccessBoxShowsEndsTheProgramAndKeepsTheFile) {
  const fs::path file = videos_ / "Boxed.avi";
  startRecording(file);
  ASSERT_TRUE(waitUntil([&] { return recorded(kFewFrames); }, 20s)) << "no frames recorded";
  pressKeys("shift+Escape");
  ASSERT_TRUE(waitForWindow("^Information$", 30s)) << "no success message";
  program_->signal(SIGTERM);
  // The box is closed for the user, who is not there to close it.
  ASSERT_TRUE(waitUntil([&] { return !program_->running(); }, 10s)) << "the program did not end";
  EXPECT_EQ(program_->exitStatus(), 0);
  expectDecodableAlone(file);
  EXPECT_FALSE(anyFileNamed(root_ / "tmp", "~vstream.avi"));
}

TEST_F(ProgramTest, EscLeavesNoFile) {
  const fs::path file = videos_ / "Discarded.avi";
  startRecording(file);
  // The session writes its temporary file while it records.
  ASSERT_TRUE(waitUntil([&] { return anyFileNamed(root_ / "tmp", "~vstream.avi"); }, 10s));
  std::this_thread::sleep_for(1s);  // the recording itself
  pressKeys("Escape");
  ASSERT_TRUE(waitUntil([&] { return !anyFileNamed(root_ / "tmp", "~vstream.avi"); }, 10s));
  EXPECT_EQ(filesIn(videos_), std::vector<std::string>{});
  EXPECT_FALSE(findWindow("^Information$"));
}

// A file at the chosen path is put there once the dialog has closed:
// typed into the dialog, the name of an existing file opens a completion
// popup that holds the keyboard.
const std::string kOldContent = "a file the user already had";

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ProgramTest, EscDiscardsTheRecordingButNotAFileAtTheChosenPath) {
  const fs::path file = videos_ / "Keep.avi";
  startRecording(file);
  std::ofstream(file, std::ios::binary) << kOldContent;
  ASSERT_TRUE(waitUntil([&] { return anyFileNamed(root_ / "tmp", "~vstream.avi"); }, 10s));
  std::this_thread::sleep_for(1s);  // the recording itself
  pressKeys("Escape");
  ASSERT_TRUE(waitUntil([&] { return !anyFileNamed(root_ / "tmp", "~vstream.avi"); }, 10s));
  EXPECT_EQ(contentOf(file), kOldContent);
  EXPECT_EQ(filesIn(videos_), std::vector<std::string>{"Keep.avi"});
  EXPECT_FALSE(findWindow("^Information$"));
}

TEST_F(ProgramTest, AFailedSaveLeavesAFileAtTheChosenPathAsItWas) {
  const fs::path full = root_ / "Full";
  fs::create_directories(full);
  if (run("mount -t tmpfs -o size=64k tmpfs " + quote(full.string()) + " 2>&1 && echo mounted").out != "mounted\n") {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  struct Unmount {
    fs::path dir;
    ~Unmount() { run("umount -l " + quote(dir.string())); }
  } unmount{full};
  const fs::path file = full / "Keep.avi";
  const std::string random = run("head -c 40000 /dev/urandom | base64 -w0 | head -c 40000").out;
  ASSERT_EQ(random.size(), 40000u);
  startRecording(file);
  std::ofstream(file, std::ios::binary) << random;
  ASSERT_TRUE(waitUntil([&] { return anyFileNamed(root_ / "tmp", "~vstream.avi"); }, 10s));
  std::this_thread::sleep_for(2s);  // more than the 24 KB left
  pressKeys("shift+Escape");
  // The recording is kept elsewhere and the user told where.
  const auto notice = waitForWindow("^Notice$", 30s);
  ASSERT_TRUE(notice) << "no word of the kept recording";
  focus(*notice);
  pressKeys("Return");
  EXPECT_EQ(contentOf(file), random);
  EXPECT_FALSE(findWindow("^Information$"));
}

TEST_F(ProgramTest, IntervalAndRateFromTheOptionsDialogReachTheFile) {
  clickAt(mainGeometry_.x + 48, mainGeometry_.y + 52);  // "Настройки"
  const auto dialog = waitForWindow("^Настройки видео$", 10s);
  ASSERT_TRUE(dialog) << "no options dialog";
  const Geometry g = geometryOf(*dialog);
  EXPECT_EQ(g.width, 438);
  EXPECT_EQ(g.height, 449);
  EXPECT_TRUE(screenshot(display_, g, (artifacts_ / "e2e-options-dialog.png").string()));
  focus(*dialog);
  // The frame-rate bar, then 1 fps and four steps up: 5 fps, and the
  // automatic mode makes the interval 200 ms.
  clickAt(g.x + 8 + 16 + 200, g.y + 185 + 176 + 11);
  pressKeys("Home Right Right Right Right");
  EXPECT_TRUE(screenshot(display_, g, (artifacts_ / "e2e-options-dialog-changed.png").string()));
  clickAt(g.x + 112 + 50, g.y + 408 + 16);  // "ОК"
  ASSERT_TRUE(waitUntil([&] { return !findWindow("^Настройки видео$"); }, 10s));

  const fs::path file = videos_ / "Slow.avi";
  startRecording(file);
  std::this_thread::sleep_for(2s);
  stopAndKeep(file);
  const VideoFacts v = probeVideo(file.string());
  EXPECT_EQ(v.rate, "5/1");
  // One frame every 200 ms for about two seconds (at 100 ms it would be
  // about twenty).
  EXPECT_GE(v.frames, 6);
  EXPECT_LE(v.frames, 15);
}

TEST_F(ProgramTest, AnIdleProgramLeavesEscToOtherProgramsAndToItsOwnDialog) {
  // Another program, away from the recorder's window, has the keyboard.
  OtherProgramWindow other(900, 40, 300, 200);
  ASSERT_TRUE(other.ok());
  pressKeys("Escape");
  ASSERT_TRUE(waitUntil([&] { return other.escapes() == 1; }, 10s)) << "Esc did not reach the other program";
  pressKeys("shift+Escape");
  ASSERT_TRUE(waitUntil([&] { return other.escapes() == 2; }, 10s)) << "Shift+Esc did not reach the other program";

  // The options dialog closes on Esc like "Отмена".
  clickAt(mainGeometry_.x + 48, mainGeometry_.y + 52);  // "Настройки"
  const auto dialog = waitForWindow("^Настройки видео$", 10s);
  ASSERT_TRUE(dialog) << "no options dialog";
  focus(*dialog);
  pressKeys("Escape");
  EXPECT_TRUE(waitUntil([&] { return !findWindow("^Настройки видео$"); }, 10s)) << "Esc did not close the dialog";
  EXPECT_EQ(other.escapes(), 2);

  // The live preview takes Esc while it runs: Esc switches it off (the
  // preview panel turns white again), and the next Esc is the other
  // program's once more.
  // A point of the panel that shows the desktop's background when the preview runs.
  const int panelX = mainGeometry_.x + 22 + 20, panelY = mainGeometry_.y + 152 + 20;
  ASSERT_EQ(pixelAt(panelX, panelY), 0xFFFFFF);
  clickAt(mainGeometry_.x + kSizeTabX, mainGeometry_.y + kTabY);  // "Размер окна"
  clickAt(mainGeometry_.x + kPreviewBoxX, mainGeometry_.y + kPreviewBoxY);  // "Включить предпросмотр"
  ASSERT_TRUE(waitUntil([&] { return pixelAt(panelX, panelY) != 0xFFFFFF; }, 10s)) << "no preview";
  other.takeFocus();
  pressKeys("Escape");
  ASSERT_TRUE(waitUntil([&] { return pixelAt(panelX, panelY) == 0xFFFFFF; }, 10s)) << "Esc left the preview on";
  EXPECT_EQ(other.escapes(), 2);
  pressKeys("Escape");
  EXPECT_TRUE(waitUntil([&] { return other.escapes() == 3; }, 10s)) << "the preview kept Esc";
}

TEST_F(ProgramTest, NoNameCompletionOutlivesTheSaveDialog) {
  // A name that the dialog completes: "se-2" beside an existing se-2.avi.
  // Its list of completions must go with the dialog, or it would keep the
  // keyboard, and Shift+Esc, for the whole recording.
  const fs::path file = videos_ / "se-2.avi";
  { std::ofstream(file) << "an older file of the same name"; }
  startRecording(file, (videos_ / "se-2").string());
  ASSERT_TRUE(waitUntil([&] { return anyFileNamed(root_ / "tmp", "~vstream.avi"); }, 10s));
  EXPECT_TRUE(screenshot(display_, Geometry{0, 0, 1280, 1024}, (artifacts_ / "e2e-after-completion.png").string()));
  std::this_thread::sleep_for(1s);  // the recording itself
  stopAndKeep(file);
  // The older file was replaced by the whole new recording (the older one
  // is there all along: the save has ended once the new file is renamed
  // over it).
  EXPECT_TRUE(waitUntil([&] { return filesIn(videos_) == std::vector<std::string>{"se-2.avi"}; }, 30s))
      << ::testing::PrintToString(filesIn(videos_)) << "; " << windowsShown();
  const VideoFacts v = probeVideo(file.string());
  EXPECT_EQ(v.codec, "msvideo1");
  EXPECT_GE(v.frames, 5);
}

TEST_F(OwnDisplayTest, ARecordingOutlivesItsDisplayUnderTheChosenName) {
  const fs::path file = videos_ / "Logout.avi";
  startRecording(file);
  ASSERT_TRUE(waitUntil([&] { return recorded(kFewFrames); }, 20s)) << "no frames recorded";
  endDisplay();
  ASSERT_TRUE(waitUntil([&] { return !program_->running(); }, 60s)) << "the program did not end";
  EXPECT_EQ(program_->exitStatus(), 0);
  expectDecodableAlone(file);
  EXPECT_FALSE(anyFileNamed(root_ / "tmp", "~vstream.avi"));
  std::ifstream log(artifacts_ / "e2e-ARecordingOutlivesItsDisplayUnderTheChosenName.log");
  const std::string said((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(said.find("Saved " + file.string() + " ("), std::string::npos) << said;
}

// The program on a display of its own that records the full screen.
class FullScreenOwnDisplayTest : public OwnDisplayTest {
protected:
  void SetUp() override {
    settings_ = "[region]\nmode=3\n";
    OwnDisplayTest::SetUp();
  }
};

// The screen's resolution changes while the program runs: full screen then
// records the screen as it is now.
TEST_F(FullScreenOwnDisplayTest, AfterAChangeOfResolutionTheNewSizeIsRecorded) {
  ChildProcess resize({binaryDir() + "/tests/support/randr_resize", "1024x768"}, {},
                      (artifacts_ / "e2e-randr-resize.log").string());
  ASSERT_TRUE(waitUntil([] { return run("xdpyinfo").out.find("dimensions:    1024x768 pixels") != std::string::npos; },
                        10s))
      << "the screen did not take its new size";
  const fs::path file = videos_ / "Smaller.avi";
  startRecording(file);
  ASSERT_TRUE(waitUntil([&] { return recorded(kFewFrames); }, 20s)) << "no frames were written";
  stopAndKeep(file);
  const VideoFacts v = probeVideo(file.string());
  EXPECT_EQ(v.width, 1024);
  EXPECT_EQ(v.height, 768);
  EXPECT_GE(v.frames, 1);
}

}  // namespace
}  // namespace lumora::testing
