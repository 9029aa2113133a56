// SPDX-License-Identifier: GPL-3.0-or-later
// Calls handed to the main thread: where and in which order they run, the
// guard that drops them, the caller that waits for one, the calls behind a
// message box, and the end of the calls when the program ends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/main_thread/main_thread_calls.h"
#include "support/qt_wait.h"

namespace lumora::platform {
namespace {

using namespace std::chrono_literals;

bool onMain() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

TEST(MainThreadCalls, PostedFromWorkersRunOnTheMainThreadInTheirOrder) {
  // Plain fields, written by the calls and read here: ThreadSanitizer sees
  // the hand-over through the queue.
  std::vector<int> seen[2];
  int offMain = 0;
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i) {
        postToMainThread([&, w, i] {
          if (!onMain()) ++offMain;
          seen[w].push_back(i);
          ++done;
        });
      }
    });
  }
  for (auto& t : workers) t.join();
  ASSERT_TRUE(testing::waitProcessingEvents([&] { return done == 400; }, 10s));
  EXPECT_EQ(offMain, 0);
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(s[static_cast<std::size_t>(i)], i);
  }
}

TEST(MainThreadCalls, AGuardDestroyedFirstDropsTheCall) {
  auto gone = std::make_unique<QObject>();
  QObject kept;
  int ranGone = 0, ranKept = 0;
  std::thread([&] {
    postToMainThread([&] { ++ranGone; }, gone.get());
    postToMainThread([&] { ++ranKept; }, &kept);
  }).join();
  gone.reset();
  ASSERT_TRUE(testing::waitProcessingEvents([&] { return ranKept == 1; }, 10s));
  EXPECT_EQ(ranGone, 0);
}

TEST(MainThreadCalls, WhereEachKindRuns) {
  // On the main thread: run and call at once, post later.
  int order = 0, ranAt = -1, calledAt = -1, postedAt = -1;
  runOnMainThread([&] { ranAt = order++; });
  callOnMainThread([&] { calledAt = order++; });
  postToMainThread([&] { postedAt = order++; });
  EXPECT_EQ(ranAt, 0);
  EXPECT_EQ(calledAt, 1);
  EXPECT_EQ(postedAt, -1);
  ASSERT_TRUE(testing::waitProcessingEvents([&] { return postedAt == 2; }, 10s));

  // From a worker: run waits for the main thread and sees what it did.
  int answer = 0;
  bool ranOnMain = false;
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    runOnMainThread([&] {
      ranOnMain = onMain();
      answer = 42;
    });
    EXPECT_EQ(answer, 42);
    workerDone = true;
  });
  ASSERT_TRUE(testing::waitProcessingEvents([&] { return workerDone.load(); }, 10s));
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

// What a message box does to the main thread: a nested event loop, here
// left when `done` holds or after `deadline`.
void holdBox(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(MainThreadCalls, CallsQueuedBehindABoxRunWhileItIsOpen) {
  MainThreadCalls calls;
  std::atomic<bool> postedRan{false}, waitedRan{false};
  bool boxOpen = false, postedInBox = false, waitedInBox = false, waitedOk = false;
  // The box and a call behind it are both queued before the main thread
  // looks at the queue; a waited call comes while the box is open.
  std::thread([&] {
    calls.post([&] {
      boxOpen = true;
      holdBox([&] { return postedRan && waitedRan; }, 10s);
      boxOpen = false;
    });
    calls.post([&] {
      postedInBox = boxOpen;
      postedRan = true;
    });
  }).join();
  std::thread waiter([&] {
    waitedOk = calls.run([&] {
      waitedInBox = boxOpen;
      waitedRan = true;
    });
  });
  ASSERT_TRUE(testing::waitProcessingEvents([&] { return postedRan && waitedRan && !boxOpen; }, 20s));
  waiter.join();
  EXPECT_TRUE(postedInBox);
  EXPECT_TRUE(waitedInBox);
  EXPECT_TRUE(waitedOk);
}

TEST(MainThreadCalls, EndingReleasesTheCallersWhoseCallsHaveNotBegun) {
  MainThreadCalls calls;
  std::atomic<int> ran{0};
  std::atomic<int> skipped{0};
  // The main thread does not take calls while two callers queue theirs.
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&] {
      if (!calls.run([&] { ++ran; })) ++skipped;
    });
  }
  ASSERT_TRUE(testing::waitUntil([&] { return calls.waiting() == 2; }, 10s));
  calls.end();
  for (auto& t : callers) t.join();  // released without the main thread
  EXPECT_EQ(skipped, 2);
  EXPECT_TRUE(calls.ended());

  // Later calls: a waited one is skipped at once, from any thread; a
  // posted one still runs, after everything queued before it.
  bool laterOk = true;
  std::thread([&] { laterOk = calls.run([&] { ++ran; }); }).join();
  EXPECT_FALSE(laterOk);
  EXPECT_FALSE(calls.run([&] { ++ran; }));
  bool posted = false;
  std::thread([&] { calls.post([&] { posted = true; }); }).join();
  ASSERT_TRUE(testing::waitProcessingEvents([&] { return posted; }, 10s));
  EXPECT_EQ(ran, 0);
}

TEST(MainThreadCalls, ACallThatRunsIsWaitedForToItsEnd) {
  MainThreadCalls calls;
  // The call ends the calls itself (a termination signal handled inside
  // its box), then goes on: its caller waits for it and sees what it did.
  int answer = 0;
  std::atomic<bool> callerDone{false};
  bool ok = false;
  std::thread caller([&] {
    ok = calls.run([&] {
      calls.end();
      answer = 42;
    });
    callerDone = true;
  });
  ASSERT_TRUE(testing::waitProcessingEvents([&] { return callerDone.load(); }, 10s));
  caller.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(answer, 42);
}

TEST(MainThreadCalls, AbandoningReleasesTheCallerOfTheCallThatRuns) {
  MainThreadCalls calls;
  // The main thread will not come back to this call (its display is
  // gone): the caller goes on while the call still runs. The call lives
  // here, not on the caller's stack.
  std::atomic<bool> callerDone{false};
  bool releasedWhileRunning = false, ok = true;
  const std::function<void()> call = [&] {
    calls.abandon();
    holdBox([&] { return callerDone.load(); }, 10s);
    releasedWhileRunning = callerDone;
  };
  std::thread caller([&] {
    ok = calls.run(call);
    callerDone = true;
  });
  ASSERT_TRUE(testing::waitProcessingEvents([&] { return callerDone.load(); }, 20s));
  caller.join();
  EXPECT_TRUE(releasedWhileRunning);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace lumora::platform

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
