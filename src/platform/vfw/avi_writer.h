// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a video file through a libavformat muxer onto a file descriptor of
// its own. Frames go to given positions; positions skipped between two
// writes become empty frames. Disk space for each frame and for the closing
// index is reserved before the frame is written, so that a full disk fails a
// write cleanly and the file can still be finished as a valid AVI of what was
// written. Internal to the vfw layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vfw/ffutil.h"
#include "platform/vfw/stream_format.h"

namespace lumora::vfw::detail {

// The buffer type of an AVIOContext's write callback (const from FFmpeg 7).
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using AvioWriteBuffer = const std::uint8_t*;
#else
using AvioWriteBuffer = std::uint8_t*;
#endif

class AviWriter {
public:
  struct Options {
    const char* muxer = "avi";
    bool flushEachFrame = true;             // report a failing disk at once
    bool emptyFrames = true;                // skipped positions as empty frames (AVI)
    std::size_t ioBufferSize = 256 * 1024;
  };

  // Creates (or truncates) the file: AVIERR_FILEOPEN when it cannot.
  static HRESULT create(const std::string& path, const Options& options, std::unique_ptr<AviWriter>& out);
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  HRESULT addStream(const StreamInfo& info, int& index);
  // Once per stream (a second call must repeat the same format).
  HRESULT setFormat(int index, const StreamFormat& format);

  int streamCount() const { return static_cast<int>(streams_.size()); }
  const StreamInfo& info(int index) const { return streams_[static_cast<std::size_t>(index)].info; }
  bool hasFormat(int index) const { return streams_[static_cast<std::size_t>(index)].hasFormat; }
  const StreamFormat& format(int index) const { return streams_[static_cast<std::size_t>(index)].format; }
  std::int64_t lastPosition(int index) const { return streams_[static_cast<std::size_t>(index)].last; }

  // Writes one frame at `pos`, greater than the stream's last position. The
  // packet's data, size, key flag and side data are used; its timing fields
  // are set here.
  HRESULT write(int index, std::int64_t pos, AVPacket* pkt);
  HRESULT writeBytes(int index, std::int64_t pos, const std::uint8_t* data, std::size_t size, bool key);

  // Writes the index and closing headers and closes the file; also done by
  // the destructor. Returns the first error met while finishing.
  HRESULT finish();

private:
  struct Stream {
    StreamInfo info;
    bool hasFormat = false;
    StreamFormat format;
    AVStream* st = nullptr;
    std::int64_t last = -1;
  };

  AviWriter() = default;
  HRESULT writeHeader();
  // Takes AVIF_TRUSTCKTYPE out of the main header the muxer wrote and, once
  // the file is finished, sets the header's largest chunk and highest data
  // rate from what was written (the muxer leaves 1 MB and the sum of the
  // streams' nominal bit rates there).
  bool fixMainHeader();
  // Counts one chunk of `payload` bytes of stream `s` at position `pos`.
  void countChunk(const Stream& s, std::int64_t pos, std::int64_t payload);
  bool reserve(std::int64_t end);
  std::int64_t indexReserve(std::int64_t entries) const;

  static int writeCb(void* opaque, AvioWriteBuffer buf, int size);
  static std::int64_t seekCb(void* opaque, std::int64_t offset, int whence);

  Options options_;
  int fd_ = -1;
  std::int64_t pos_ = 0;        // where the next write goes
  std::int64_t end_ = 0;        // bytes in the file
  std::int64_t allocated_ = 0;  // bytes reserved on disk
  bool reserving_ = true;       // false on a file system without fallocate
  AVIOContext* pb_ = nullptr;
  AVFormatContext* oc_ = nullptr;
  std::vector<Stream> streams_;
  std::int64_t entries_ = 0;  // index entries so far, empty frames included
  std::uint32_t largestChunk_ = 0;               // the largest chunk's payload
  std::vector<std::uint64_t> bytesInSecond_;     // chunk bytes (headers included) by whole second
  bool headerWritten_ = false;
  bool finished_ = false;
  HRESULT broken_ = AVIERR_OK;  // a failure after which nothing more is written
};

}  // namespace lumora::vfw::detail
