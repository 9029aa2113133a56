// SPDX-License-Identifier: GPL-3.0-or-later
// The final save and the files around it: a file already at the session's
// name or at the chosen name is never deleted or truncated; only a
// complete recording replaces the chosen file; a failed rename says where
// the file is. Every file written is read back by ffprobe.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capture/camera.h"
#include "fakes.h"
#include "support/qt_wait.h"

using namespace lumora::capture;
using lumora::testing::FakeDesktop;
using lumora::testing::endLoop;
namespace fs = std::filesystem;

namespace {

const std::string kPrecious = "a file the user already had";

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int decodedFrames(const std::string& file) {
  const auto v = lumora::testing::probeVideo(file);
  return v.ok ? static_cast<int>(v.frames) : -1;
}

// A session on the calling thread, saved into the window's link.
struct FinalFileFixture : ::testing::Test {
  void SetUp() override {
    cam = std::make_unique<TScreenCamera>(nullptr, desk.services());
    cam->FOnError = [this](TScreenCamera*, const std::string& m) { errors.push_back(m); };
    cam->Settings.FRecordCursor = false;
    cam->Settings.FRegionMode = TRegionMode::Fixed;
    cam->FWidth = 64;
    cam->FHeight = 48;
    desk.virtualScreen->fill(0x336699);
    desk.questions->answers.push_back(true);  // the default compressor, for a threaded session
    saveDirectory = desk.dir;
    cam->Settings.FSaveTarget.SessionFileName = "40140,5208333333.avi";
    cam->Settings.FSaveTarget.SaveFileName = desk.dir + "Chosen.avi";
  }
  void TearDown() override {
    cam.reset();
    QCoreApplication::processEvents();
  }
  std::string sessionPath() const { return saveDirectory + cam->Settings.FSaveTarget.SessionFileName; }
  // Records `frames` grabs' worth and saves it.
  TRecordResult recordAndSave(int frames) {
    int copies = 0;
    desk.screen->afterCopy = [this, frames, copies]() mutable {
      if (++copies == frames) endLoop(cam->FState, stopWith);
    };
    desk.questions->answers.push_back(true);  // the default compressor
    stopWith = TStopMode::Keep;
    cam->FState.begin();
    return cam->RecordAVI(sessionPath());
  }

  // Lets a threaded session run to its end (FinishAndWait would stop it
  // with a keep), answering what it hands to the main thread.
  bool waitForSession() {
    return lumora::testing::waitProcessingEvents([&] { return !cam->SessionBusy(); }, std::chrono::seconds(60));
  }

  FakeDesktop desk;
  std::unique_ptr<TScreenCamera> cam;
  std::vector<std::string> errors;
  std::string saveDirectory;             // the chosen file's folder
  TStopMode stopWith = TStopMode::None;  // how the loop is told to end
};

}  // namespace

TEST_F(FinalFileFixture, AFileAlreadyAtTheSessionNameIsLeftAlone) {
  writeText(sessionPath(), kPrecious);
  EXPECT_EQ(recordAndSave(5), TRecordResult::Done);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(readText(sessionPath()), kPrecious);
  EXPECT_EQ(cam->SavedFile(), cam->Settings.FSaveTarget.SaveFileName);
  EXPECT_EQ(decodedFrames(cam->Settings.FSaveTarget.SaveFileName), 4);
  // The save went to a name of its own, which became the chosen one.
  EXPECT_FALSE(fs::exists(desk.dir + "40140,5208333333-2.avi"));
}

TEST_F(FinalFileFixture, OnlyACompleteRecordingReplacesTheChosenFile) {
  writeText(cam->Settings.FSaveTarget.SaveFileName, kPrecious);
  EXPECT_EQ(recordAndSave(5), TRecordResult::Done);
  EXPECT_EQ(decodedFrames(cam->Settings.FSaveTarget.SaveFileName), 4);
  EXPECT_FALSE(fs::exists(sessionPath()));
  EXPECT_EQ(cam->SavedFile(), cam->Settings.FSaveTarget.SaveFileName);
}

