// What the engine asks of the desktop besides the screen: questions and
// messages to the user, and minimising and restoring the application.
// Interfaces only (no widgets); the Qt versions are in user_dialogs.h.
#pragma once

#include <functional>
#include <string>

class QObject;

namespace lumora::platform {

class IQuestions {
public:
  virtual ~IQuestions() = default;
  // A yes/no box with the warning icon; true only for Yes.
  virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
  // An information box with an OK button; returns when it is closed.
  virtual void inform(const std::string& text, const std::string& caption) = 0;
};

class IApplication {
public:
  virtual ~IApplication() = default;
  virtual void minimize() = 0;
  virtual void restore() = 0;
};

// Calls from any thread into the main thread. They go through one queue
// guarded by a std::mutex, so that ThreadSanitizer sees the caller's writes
// ordered before the call (Qt's own queued calls order them too, through
// locks ThreadSanitizer cannot see). Calls run in the order they were made.
// Without an application object every call runs at once.

// Runs `fn` on the main thread and waits for it (directly when called there).
void runOnMainThread(const std::function<void()>& fn);
// Runs `fn` on the main thread later, without waiting; not at all when
// `guard` (if given) is destroyed first.
void postToMainThread(std::function<void()> fn, const QObject* guard = nullptr);
// At once when called on the main thread, otherwise as postToMainThread.
void callOnMainThread(std::function<void()> fn, const QObject* guard = nullptr);

}  // namespace lumora::platform
