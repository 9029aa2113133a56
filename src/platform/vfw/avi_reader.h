// SPDX-License-Identifier: GPL-3.0-or-later
// Reads AVI files through libavformat's demuxer on a file descriptor that
// stays open as long as anything refers to the file, so that streams taken
// from it outlive the handles that opened it. Each pass over a stream's
// frames has a demuxer of its own; nothing is read into memory beyond the
// demuxer's index. Internal to the vfw layer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vfw/ffutil.h"
#include "platform/vfw/stream_format.h"

namespace lumora::vfw::detail {

class SourceFile {
public:
  struct Stream {
    int avIndex = -1;
    StreamInfo info;
    StreamFormat format;
  };

  // AVIERR_FILEOPEN when the file cannot be opened, AVIERR_BADFORMAT when it
  // is no AVI or its headers are damaged, AVIERR_FILEREAD on a read error.
  static HRESULT open(const std::string& path, std::shared_ptr<SourceFile>& out);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // The video streams, in file order.
  const std::vector<Stream>& streams() const { return streams_; }

  // A demuxer context over this file (the one that read the headers when it
  // is still unused); null on failure with *error set.
  AVFormatContext* openContext(HRESULT* error) const;

private:
  SourceFile() = default;
  static int readCb(void* opaque, std::uint8_t* buf, int size);
  static std::int64_t seekCb(void* opaque, std::int64_t offset, int whence);

  int fd_ = -1;
  std::vector<Stream> streams_;
  mutable std::mutex spareMutex_;
  mutable AVFormatContext* spare_ = nullptr;
};

// Closes a demuxer context made by SourceFile::openContext.
void closeContext(AVFormatContext* ctx);

// One pass over the frames of one stream, in order. Positions are frame
// numbers; positions without a frame (empty frames) are skipped.
class Demuxer {
public:
  static HRESULT open(std::shared_ptr<const SourceFile> file, int stream, std::unique_ptr<Demuxer>& out);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Fills `pkt` (unreferenced first) with the next frame and its position;
  // `end` at the end of the stream. AVIERR_FILEREAD when the data cannot be
  // read; a damaged frame is skipped and reported as AVIERR_FILEREAD at the
  // end.
  HRESULT next(std::int64_t& pos, AVPacket* pkt, bool& end);
  const AVCodecParameters* codecParameters() const;

private:
  Demuxer() = default;
  std::shared_ptr<const SourceFile> file_;
  AVFormatContext* ctx_ = nullptr;
  int avIndex_ = -1;
  std::int64_t last_ = -1;
  std::int64_t base_ = 0;
  bool first_ = true;
  bool damaged_ = false;
};

// The longest run of empty frames accepted between two frames of a file
// being read; a longer one means damaged timing.
inline constexpr std::int64_t kMaxGap = std::int64_t{1} << 22;

}  // namespace lumora::vfw::detail