TEST_F(FinalFileFixture, AFailedOrCancelledSaveLeavesTheChosenFileAsItWas) {
  struct Case {
    const char* what;
    bool cancel;            // the progress handler answers "stop"
    const char* sessionIn;  // folder of the session's file, under the test's folder
  };
  const Case cases[] = {
      {"cancelled through the progress", true, ""},
      {"the session's folder is missing", false, "gone/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    writeText(cam->Settings.FSaveTarget.SaveFileName, kPrecious);
    saveDirectory = desk.dir + c.sessionIn;
    cam->FOnSaveProgress = [&](TScreenCamera*, std::int32_t, bool& go) { go = !c.cancel; };
    EXPECT_EQ(recordAndSave(4), TRecordResult::Done);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(readText(cam->Settings.FSaveTarget.SaveFileName), kPrecious);
    EXPECT_TRUE(cam->SavedFile().empty());
  }
}

TEST_F(FinalFileFixture, AFailedRenameSaysWhereTheFileIs) {
  // A folder that is not empty cannot be replaced by a file.
  cam->Settings.FSaveTarget.SaveFileName = desk.dir + "Folder.avi";
  fs::create_directories(cam->Settings.FSaveTarget.SaveFileName + "/inside");
  std::string caption;
  cam->Settings.FSaveTarget.SetStartCaption = [&](const std::string& text) { caption = text; };
  EXPECT_EQ(recordAndSave(5), TRecordResult::Done);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(cam->SavedFile(), sessionPath());
  EXPECT_EQ(decodedFrames(sessionPath()), 4);
  ASSERT_EQ(desk.questions->informed.size(), 2u);
  EXPECT_EQ(desk.questions->informed[0], "Avi файл удачно создан!");
  EXPECT_NE(desk.questions->informed[1].find(sessionPath()), std::string::npos) << desk.questions->informed[1];
  EXPECT_NE(desk.questions->informed[1].find(cam->Settings.FSaveTarget.SaveFileName), std::string::npos);
  EXPECT_TRUE(fs::exists(cam->Settings.FSaveTarget.SaveFileName + "/inside"));
  EXPECT_EQ(caption, "Старт");
}

TEST_F(FinalFileFixture, AnEscDuringTheSaveNeitherStopsNorDeletesIt) {
  // An Esc that comes while the recording thread saves changes nothing. The finished file stays wherever it lies: at
  // the chosen name, or at the session's when the rename fails.
  const std::string folderTarget = desk.dir + "Folder.avi";
  fs::create_directories(folderTarget + "/inside");
  struct Case { std::string chosen; bool renamed; };
  const Case cases[] = {{desk.dir + "Chosen.avi", true}, {folderTarget, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    cam->Settings.FSaveTarget.SaveFileName = c.chosen;
    if (c.renamed) writeText(c.chosen, kPrecious);
    if (desk.questions->answers.empty()) desk.questions->answers.push_back(true);  // the default compressor
    stopWith = TStopMode::None;
    // An Esc while the save runs.
    cam->FOnSaveProgress = [this](TScreenCamera*, std::int32_t, bool&) {
      EXPECT_FALSE(cam->FState.requestStop(TStopMode::Discard));
    };
    int copies = 0;
    desk.screen->afterCopy = [&] {
      if (++copies == 6) {
        stopWith = TStopMode::Keep;  // as Shift+Esc does
        endLoop(cam->FState, stopWith);
      }
    };
    cam->StartRecording(sessionPath());
    ASSERT_TRUE(waitForSession());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(cam->StopMode(), TStopMode::Keep);
    const std::string saved = c.renamed ? c.chosen : sessionPath();
    EXPECT_EQ(cam->SavedFile(), saved);
    EXPECT_EQ(decodedFrames(saved), 5);
    EXPECT_FALSE(fs::exists(cam->TempVideoFile()));
    fs::remove(sessionPath());
  }
}

TEST_F(FinalFileFixture, AnEscBeforeTheSaveDiscardsTheSessionButNotTheChosenFile) {
  writeText(cam->Settings.FSaveTarget.SaveFileName, kPrecious);
  int copies = 0;
  desk.screen->afterCopy = [&] {
    if (++copies == 3) {
      stopWith = TStopMode::Discard;
      endLoop(cam->FState, stopWith);
    }
  };
  cam->StartRecording(cam->Settings.FSaveTarget.SaveFileName);  // the worst case: the chosen name as the session's
  ASSERT_TRUE(waitForSession());
  EXPECT_EQ(readText(cam->Settings.FSaveTarget.SaveFileName), kPrecious);
  EXPECT_TRUE(cam->SavedFile().empty());
  EXPECT_FALSE(fs::exists(cam->TempVideoFile()));
}
