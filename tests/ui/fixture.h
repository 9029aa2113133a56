// SPDX-License-Identifier: GPL-3.0-or-later
// A main window and an options dialog over an in-memory desktop: a
// 1920 x 1080 virtual screen, hot keys a test fires, scripted message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/camera.h"
#include "support/fake_audio.h"
#include "support/qt_wait.h"
#include "overlay/widget_overlay.h"
#include "support/fake_application.h"
#include "platform/hotkeys/hotkeys.h"
#include "support/fake_hotkeys.h"
#include "support/scripted_questions.h"
#include "support/virtual_screen.h"
#include "platform/screen/screen.h"
#include "platform/system/system.h"
#include "ui/conversions.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"

namespace lumora::testing {


// Polls `done` while the event loop runs; false when the deadline passes.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  return lumora::testing::waitProcessingEvents(done, std::chrono::milliseconds(timeoutMs));
}

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    screen = std::make_shared<platform::VirtualScreen>(1920, 1080, 32);
    screen->fill(0x336699);
    hotkeys = std::make_shared<platform::FakeHotKeys>();
    questions = std::make_shared<ScriptedQuestions>();
    questions->defaultAnswer = true;
    app = std::make_shared<FakeApplication>();
    capture::Services& s = services;
    s.screen = screen;
    s.hotkeys = hotkeys;
    s.questions = questions;
    s.app = app;
    s.clock = std::make_shared<sys::SystemClock>();
    audioSettings.sampleValue = 16384;  // half of full scale
    s.audio = std::make_shared<platform::audio::FakeAudioSystem>(audioSettings, s.clock);
    s.overlay = overlay::makeWidgetOverlay(screen);
    s.tempDir = (temp.path() + QStringLiteral("/")).toStdString();
    ui::Collapsed = false;
    ui::SaveFileName.clear();
    ui::SaveDirectory.clear();
    ui::SessionFileName.clear();
    conversionErrors.clear();
    ui::conversionErrorHandler = [this](QWidget*, const QString& message) {
      conversionErrors.push_back(message.toStdString());
    };
    makeWindows();
  }

  // The two windows as the program makes them at its start.
  void makeWindows() {
    window = std::make_unique<ui::TfrmMain>(services);
    options = new ui::TfrmOption(window.get());
    window->DecimalSeparator = QStringLiteral(",");
    window->FormActivate(window.get());  // the screen's size bounds the region
  }

  // The program ends and starts again on the same desktop.
  void restartWindows() {
    window.reset();
    makeWindows();
  }

  void TearDown() override {
    window.reset();
    ui::conversionErrorHandler = nullptr;
  }

  ui::TfrmMain& w() { return *window; }
  capture::TScreenCamera& cam() { return *ui::Camera; }

  // Replaces the edit's text the way typing over a selection does.
  static void typeOver(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }

  QTemporaryDir temp;
  capture::Services services;
  std::shared_ptr<platform::VirtualScreen> screen;
  std::shared_ptr<platform::FakeHotKeys> hotkeys;
  std::shared_ptr<ScriptedQuestions> questions;
  std::shared_ptr<FakeApplication> app;
  std::unique_ptr<ui::TfrmMain> window;
  ui::TfrmOption* options = nullptr;
  std::vector<std::string> conversionErrors;
  platform::audio::FakeAudioSettings audioSettings;
};

}  // namespace lumora::testing
