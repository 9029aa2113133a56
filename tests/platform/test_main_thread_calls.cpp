// Calls handed to the main thread: where and in which order they run, the
// guard that drops them, and the caller that waits for one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dialogs/questions.h"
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

}  // namespace
}  // namespace lumora::platform

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
