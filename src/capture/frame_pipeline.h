// SPDX-License-Identifier: GPL-3.0-or-later
// The frame pipeline of a recording: the recording thread grabs frames on
// time and hands each due frame, with its index, to a bounded queue; an
// encoder thread takes them in order, compresses and writes them.
//
// Threads:
//  - the recording thread owns the pipeline: it creates it, calls
//    takeBuffer(), hand(), and finish(), and destroys it;
//  - the encoder thread (started by the constructor, joined by finish() or
//    the destructor) only pops frames and calls the writer;
//  - the counters and the result are atomics any thread may read.
// The writer is called on the encoder thread with no lock held.
//
// Memory: every frame buffer comes from a pool of fixed-size blocks. At most
// `queueFrames` frames wait in the queue, one is being written and one is
// being grabbed, so the pool never holds more than queueFrames + 2 blocks,
// and after the first few frames no block is allocated any more.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/screen/screen.h"
#include "platform/vfw/vfw_types.h"

namespace lumora::capture {

// Upper bounds of the queue: the frames waiting for the encoder and the two
// in hand together stay within kQueueBytes, and the queue holds at most
// kQueueMaxFrames. A burst of slow frames (a key frame, a disk flush) of a
// few intervals is absorbed; a compressor that is slower than the interval
// for good drops frames instead of letting the memory grow.
inline constexpr std::size_t kQueueBytes = std::size_t{128} << 20;
inline constexpr std::size_t kQueueMaxFrames = 32;
inline constexpr std::size_t kQueueMinFrames = 2;

// Blocks made before a recording's first frame: one being grabbed, one
// being encoded and one waiting between them, which is all a compressor
// that keeps pace uses.
inline constexpr std::size_t kBuffersBeforeStart = 3;

// How many frames of `frameBytes` the queue may hold.
std::size_t QueueFramesFor(std::size_t frameBytes);

class FramePool;

// A block of the pool, given back when this handle goes.
class PooledFrame {
public:
  PooledFrame() = default;
  PooledFrame(FramePool* pool, std::uint8_t* data, platform::ScreenMemory* memory = nullptr)
      : pool_(pool), data_(data), memory_(memory) {}
  PooledFrame(PooledFrame&& o) noexcept : pool_(o.pool_), data_(o.data_), memory_(o.memory_) {
    o.pool_ = nullptr, o.data_ = nullptr, o.memory_ = nullptr;
  }
  PooledFrame& operator=(PooledFrame&& o) noexcept;
  PooledFrame(const PooledFrame&) = delete;
  PooledFrame& operator=(const PooledFrame&) = delete;
  ~PooledFrame() { reset(); }

  std::uint8_t* data() const { return data_; }
  // The screen's memory the block lies in, null for plain memory.
  platform::ScreenMemory* memory() const { return memory_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

private:
  FramePool* pool_ = nullptr;
  std::uint8_t* data_ = nullptr;
  platform::ScreenMemory* memory_ = nullptr;
};

// Memory for a block of the pool that the screen copies into where it lies;
// null where it has none, and the block is plain memory.
using BlockMemory = std::function<std::unique_ptr<platform::ScreenMemory>(std::size_t bytes)>;

// Fixed-size blocks, made on demand up to `capacity` and reused. Thread
// safe: the recording thread takes, the encoder thread gives back.
// A block's byte `alignedAt` (where a frame's pixels start) lies on a
// kBlockAlign boundary, and vfw::kFrameReadAheadBytes readable bytes follow
// its last one, so that the compressor reads the pixels where they lie.
// With `memory`, blocks lie in memory the screen copies into (page aligned)
// where it gives some.
class FramePool {
public:
  static constexpr std::size_t kBlockAlign = 64;
  FramePool(std::size_t blockBytes, std::size_t capacity, std::size_t alignedAt = 0, BlockMemory memory = {});
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A free block, or an empty handle when all `capacity` blocks are out.
  PooledFrame take();
  // Makes `count` blocks (at most the capacity, counting those made
  // already) and writes to every page of each, so that the first frames do
  // not pay for new memory: a page's first touch can cost ten microseconds
  // and more on a virtual machine, tens of milliseconds for a full-HD frame.
  void prepare(std::size_t count);
  std::size_t blockBytes() const { return blockBytes_; }
  // Blocks made so far (never more than the capacity).
  std::size_t blocksMade() const;

private:
  friend class PooledFrame;
  void giveBack(std::uint8_t* block, platform::ScreenMemory* memory);

