// SPDX-License-Identifier: GPL-3.0-or-later
// The frame pipeline on its own: order, a full queue, draining, discarding,
// a failed write, and the pool's reuse of its blocks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture/frame_pipeline.h"
#include "platform/system/system.h"

using namespace lumora::capture;

namespace {

// A writer that records what it got and can be held at a gate.
struct RecordingWriter {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::int32_t> indices;  // in the order written
  std::vector<std::uint8_t> firstBytes;
  bool gateOpen = true;
  int entered = 0;           // calls begun
  int failAt = -1;           // the call (0-based) that fails
  std::int32_t failCode = -2147205010;

  FrameWriter writer() {
    return [this](std::int32_t index, const std::uint8_t* frame) -> std::int32_t {
      std::unique_lock<std::mutex> lock(m);
      const int call = entered++;
      cv.notify_all();
      cv.wait(lock, [this] { return gateOpen; });
      if (call == failAt) return failCode;
      indices.push_back(index);
      firstBytes.push_back(frame[0]);
      return 0;
    };
  }
  void close() {
    std::lock_guard<std::mutex> g(m);
    gateOpen = false;
  }
  void open() {
    {
      std::lock_guard<std::mutex> g(m);
      gateOpen = true;
    }
    cv.notify_all();
  }
  // Waits (with a deadline) until `n` calls have begun.
  bool waitEntered(int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered >= n; });
  }
};

Handed handFrame(FramePipeline& p, std::int32_t index) {
  PooledFrame f = p.takeBuffer();
  EXPECT_TRUE(f);
  if (!f) return Handed::Closed;
  std::memset(f.data(), index & 0xFF, 16);
  return p.hand(std::move(f), index, static_cast<std::uint32_t>(index) * 20);
}

