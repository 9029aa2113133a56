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
#include <sys/mount.h>

#include "support/audio_probe.h"
#include "support/fake_audio.h"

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

// "Отмена" during the save, with or without recompression: the save stops,
// the recording is kept and the user told where, and the incomplete file
// does not stay in the chosen folder.
TEST_F(FinalFileFixture, ACancelledSaveKeepsTheRecordingAndRemovesTheIncompleteFile) {
  for (const bool recompress : {false, true}) {
    SCOPED_TRACE(recompress ? "recompressed" : "copied");
    errors.clear();
    desk.questions->informed.clear();
    cam->Settings.FCompress = recompress;
    cam->FOnSaveProgress = [](TScreenCamera*, std::int32_t, bool& go) { go = false; };
    EXPECT_EQ(recordAndSave(5), TRecordResult::Done);
    EXPECT_EQ(errors, std::vector<std::string>{"Ошибка: прервано пользователем!"});
    EXPECT_FALSE(fs::exists(sessionPath()));
    EXPECT_FALSE(fs::exists(cam->Settings.FSaveTarget.SaveFileName));
    const std::string kept = cam->KeptRecording();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(decodedFrames(kept), 4);
    ASSERT_EQ(desk.questions->informed.size(), 1u);
    EXPECT_NE(desk.questions->informed[0].find(kept), std::string::npos) << desk.questions->informed[0];
    EXPECT_FALSE(fs::exists(cam->TempVideoFile()));
  }
}

// A target folder on a full disk: the user learns that the disk is full and
// which folder, no empty or partial file is left there, and the recording
// is kept.
TEST_F(FinalFileFixture, AFullDiskIsSaidWithItsFolderAndLeavesNoFileThere) {
  const std::string full = desk.dir + "full";
  fs::create_directories(full);
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{full};
  // The user's own file takes every byte there is.
  {
    std::ofstream filler(full + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  const auto fillerSize = fs::file_size(full + "/filler");
  saveDirectory = full + "/";
  cam->Settings.FSaveTarget.SaveFileName = full + "/Chosen.avi";
  EXPECT_EQ(recordAndSave(5), TRecordResult::Done);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Диск заполнен"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(full), std::string::npos) << errors[0];
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(full)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"filler"});
  EXPECT_EQ(fs::file_size(full + "/filler"), fillerSize);
  EXPECT_EQ(decodedFrames(cam->KeptRecording()), 4);
}

// A take ended with Esc can be brought back until the next start: its save
// goes as Shift+Esc's would have (progress, the success message, the chosen
// name), and nothing of it stays in the private folder.
TEST_F(FinalFileFixture, ATakeThrownAwayByEscComesBackUnderItsName) {
  int copies = 0;
  desk.screen->afterCopy = [&] {
    if (++copies == 5) endLoop(cam->FState, TStopMode::Discard);
  };
  cam->StartRecording(sessionPath());
  ASSERT_TRUE(waitForSession());
  EXPECT_TRUE(cam->HasDiscardedRecording());
  EXPECT_FALSE(fs::exists(cam->TempVideoFile()));
  EXPECT_FALSE(fs::exists(cam->Settings.FSaveTarget.SaveFileName));

  std::vector<int> progress;
  cam->FOnSaveProgress = [&](TScreenCamera*, std::int32_t p, bool&) { progress.push_back(p); };
  ASSERT_TRUE(cam->RestoreDiscarded());
  EXPECT_FALSE(cam->RestoreDiscarded());  // once
  ASSERT_TRUE(waitForSession());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(cam->SavedFile(), cam->Settings.FSaveTarget.SaveFileName);
  // Every frame grabbed before the Esc.
  EXPECT_EQ(decodedFrames(cam->Settings.FSaveTarget.SaveFileName), 4);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(desk.questions->informed, std::vector<std::string>{"Avi файл удачно создан!"});
  EXPECT_FALSE(cam->HasDiscardedRecording());
  EXPECT_FALSE(fs::exists(sessionPath()));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(desk.dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Chosen.avi"});
}

// The thrown-away take lives until the next start of a recording, or the
// camera's end, and no longer.
TEST_F(FinalFileFixture, ATakeThrownAwayByEscGoesAtTheNextStartOrTheEnd) {
  const auto discarded = [&] {
    for (const auto& e : fs::directory_iterator(desk.dir)) {
      if (e.path().extension() == ".avi") return true;
    }
    return false;
  };
  for (const bool nextStart : {true, false}) {
    SCOPED_TRACE(nextStart ? "next start" : "the camera's end");
    if (desk.questions->answers.empty()) desk.questions->answers.push_back(true);
    int copies = 0;
    desk.screen->afterCopy = [&] {
      if (++copies == 4) endLoop(cam->FState, TStopMode::Discard);
    };
    cam->StartRecording(sessionPath());
    ASSERT_TRUE(waitForSession());
    ASSERT_TRUE(cam->HasDiscardedRecording());
    ASSERT_TRUE(discarded());
    if (nextStart) {
      desk.questions->answers.push_back(true);
      copies = 0;
      desk.screen->afterCopy = [&] {
        if (++copies == 2) endLoop(cam->FState, TStopMode::Keep);
      };
      cam->FOnSaveProgress = [](TScreenCamera*, std::int32_t, bool& go) { go = false; };  // nothing saved
      cam->StartRecording(sessionPath());
      EXPECT_FALSE(cam->HasDiscardedRecording());
      ASSERT_TRUE(waitForSession());
      for (const auto& e : fs::directory_iterator(desk.dir)) {
        // Only the cancelled save's kept recording.
        EXPECT_EQ(e.path().filename().string().rfind("recording-", 0), 0u) << e.path();
        fs::remove(e.path());
      }
    } else {
      cam.reset();
      EXPECT_FALSE(discarded());
      cam = std::make_unique<TScreenCamera>(nullptr, desk.services());
    }
  }
}

// A recording with sound that could not be saved is kept as one AVI file
// holding the video and its sound, not a video beside a WAV file.
TEST_F(FinalFileFixture, AKeptRecordingWithSoundIsOneFileWithBothStreams) {
  auto clock = std::make_shared<lumora::sys::SystemClock>();
  Services services = desk.services();
  services.clock = clock;  // the sound runs on real time, and so does the frame loop with it
  services.audio = std::make_shared<lumora::platform::audio::FakeAudioSystem>(
      lumora::platform::audio::FakeAudioSettings{}, clock);
  cam = std::make_unique<TScreenCamera>(nullptr, services);
  cam->FOnError = [this](TScreenCamera*, const std::string& m) { errors.push_back(m); };
  cam->Settings.FRecordCursor = false;
  cam->Settings.FRegionMode = TRegionMode::Fixed;
  cam->FWidth = 64;
  cam->FHeight = 48;
  cam->Settings.FSoundSource = lumora::platform::audio::SourceChoice::parse("mic");
  saveDirectory = desk.dir + "gone/";  // the save fails
  EXPECT_EQ(recordAndSave(8), TRecordResult::Done);
  ASSERT_EQ(errors.size(), 1u);
  const std::string kept = cam->KeptRecording();
  ASSERT_FALSE(kept.empty());
  const auto st = lumora::testing::streams(kept);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].type, "video");
  EXPECT_EQ(st[1].type, "audio");
  const auto video = lumora::testing::probeVideo(kept);
  EXPECT_EQ(video.frames, 7);
  const auto sound = lumora::testing::audio::monoSamples(kept);
  EXPECT_NEAR(static_cast<double>(sound.size()) / 48000.0, video.duration, 0.15);
  ASSERT_EQ(desk.questions->informed.size(), 1u);
  EXPECT_EQ(desk.questions->informed[0].find(".wav"), std::string::npos) << desk.questions->informed[0];
  for (const auto& e : fs::directory_iterator(desk.dir)) EXPECT_NE(e.path().extension(), ".wav") << e.path();
}