  struct AlignedFree {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  // One of the two owns a block's memory.
  struct Block {
    std::unique_ptr<std::uint8_t, AlignedFree> plain;
    std::unique_ptr<platform::ScreenMemory> screen;
  };
  struct FreeBlock {
    std::uint8_t* data;
    platform::ScreenMemory* memory;
  };

  const std::size_t blockBytes_;
  const std::size_t capacity_;
  const std::size_t lead_;  // bytes before a block that put its byte `alignedAt` on the boundary
  const BlockMemory memory_;  // called by the taking thread, no lock held
  mutable std::mutex m_;      // guards blocks_, free_ and making_
  std::vector<Block> blocks_;
  std::vector<FreeBlock> free_;
  std::size_t making_ = 0;  // blocks being made outside the lock
};

// Writes one frame at its index; 0 on success, else the failure code (an
// AVIERR value). Called on the encoder thread only.
using FrameWriter = std::function<std::int32_t(std::int32_t index, const std::uint8_t* frame)>;
// Told on the encoder thread after each frame was written.
using FrameWritten = std::function<void(std::int32_t index, std::uint32_t capturedMs)>;

// The result of a pipeline whose writer threw instead of returning a code.
inline constexpr std::int32_t kEncoderThrew = vfw::AVIERR_INTERNAL;

// What hand() did with a frame.
enum class Handed { Queued, QueueFull, Closed };

// How finish() ends the pipeline.
enum class Finish {
  Drain,   // every queued frame is written before the encoder ends
  Discard  // queued frames are dropped; the frame being written completes
};

class FramePipeline {
public:
  // `pixelOffset`: where a frame's pixels start in its buffer (aligned);
  // `memory`: where the buffers lie (plain memory without).
  FramePipeline(std::size_t frameBytes, std::size_t queueFrames, FrameWriter writer, FrameWritten written = {},
                std::size_t pixelOffset = 0, BlockMemory memory = {});
  ~FramePipeline();  // discards and joins when finish() was not called
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // ---- Recording thread ------------------------------------------------
  // A buffer for the next grab. The pool is sized so that one is always
  // free for the grab stage; empty only when memory ran out.
  PooledFrame takeBuffer();
  // Makes the blocks the first frames take before they are due (see
  // FramePool::prepare).
  void prepareBuffers(std::size_t count) { pool_.prepare(count); }
  // Queues the frame for writing, or gives it back when the queue is full
  // (counted) or the pipeline is finishing. Never waits for the encoder.
  Handed hand(PooledFrame frame, std::int32_t index, std::uint32_t capturedMs);
  // True while the queue has no room: a frame grabbed now would be given
  // back. The encoder may make room at any moment; it never takes it away.
  bool full() const;
  // Counts a due frame that was not grabbed because the queue was full.
  void dropForFullQueue() { ++droppedFull_; }
  // Ends the encoder as `how` says and waits for it. Idempotent.
  void finish(Finish how);
  // The encoder does the heavy work of a recording: it runs at the
  // recording's thread priority (a platform level), taken up before the
  // next frame it writes.
  void followPriority(int platformLevel) { priority_.store(platformLevel); }

  // ---- Any thread ------------------------------------------------------
  // A write failed: the encoder takes no further frame.
  bool failed() const { return result_.load() != 0; }
  std::int32_t result() const { return result_.load(); }
  std::int32_t droppedFull() const { return droppedFull_.load(); }
  std::int32_t written() const { return written_.load(); }
  std::size_t queueFrames() const { return queueFrames_; }
  std::size_t waiting() const;  // frames in the queue now
  std::size_t blocksMade() const { return pool_.blocksMade(); }

private:
  struct Item {
    PooledFrame frame;
    std::int32_t index = 0;
    std::uint32_t capturedMs = 0;
  };
  void encoderMain();    // the encoder thread's top: names it, catches everything
  void encodeQueued();   // takes, writes and tells until the queue ends

  const std::size_t queueFrames_;
  FramePool pool_;
  FrameWriter writer_;    // used by the encoder thread only
  FrameWritten written_cb_;

  mutable std::mutex m_;         // guards queue_, closed_, discard_
  std::condition_variable cv_;   // the encoder waits here for frames
  std::deque<Item> queue_;
  bool closed_ = false;   // no more frames come
  bool discard_ = false;  // drop what waits

  std::atomic<std::int32_t> result_{0};       // encoder writes, any reads
  std::atomic<std::int32_t> written_{0};      // encoder writes, any reads
  std::atomic<std::int32_t> droppedFull_{0};  // recording thread writes, any reads
  static constexpr int kNoPriority = INT32_MIN;
  std::atomic<int> priority_{kNoPriority};    // recording thread writes, encoder reads
  std::thread encoder_;                       // last: started once all above exists
};

}  // namespace lumora::capture
