// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt versions of the engine's questions and application (questions.h).
// They run on the main thread and may be called from any thread (a call
// from another thread waits for the main thread's answer). Once the
// program ends (endMainThreadCalls) they show nothing: a question answers
// No, a message goes to standard error.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "platform/dialogs/questions.h"

namespace lumora::platform {

// Qt message boxes owned by `owner` (may be null, or set later).
class QtQuestions final : public IQuestions {
public:
  explicit QtQuestions(QWidget* owner = nullptr) : owner_(owner) {}
  void setOwner(QWidget* owner) { owner_ = owner; }
  bool askYesNo(const std::string& text, const std::string& caption) override;
  void inform(const std::string& text, const std::string& caption) override;

private:
  QPointer<QWidget> owner_;
};

// Closes every dialog and message box the application shows, as Esc or
// "Отмена" would: a box's question is answered No. True when one was
// shown. Main thread.
bool closeDialogs();

// Minimises and restores the application's top-level windows.
class QtApplication final : public IApplication {
public:
  void minimize() override;
  void restore() override;
};

}  // namespace lumora::platform
