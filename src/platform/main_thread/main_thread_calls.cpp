// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/main_thread/main_thread_calls.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace lumora::platform {

namespace {

bool onMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

// The main thread's end of the queue: a drain is asked of it by name, so
// that the call's own object is made inside Qt, which hands it over under
// its own lock; the queue it drains is handed over under this object's
// lock, which ThreadSanitizer sees.
class Waker final : public QObject {
  Q_OBJECT
public:
  Waker(void (*drain)(void*), void* queue) {
    std::lock_guard<std::mutex> g(m_);
    drain_ = drain;
    queue_ = queue;
  }
  Q_INVOKABLE void drain() {
    void (*drain)(void*) = nullptr;
    void* queue = nullptr;
    {
      std::lock_guard<std::mutex> g(m_);
      drain = drain_;
      queue = queue_;
    }
    drain(queue);
  }

private:
  std::mutex m_;                      // guards the two below
  void (*drain_)(void*) = nullptr;
  void* queue_ = nullptr;
};

}  // namespace

class MainThreadCalls::Queue {
public:
  enum class Waited { Queued, Running, Done, Skipped };
  // What a caller of run() waits on.
  struct Waiter {
    Waited state = Waited::Queued;  // guarded by Queue::mutex_
  };
  enum class Ending { No, Ended, Abandoned };

  ~Queue() { delete context_; }

  // Any thread.
  void push(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({std::move(fn), nullptr});
    wakeLocked();
  }

  // Any thread but the main thread: pushes `fn` and waits until it has run
  // (true) or was skipped (false).
  bool pushAndWait(const std::function<void()>& fn) {
    auto waiter = std::make_shared<Waiter>();
    std::unique_lock<std::mutex> lock(mutex_);
    if (ending_ != Ending::No) return false;
    calls_.push_back({[&fn] { fn(); }, waiter});
    wakeLocked();
    released_.wait(lock, [&] { return waiter->state == Waited::Done || waiter->state == Waited::Skipped; });
    return waiter->state == Waited::Done;
  }

  // Main thread.
  void end(Ending how) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (how > ending_) ending_ = how;
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (it->waiter) {
        it->waiter->state = Waited::Skipped;
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
    if (how == Ending::Abandoned) {
      for (const auto& w : running_) w->state = Waited::Skipped;
      running_.clear();
    }
    released_.notify_all();
  }

  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ending_ != Ending::No;
  }

  std::size_t waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }

private:
  struct Call {
    std::function<void()> fn;
    std::shared_ptr<Waiter> waiter;  // null for a posted call
  };

  static void drainThunk(void* queue) { static_cast<Queue*>(queue)->drainOne(); }

  // Main thread: runs the first call. When more wait behind it, the next
  // one is woken first, so that they run inside any nested event loop the
  // first one opens (a message box) instead of after it.
  void drainOne() {
    Call call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      drainPosted_ = false;
      if (calls_.empty()) return;
      call = std::move(calls_.front());
      calls_.pop_front();
      if (call.waiter) {
        call.waiter->state = Waited::Running;
        running_.push_back(call.waiter);
      }
      if (!calls_.empty()) wakeLocked();
    }
    call.fn();
    if (!call.waiter) return;
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(std::remove(running_.begin(), running_.end(), call.waiter), running_.end());
    if (call.waiter->state == Waited::Running) call.waiter->state = Waited::Done;
    released_.notify_all();
  }

  // Posts one drain unless one is on its way. The context object belongs
  // to the main thread; it is made on first use, on whichever thread that
  // is, when the application object exists.
  void wakeLocked() {
    if (drainPosted_) return;
    if (context_ == nullptr) {
      context_ = new Waker(&Queue::drainThunk, this);
      context_->moveToThread(QCoreApplication::instance()->thread());
    }
    drainPosted_ = true;
    QMetaObject::invokeMethod(context_, "drain", Qt::QueuedConnection);
  }

  std::mutex mutex_;
  std::condition_variable released_;                 // a waiter's state changed
  std::deque<Call> calls_;                           // guarded by mutex_
  std::vector<std::shared_ptr<Waiter>> running_;     // guarded by mutex_: waited calls begun, not returned
  bool drainPosted_ = false;                         // guarded by mutex_
  Ending ending_ = Ending::No;                        // guarded by mutex_
  Waker* context_ = nullptr;                       // guarded by mutex_; the main thread's
};

MainThreadCalls::MainThreadCalls() : queue_(new Queue) {}

MainThreadCalls::~MainThreadCalls() = default;

bool MainThreadCalls::run(const std::function<void()>& fn) {
  if (!onMainThread()) return queue_->pushAndWait(fn);
  if (queue_->ended()) return false;
  fn();
  return true;
}

void MainThreadCalls::post(std::function<void()> fn, const QObject* guard) {
  if (QCoreApplication::instance() == nullptr) {
    fn();
    return;
  }
  if (guard != nullptr) {
    fn = [alive = QPointer<const QObject>(guard), call = std::move(fn)] {
      if (alive) call();
    };
  }
  queue_->push(std::move(fn));
}

void MainThreadCalls::call(std::function<void()> fn, const QObject* guard) {
  if (onMainThread()) {
    fn();
    return;
  }
  post(std::move(fn), guard);
}

void MainThreadCalls::end() { queue_->end(Queue::Ending::Ended); }

void MainThreadCalls::abandon() { queue_->end(Queue::Ending::Abandoned); }

bool MainThreadCalls::ended() const { return queue_->ended(); }

std::size_t MainThreadCalls::waiting() const { return queue_->waiting(); }

MainThreadCalls& mainThreadCalls() {
  static MainThreadCalls* calls = new MainThreadCalls;
  return *calls;
}

}  // namespace lumora::platform

#include "main_thread_calls.moc"
