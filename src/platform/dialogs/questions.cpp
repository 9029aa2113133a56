#include "platform/dialogs/questions.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace lumora::platform {

namespace {

bool onMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

// The calls waiting for the main thread. Any thread pushes; the main thread
// drains, woken by one queued call of Qt's per batch.
class MainThreadQueue final : public QObject {
  Q_OBJECT
public:
  static MainThreadQueue& instance() {
    // Made once, on whichever thread asks first, and handed to the main
    // thread; never destroyed (calls may be posted while the process ends).
    static MainThreadQueue* queue = [] {
      auto* q = new MainThreadQueue;
      q->moveToThread(QCoreApplication::instance()->thread());
      return q;
    }();
    return *queue;
  }

  void push(std::function<void()> fn) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wake = calls_.empty();
      calls_.push_back(std::move(fn));
    }
    // A non-empty queue has a drain on its way already.
    if (wake) QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
  }

  // Main thread. A call may spin a nested event loop (a message box); the
  // drains it runs take the next calls, so none waits behind it.
  Q_INVOKABLE void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (calls_.empty()) return;
        fn = std::move(calls_.front());
        calls_.pop_front();
      }
      fn();
    }
  }

private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;  // guarded by mutex_
};

}  // namespace

void runOnMainThread(const std::function<void()>& fn) {
  if (onMainThread()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  MainThreadQueue::instance().push([&] {
    fn();
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
}

void postToMainThread(std::function<void()> fn, const QObject* guard) {
  if (QCoreApplication::instance() == nullptr) {
    fn();
    return;
  }
  if (guard != nullptr) {
    fn = [alive = QPointer<const QObject>(guard), call = std::move(fn)] {
      if (alive) call();
    };
  }
  MainThreadQueue::instance().push(std::move(fn));
}

void callOnMainThread(std::function<void()> fn, const QObject* guard) {
  if (onMainThread()) {
    fn();
    return;
  }
  postToMainThread(std::move(fn), guard);
}

}  // namespace lumora::platform

#include "questions.moc"