template <typename F>
bool waitUntil(F cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

TEST(QueueBound, FramesForASize) {
  struct Case { std::size_t frameBytes, frames; };
  const Case cases[] = {
      {0, kQueueMaxFrames},
      {40 + 64 * 48 * 4, kQueueMaxFrames},          // a small region: the frame cap
      {40 + 1920 * 1080 * 4, 14},                   // 16 blocks of 8 MB, two of them in hand
      {40 + 3840 * 2160 * 4, 2},                    // 4 blocks of 33 MB: two queued
      {kQueueBytes, kQueueMinFrames},               // one frame fills the bound: still two
      {kQueueBytes / 34, kQueueMaxFrames},          // 34 fit, 32 queued
      {kQueueBytes / 20, 18},
  };
  for (const auto& c : cases) EXPECT_EQ(QueueFramesFor(c.frameBytes), c.frames) << c.frameBytes;
}

TEST(Pipeline, WritesEveryFrameInIndexOrderAndDrainsAtTheEnd) {
  RecordingWriter w;
  std::vector<std::int32_t> told;
  FramePipeline p(64, 4, w.writer(), [&](std::int32_t index, std::uint32_t) { told.push_back(index); });
  w.close();
  // The encoder holds frame 0 at the gate; four more wait in the queue.
  ASSERT_EQ(handFrame(p, 0), Handed::Queued);
  ASSERT_TRUE(w.waitEntered(1));
  for (std::int32_t i : {1, 3, 4, 7}) EXPECT_EQ(handFrame(p, i), Handed::Queued) << i;
  w.open();
  p.finish(Finish::Drain);
  EXPECT_EQ(w.indices, (std::vector<std::int32_t>{0, 1, 3, 4, 7}));
  EXPECT_EQ(w.firstBytes, (std::vector<std::uint8_t>{0, 1, 3, 4, 7}));
  EXPECT_EQ(told, w.indices);
  EXPECT_EQ(p.written(), 5);
  EXPECT_EQ(p.droppedFull(), 0);
  EXPECT_EQ(p.result(), 0);
  // After the end nothing more is taken.
  EXPECT_EQ(handFrame(p, 9), Handed::Closed);
}

TEST(Pipeline, AFullQueueDropsAndCountsWithoutWaiting) {
  RecordingWriter w;
  FramePipeline p(64, 3, w.writer());
  w.close();
  ASSERT_EQ(handFrame(p, 0), Handed::Queued);
  ASSERT_TRUE(w.waitEntered(1));
  for (std::int32_t i = 1; i <= 3; ++i) EXPECT_EQ(handFrame(p, i), Handed::Queued) << i;
  // The queue is full while the encoder is stuck: these return at once.
  for (std::int32_t i = 4; i <= 8; ++i) EXPECT_EQ(handFrame(p, i), Handed::QueueFull) << i;
  EXPECT_EQ(p.droppedFull(), 5);
  EXPECT_EQ(p.waiting(), 3u);
  // A dropped frame's buffer went back to the pool: the grab stage never
  // runs out, and the pool never made more than queue + 2 blocks.
  EXPECT_LE(p.blocksMade(), 3u + 2u);
  w.open();
  p.finish(Finish::Drain);
  EXPECT_EQ(w.indices, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(p.written(), 4);
}

TEST(Pipeline, DiscardDropsWhatWaitsAndEndsAfterTheFrameInHand) {
  RecordingWriter w;
  FramePipeline p(64, 5, w.writer());
  w.close();
  ASSERT_EQ(handFrame(p, 0), Handed::Queued);
  ASSERT_TRUE(w.waitEntered(1));
  for (std::int32_t i = 1; i <= 5; ++i) ASSERT_EQ(handFrame(p, i), Handed::Queued);
  std::thread stopper([&] { p.finish(Finish::Discard); });
  // The queue is emptied at once, while the encoder still holds frame 0.
  ASSERT_TRUE(waitUntil([&] { return p.waiting() == 0; }));
  w.open();
  stopper.join();
  EXPECT_EQ(w.indices, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(p.written(), 1);
}

TEST(Pipeline, AFailedWriteStopsTheEncoderAndRefusesFurtherFrames) {
  RecordingWriter w;
  w.failAt = 2;
  FramePipeline p(64, 8, w.writer());
  for (std::int32_t i = 0; i < 5; ++i) handFrame(p, i);
  ASSERT_TRUE(waitUntil([&] { return p.failed(); }));
  EXPECT_EQ(p.result(), w.failCode);
  EXPECT_EQ(handFrame(p, 10), Handed::Closed);
  p.finish(Finish::Drain);  // returns: the encoder has ended
  EXPECT_EQ(w.indices, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(p.written(), 2);
}

TEST(Pipeline, AWriterThatThrowsEndsTheEncoderAsAFailedWrite) {
  std::vector<std::int32_t> indices;
  char threadName[16] = {};
  FramePipeline p(64, 8, [&](std::int32_t index, const std::uint8_t*) -> std::int32_t {
    pthread_getname_np(pthread_self(), threadName, sizeof threadName);
    if (index == 2) throw std::logic_error("broken");
    indices.push_back(index);
    return 0;
  });
  for (std::int32_t i = 0; i < 5; ++i) handFrame(p, i);
  ASSERT_TRUE(waitUntil([&] { return p.failed(); }));
  EXPECT_EQ(p.result(), kEncoderThrew);
  EXPECT_EQ(handFrame(p, 10), Handed::Closed);
  p.finish(Finish::Drain);
  EXPECT_EQ(indices, (std::vector<std::int32_t>{0, 1}));
  EXPECT_STREQ(threadName, "lumora-encode");
}

// The pixels of a frame start on a 64-byte boundary, wherever the header
// ends, and the read-ahead past the frame is the block's own memory.
TEST(Pipeline, PoolBlocksAlignThePixelsAndReachPastTheFrame) {
  struct Case {
    std::size_t blockBytes, pixelOffset;
  } cases[] = {{1, 0}, {64, 40}, {100 * 1024 + 3, 40}, {4096, 40 + 1024}, {7 * 1024 * 1024, 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blockBytes) + " bytes, pixels at " + std::to_string(c.pixelOffset));
    FramePool pool(c.blockBytes, 3, c.pixelOffset);
    std::vector<PooledFrame> taken;
    for (int i = 0; i < 3; ++i) {
      PooledFrame f = pool.take();
      ASSERT_TRUE(f);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f.data() + c.pixelOffset) % FramePool::kBlockAlign, 0u);
      // Written to the end and read past it: AddressSanitizer would stop here.
      std::memset(f.data(), 0xA5, c.blockBytes);
      const std::uint8_t* end = f.data() + c.blockBytes;
      EXPECT_EQ(std::count(end, end + lumora::vfw::kFrameReadAheadBytes, 0), 64);
      taken.push_back(std::move(f));
    }
    EXPECT_FALSE(pool.take());
  }
}

TEST(Pipeline, PoolBlocksLieInTheScreensMemoryWhereItGivesFitMemory) {
  // The screen's memory serves where it is big enough and aligned; a
  // screen that gives none, too little or misaligned memory leaves the
  // block in plain memory.
  enum class Gives { Fit, None, TooSmall, Misaligned };
  class Memory final : public lumora::platform::ScreenMemory {
  public:
    Memory(std::size_t size, std::size_t skew) : bytes_(size + 4096), skew_(skew), size_(size) {}
    std::uint8_t* data() const override {
      const auto base = reinterpret_cast<std::uintptr_t>(bytes_.data());
      return reinterpret_cast<std::uint8_t*>((base + 4095) / 4096 * 4096 + skew_);
    }
    std::size_t size() const override { return size_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t skew_, size_;
  };
  for (Gives gives : {Gives::Fit, Gives::None, Gives::TooSmall, Gives::Misaligned}) {
    SCOPED_TRACE(static_cast<int>(gives));
    int asked = 0;
    FramePool pool(1000, 2, 40, [&](std::size_t bytes) -> std::unique_ptr<lumora::platform::ScreenMemory> {
      ++asked;
      EXPECT_GE(bytes, 1000 + lumora::vfw::kFrameReadAheadBytes);
      if (gives == Gives::None) return nullptr;
      return std::make_unique<Memory>(gives == Gives::TooSmall ? bytes - 1 : bytes, gives == Gives::Misaligned ? 8 : 0);
    });
    std::vector<PooledFrame> taken;
    for (int i = 0; i < 2; ++i) {
      PooledFrame f = pool.take();
      ASSERT_TRUE(f);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f.data() + 40) % FramePool::kBlockAlign, 0u);
      if (gives == Gives::Fit) {
        ASSERT_NE(f.memory(), nullptr);
        EXPECT_GE(f.data(), f.memory()->data());
        EXPECT_LE(f.data() + 1000 + lumora::vfw::kFrameReadAheadBytes, f.memory()->data() + f.memory()->size());
      } else {
        EXPECT_EQ(f.memory(), nullptr);
      }
      std::memset(f.data(), 0xA5, 1000);
      taken.push_back(std::move(f));
    }
    EXPECT_FALSE(pool.take());
    // A block given back comes again with its memory; none is asked for.
    lumora::platform::ScreenMemory* const memory = taken.back().memory();
    std::uint8_t* const data = taken.back().data();
    taken.pop_back();
    PooledFrame again = pool.take();
    EXPECT_EQ(again.data(), data);
    EXPECT_EQ(again.memory(), memory);
    EXPECT_EQ(asked, 2);
  }
}

