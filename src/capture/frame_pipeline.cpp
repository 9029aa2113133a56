// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/frame_pipeline.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/system/system.h"
#include "platform/system/thread_name.h"

namespace lumora::capture {

std::size_t QueueFramesFor(std::size_t frameBytes) {
  if (frameBytes == 0) return kQueueMaxFrames;
  // The two frames in hand count against the bound as well.
  const std::size_t blocks = kQueueBytes / frameBytes;
  const std::size_t queued = blocks > 2 ? blocks - 2 : 0;
  return std::clamp(queued, kQueueMinFrames, kQueueMaxFrames);
}

// ---- PooledFrame ------------------------------------------------------

PooledFrame& PooledFrame::operator=(PooledFrame&& o) noexcept {
  if (this != &o) {
    reset();
    pool_ = o.pool_;
    data_ = o.data_;
    memory_ = o.memory_;
    o.pool_ = nullptr;
    o.data_ = nullptr;
    o.memory_ = nullptr;
  }
  return *this;
}

void PooledFrame::reset() {
  if (pool_ != nullptr && data_ != nullptr) pool_->giveBack(data_, memory_);
  pool_ = nullptr;
  data_ = nullptr;
  memory_ = nullptr;
}

// ---- FramePool --------------------------------------------------------

FramePool::FramePool(std::size_t blockBytes, std::size_t capacity, std::size_t alignedAt, BlockMemory memory)
    : blockBytes_(blockBytes),
      capacity_(capacity),
      lead_((kBlockAlign - alignedAt % kBlockAlign) % kBlockAlign),
      memory_(std::move(memory)) {
  blocks_.reserve(capacity);
  free_.reserve(capacity);
}

PooledFrame FramePool::take() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (!free_.empty()) {
      const FreeBlock b = free_.back();
      free_.pop_back();
      return PooledFrame(this, b.data, b.memory);
    }
    if (blocks_.size() + making_ >= capacity_) return {};
    ++making_;
  }
  // The screen is asked for memory with no lock of the pool held.
  const std::size_t used = lead_ + blockBytes_ + vfw::kFrameReadAheadBytes;
  const std::size_t total = (used + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  Block block;
  std::uint8_t* base = nullptr;
  if (memory_) block.screen = memory_(total);
  if (block.screen && block.screen->size() >= total &&
      reinterpret_cast<std::uintptr_t>(block.screen->data()) % kBlockAlign == 0) {
    base = block.screen->data();
  } else {
    block.screen.reset();
    block.plain.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kBlockAlign, total)));
    base = block.plain.get();
  }
  if (base != nullptr) {
    // What is read past a frame is never used; it is defined all the same.
    std::memset(base + lead_ + blockBytes_, 0, total - lead_ - blockBytes_);
  }
  platform::ScreenMemory* screen = block.screen.get();
  std::lock_guard<std::mutex> g(m_);
  --making_;
  if (base == nullptr) return {};
  blocks_.push_back(std::move(block));
  return PooledFrame(this, base + lead_, screen);
}

void FramePool::prepare(std::size_t count) {
  constexpr std::size_t kPageBytes = 4096;
  std::vector<PooledFrame> made;
  for (std::size_t n = blocksMade(); n < std::min(count, capacity_); ++n) {
    PooledFrame block = take();
    if (!block) break;
    volatile std::uint8_t* bytes = block.data();
    for (std::size_t at = 0; at < blockBytes_; at += kPageBytes) bytes[at] = 0;
    made.push_back(std::move(block));
  }
}

std::size_t FramePool::blocksMade() const {
  std::lock_guard<std::mutex> g(m_);
  return blocks_.size();
}

void FramePool::giveBack(std::uint8_t* block, platform::ScreenMemory* memory) {
  std::lock_guard<std::mutex> g(m_);
  free_.push_back(FreeBlock{block, memory});
}

// ---- FramePipeline ----------------------------------------------------

FramePipeline::FramePipeline(std::size_t frameBytes, std::size_t queueFrames, FrameWriter writer, FrameWritten written,
                             std::size_t pixelOffset, BlockMemory memory)
    : queueFrames_(std::max<std::size_t>(queueFrames, 1)),
      pool_(frameBytes, queueFrames_ + 2, pixelOffset, std::move(memory)),
      writer_(std::move(writer)),
      written_cb_(std::move(written)) {
  encoder_ = std::thread([this] { encoderMain(); });
}

FramePipeline::~FramePipeline() { finish(Finish::Discard); }

PooledFrame FramePipeline::takeBuffer() { return pool_.take(); }

std::size_t FramePipeline::waiting() const {
  std::lock_guard<std::mutex> g(m_);
  return queue_.size();
}

bool FramePipeline::full() const {
  std::lock_guard<std::mutex> g(m_);
  return queue_.size() >= queueFrames_;
}

Handed FramePipeline::hand(PooledFrame frame, std::int32_t index, std::uint32_t capturedMs) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (closed_ || result_.load() != 0) return Handed::Closed;
    if (queue_.size() < queueFrames_) {
      queue_.push_back(Item{std::move(frame), index, capturedMs});
      cv_.notify_one();
      return Handed::Queued;
    }
  }
  ++droppedFull_;
  return Handed::QueueFull;  // `frame` goes back to the pool here
}

void FramePipeline::finish(Finish how) {
  {
    std::lock_guard<std::mutex> g(m_);
    closed_ = true;
    if (how == Finish::Discard) {
      discard_ = true;
      queue_.clear();
    }
  }
  cv_.notify_all();
  if (encoder_.joinable()) encoder_.join();
  // After a failed write the encoder left its queue as it was.
  std::lock_guard<std::mutex> g(m_);
  queue_.clear();
}

void FramePipeline::encoderMain() {
  sys::nameThisThread("lumora-encode");
  try {
    encodeQueued();
  } catch (...) {
    // Whatever the compressor or the file threw ends the writing as a
    // failed write does: the frames written so far stay, and the session
    // reports it.
    result_ = kEncoderThrew;
  }
}

void FramePipeline::encodeQueued() {
  int priority = kNoPriority;  // the level this thread was last given
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [this] { return !queue_.empty() || closed_; });
      if (discard_ || queue_.empty()) return;  // discarded, or closed and drained
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    const int wanted = priority_.load();
    if (wanted != priority && wanted != kNoPriority) {
      priority = wanted;
      sys::setCurrentThreadPriority(wanted);  // a refused level leaves the thread as it was
    }
    // No lock held while compressing, writing and telling.
    const std::int32_t r = writer_(item.index, item.frame.data());
    item.frame.reset();
    if (r != 0) {
      result_ = r;
      return;
    }
    ++written_;
    if (written_cb_) written_cb_(item.index, item.capturedMs);
  }
}

}  // namespace lumora::capture
