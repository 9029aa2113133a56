// SPDX-License-Identifier: GPL-3.0-or-later
// Calls from any thread into the main thread, and their end when the
// program ends.
//
// The calls go through one queue guarded by a std::mutex, so that
// ThreadSanitizer sees the caller's writes ordered before the call (Qt's own
// queued calls order them too, through locks ThreadSanitizer cannot see).
// Calls begin in the order they were made. A call that opens a nested event
// loop (a message box) does not hold back the calls after it: they run inside
// that loop. Without an application object every call runs at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

class QObject;

namespace lumora::platform {

class MainThreadCalls {
public:
  // Any thread.
  MainThreadCalls();
  // Main thread. No caller may still be waiting.
  ~MainThreadCalls();
  MainThreadCalls(const MainThreadCalls&) = delete;
  MainThreadCalls& operator=(const MainThreadCalls&) = delete;

  // Runs `fn` on the main thread and waits for it (directly when called
  // there). False when it was skipped, without running: the calls had
  // ended (end(), abandon()) before it began. A call that has begun is
  // waited for to its end (it refers to the caller's stack).
  bool run(const std::function<void()>& fn);
  // Runs `fn` on the main thread later, without waiting; not at all when
  // `guard` (if given) is destroyed first. Posted calls still run after
  // end(): nobody waits for them.
  void post(std::function<void()> fn, const QObject* guard = nullptr);
  // At once when called on the main thread, otherwise as post.
  void call(std::function<void()> fn, const QObject* guard = nullptr);

  // Main thread: the program is ending. The callers of run() whose calls
  // have not begun are released at once (their run() returns false), and
  // every later run() returns false at once. A call that runs now goes on
  // until it returns: whoever ends the program closes its box.
  void end();
  // For a main thread that will never return to the calls it runs now (it
  // ends the process from inside one of them, e.g. its display is gone):
  // as end(), and the callers of the running calls are released too.
  void abandon();
  // True once end() or abandon() was called. Any thread.
  bool ended() const;
  // How many calls wait to begin. Any thread.
  std::size_t waiting() const;

private:
  class Queue;
  std::unique_ptr<Queue> queue_;
};

// The program's calls (made on first use, never destroyed: calls may be
// posted while the process ends).
MainThreadCalls& mainThreadCalls();

inline bool runOnMainThread(const std::function<void()>& fn) { return mainThreadCalls().run(fn); }
inline void postToMainThread(std::function<void()> fn, const QObject* guard = nullptr) {
  mainThreadCalls().post(std::move(fn), guard);
}
inline void callOnMainThread(std::function<void()> fn, const QObject* guard = nullptr) {
  mainThreadCalls().call(std::move(fn), guard);
}
inline void endMainThreadCalls() { mainThreadCalls().end(); }
inline void abandonMainThreadCalls() { mainThreadCalls().abandon(); }

}  // namespace lumora::platform
