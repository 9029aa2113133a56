// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine asks of the desktop besides the screen: questions and
// messages to the user, and minimising and restoring the application.
// Interfaces only (no widgets); the Qt versions are in user_dialogs.h.
#pragma once

#include <string>

namespace lumora::platform {

class IQuestions {
public:
  virtual ~IQuestions() = default;
  // A yes/no box with the warning icon; true only for Yes (false too when
  // the program ends before it is answered).
  virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
  // An information box with an OK button; returns when it is closed, or
  // when the program ends.
  virtual void inform(const std::string& text, const std::string& caption) = 0;
};

class IApplication {
public:
  virtual ~IApplication() = default;
  virtual void minimize() = 0;
  virtual void restore() = 0;
};

}  // namespace lumora::platform