TEST(Pipeline, BuffersAreReusedInTheSteadyState) {
  RecordingWriter w;
  FramePipeline p(1 << 16, 16, w.writer());
  for (std::int32_t i = 0; i < 200; ++i) {
    ASSERT_EQ(handFrame(p, i), Handed::Queued);
    ASSERT_TRUE(waitUntil([&] { return p.written() == i + 1; }));
  }
  // One frame at a time in flight: two blocks at most, whatever the count.
  EXPECT_LE(p.blocksMade(), 2u);
  p.finish(Finish::Drain);
  EXPECT_EQ(p.written(), 200);
}

// Blocks made ahead of the first frame are the ones the frames take; no
// more are made than asked for or than the pool may hold.
TEST(Pipeline, BlocksMadeAheadAreTheOnesTheFramesTake) {
  struct Case { std::size_t capacity, asked, made; };
  const Case cases[] = {{5, 3, 3}, {2, 3, 2}, {5, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    int asked = 0;
    FramePool pool(1 << 16, c.capacity, 40, [&](std::size_t) -> std::unique_ptr<lumora::platform::ScreenMemory> {
      ++asked;
      return nullptr;
    });
    pool.prepare(c.asked);
    EXPECT_EQ(pool.blocksMade(), c.made);
    pool.prepare(c.asked);  // a second call makes nothing more
    EXPECT_EQ(pool.blocksMade(), c.made);
    std::vector<PooledFrame> taken;
    for (std::size_t i = 0; i < c.made; ++i) taken.push_back(pool.take());
    EXPECT_EQ(pool.blocksMade(), c.made);
    EXPECT_EQ(asked, static_cast<int>(c.made));
  }
}

TEST(Pipeline, DestroyingAnUnfinishedPipelineDiscardsAndJoins) {
  RecordingWriter w;
  {
    FramePipeline p(64, 4, w.writer());
    for (std::int32_t i = 0; i < 4; ++i) handFrame(p, i);
  }
  EXPECT_LE(w.indices.size(), 4u);
  for (std::size_t i = 0; i < w.indices.size(); ++i) EXPECT_EQ(w.indices[i], static_cast<std::int32_t>(i));
}

// The encoder does the heavy work: it runs at the recording's priority,
// changed before the next frame when the recording's changes.
TEST(Pipeline, TheEncoderTakesUpTheRecordingsPriority) {
  std::vector<int> nices;
  FramePipeline p(64, 4, [&](std::int32_t, const std::uint8_t*) -> std::int32_t {
    errno = 0;
    nices.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    return errno == 0 ? 0 : -1;
  });
  ASSERT_EQ(handFrame(p, 0), Handed::Queued);  // no level given yet: the thread's own
  ASSERT_TRUE(waitUntil([&] { return p.written() == 1; }));
  const int before = nices.at(0);
  struct Case {
    int level;  // lowering needs no privilege
  };
  std::int32_t index = 1;
  std::vector<int> expected{before};
  for (const Case c : {Case{-1}, Case{-2}, Case{-1}}) {
    p.followPriority(c.level);
    ASSERT_EQ(handFrame(p, index), Handed::Queued);
    ASSERT_TRUE(waitUntil([&] { return p.written() == index + 1; }));
    ++index;
    int nice = 0;
    ASSERT_TRUE(lumora::sys::niceForPriority(c.level, nice));
    expected.push_back(nice);
  }
  p.finish(Finish::Drain);
  EXPECT_EQ(nices, expected);
}
