// SPDX-License-Identifier: GPL-3.0-or-later
// Questions a test answers in advance, and messages it records; the
// messages can be held open (a gate), as a user who has not yet clicked OK
// holds a message box. Safe from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialogs/questions.h"

namespace lumora::testing {

class ScriptedQuestions final : public platform::IQuestions {
public:
  // Takes the next scripted answer; `defaultAnswer` when none is left.
  bool askYesNo(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(m);
    asked.push_back(text);
    captions.push_back(caption);
    if (answers.empty()) return defaultAnswer;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  // Returns once the gate is open.
  void inform(const std::string& text, const std::string& caption) override {
    std::unique_lock<std::mutex> lock(m);
    informed.push_back(text);
    captions.push_back(caption);
    gateCv_.wait(lock, [this] { return gateOpen_; });
  }
  void closeGate() {
    std::lock_guard<std::mutex> lock(m);
    gateOpen_ = false;
  }
  void openGate() {
    {
      std::lock_guard<std::mutex> lock(m);
      gateOpen_ = true;
    }
    gateCv_.notify_all();
  }
  std::vector<std::string> informedTexts() {
    std::lock_guard<std::mutex> lock(m);
    return informed;
  }

  // Guards everything below; a test reads the lists directly only while no
  // other thread asks.
  std::mutex m;
  std::deque<bool> answers;
  bool defaultAnswer = false;
  std::vector<std::string> asked;
  std::vector<std::string> informed;
  std::vector<std::string> captions;

private:
  std::condition_variable gateCv_;
  bool gateOpen_ = true;
};

}  // namespace lumora::testing