// A file of another type than AVI is written from the kept recording with
// the same care: a stop or a failure keeps the recording and leaves the
// user's file as it was; a complete one replaces it and says its type.
TEST_F(FinalFileFixture, AnMp4SaveReplacesTheChosenFileOnlyWhenComplete) {
  cam->ListCompressors();
  const auto codecIndex = [&](char a, char b, char c, char d) {
    for (int i = 0; i < cam->FCompressorCount; ++i) {
      if (cam->FCompressors[static_cast<std::size_t>(i)].fccHandler == lumora::vfw::mmioFOURCC(a, b, c, d)) return i;
    }
    return -1;
  };
  const int mjpg = codecIndex('M', 'J', 'P', 'G');
  ASSERT_GE(mjpg, 0);
  struct Case {
    const char* what;
    int codec;
    bool cancel;            // the progress handler answers "stop"
    const char* sessionIn;  // folder of the session's file, under the test's folder
    const char* error;      // the one error; empty: saved
  };
  const Case cases[] = {
      {"cancelled through the progress", mjpg, true, "", "Ошибка: прервано пользователем!"},
      {"the session's folder is missing", mjpg, false, "gone/", "Ошибка открытия файла!"},
      {"a codec MP4 cannot carry", codecIndex('M', 'S', 'V', 'C'), false, "", "Ошибка, неподдерживаемый формат!"},
      {"saved", mjpg, false, "", ""},  // last: the camera remembers the saved file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    desk.questions->informed.clear();
    cam->Settings.FCompressorIndex = c.codec;
    cam->Settings.FSaveTarget.SessionFileName = "40140,5208333333.mp4";
    cam->Settings.FSaveTarget.SaveFileName = desk.dir + "Chosen.mp4";
    writeText(cam->Settings.FSaveTarget.SaveFileName, kPrecious);
    saveDirectory = desk.dir + c.sessionIn;
    int lastPercent = -1;
    cam->FOnSaveProgress = [&](TScreenCamera*, std::int32_t p, bool& go) {
      lastPercent = p;
      go = !c.cancel;
    };
    EXPECT_EQ(recordAndSave(5), TRecordResult::Done);
    // Every save that began ends its progress at 100.
    EXPECT_EQ(lastPercent, *c.sessionIn == '\0' ? 100 : -1);
    EXPECT_FALSE(fs::exists(sessionPath()));
    EXPECT_FALSE(fs::exists(cam->TempVideoFile()));
    if (*c.error == '\0') {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(cam->SavedFile(), cam->Settings.FSaveTarget.SaveFileName);
      const auto v = lumora::testing::probeVideo(cam->SavedFile());
      EXPECT_EQ(v.codec, "mjpeg");
      EXPECT_EQ(v.frames, 4);
      EXPECT_EQ(desk.questions->informed, std::vector<std::string>{"MP4 файл удачно создан!"});
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    EXPECT_EQ(readText(cam->Settings.FSaveTarget.SaveFileName), kPrecious);
    EXPECT_TRUE(cam->SavedFile().empty());
    EXPECT_EQ(decodedFrames(cam->KeptRecording()), 4);
  }
}
