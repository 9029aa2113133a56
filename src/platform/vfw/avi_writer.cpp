// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vfw/avi_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace lumora::vfw::detail {

namespace {

constexpr std::int64_t kHeaderReserve = 256 * 1024;
constexpr std::int64_t kMinStep = 1 << 20;
constexpr std::int64_t kMaxStep = 64 << 20;
constexpr std::uint32_t kMaxFrameRate = 1000;  // frames per second the AVI muxer keeps exact

// The main header's flag that tells readers to take a chunk's type for its
// key-frame flag ("db" key, "dc" delta). The muxer sets it, yet writes key
// and delta frames alike as "dc": a reader that trusts it finds no key frame
// after the first. The index says which frames are key frames.
constexpr std::uint32_t kAvifTrustCkType = 0x800;

HRESULT openError(int err) {
  switch (err) {
    case ENOMEM: return AVIERR_MEMORY;
    case ENOSPC:
    case EDQUOT: return AVIERR_FILEWRITE;
    default: return AVIERR_FILEOPEN;
  }
}

}  // namespace

HRESULT AviWriter::create(const std::string& path, const Options& options, std::unique_ptr<AviWriter>& out) {
  quietLogs();
  std::unique_ptr<AviWriter> w(new AviWriter());
  w->options_ = options;
  w->fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (w->fd_ < 0) return openError(errno);
  struct stat stb {};
  if (fstat(w->fd_, &stb) != 0 || !S_ISREG(stb.st_mode)) {
    // A muxer needs a seekable regular file for its index.
    return AVIERR_FILEOPEN;
  }
  if (avformat_alloc_output_context2(&w->oc_, nullptr, options.muxer, nullptr) < 0 || !w->oc_) return AVIERR_MEMORY;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(options.ioBufferSize));
  if (!buffer) return AVIERR_MEMORY;
  w->pb_ = avio_alloc_context(buffer, static_cast<int>(options.ioBufferSize), 1, w.get(), nullptr, &AviWriter::writeCb,
                              &AviWriter::seekCb);
  if (!w->pb_) {
    av_free(buffer);
    return AVIERR_MEMORY;
  }
  w->oc_->pb = w->pb_;
  w->oc_->flags |= AVFMT_FLAG_CUSTOM_IO;
  out = std::move(w);
  return AVIERR_OK;
}

AviWriter::~AviWriter() {
  finish();
  if (oc_) avformat_free_context(oc_);
  if (pb_) {
    av_freep(&pb_->buffer);
    avio_context_free(&pb_);
  }
  if (fd_ >= 0) ::close(fd_);
}

int AviWriter::writeCb(void* opaque, AvioWriteBuffer buf, int size) {
  auto* w = static_cast<AviWriter*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(w->fd_, buf + done, static_cast<std::size_t>(size - done), w->pos_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    if (n == 0) return AVERROR(ENOSPC);
    done += static_cast<int>(n);
    w->pos_ += n;
    w->end_ = std::max(w->end_, w->pos_);
  }
  return done;
}

std::int64_t AviWriter::seekCb(void* opaque, std::int64_t offset, int whence) {
  auto* w = static_cast<AviWriter*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return w->end_;
    case SEEK_SET: break;
    case SEEK_CUR: offset += w->pos_; break;
    case SEEK_END: offset += w->end_; break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  w->pos_ = offset;
  return offset;
}

bool AviWriter::reserve(std::int64_t end) {
  if (!reserving_ || end <= allocated_) return true;
  const std::int64_t step = std::clamp(end / 8, kMinStep, kMaxStep);
  for (std::int64_t target : {end + step, end}) {
    for (;;) {
      if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, allocated_, target - allocated_) == 0) {
        allocated_ = target;
        return true;
      }
      if (errno != EINTR) break;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV) {
      reserving_ = false;  // the file system cannot promise space: rely on write errors
      return true;
    }
    if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) return false;
  }
  return false;
}

std::int64_t AviWriter::indexReserve(std::int64_t entries) const {
  // idx1 (16 bytes an entry), OpenDML leaf indexes (8 bytes an entry), and
  // the chunk headers of a new RIFF list.
  return 64 * 1024 + 24 * entries + 64 * static_cast<std::int64_t>(streams_.size());
}

HRESULT AviWriter::addStream(const StreamInfo& info, int& index) {
  if (finished_) return AVIERR_BADHANDLE;
  if (headerWritten_) return AVIERR_UNSUPPORTED;  // streams come before the first frame
  if (info.fccType != streamtypeVIDEO && info.fccType != streamtypeAUDIO) return AVIERR_UNSUPPORTED;
  // Audio positions count sample frames: no limit on their rate.
  const bool video = info.fccType == streamtypeVIDEO;
  if (info.rate == 0 || info.scale == 0 || (video && info.rate > info.scale * std::uint64_t{kMaxFrameRate})) {
    return AVIERR_BADPARAM;
  }
  if (streams_.size() >= 99) return AVIERR_UNSUPPORTED;
  Stream s;
  s.info = info;
  s.st = avformat_new_stream(oc_, nullptr);
  if (!s.st) return AVIERR_MEMORY;
  s.st->time_base = AVRational{static_cast<int>(std::min<std::uint32_t>(info.scale, INT_MAX)),
                               static_cast<int>(std::min<std::uint32_t>(info.rate, INT_MAX))};
  s.st->avg_frame_rate = av_inv_q(s.st->time_base);
  s.st->r_frame_rate = s.st->avg_frame_rate;
  if (!info.name.empty()) av_dict_set(&s.st->metadata, "title", info.name.c_str(), 0);
  streams_.push_back(std::move(s));
  index = static_cast<int>(streams_.size()) - 1;
  return AVIERR_OK;
}

HRESULT AviWriter::setFormat(int index, const StreamFormat& format) {
  if (finished_ || index < 0 || index >= streamCount()) return AVIERR_BADHANDLE;
  Stream& s = streams_[static_cast<std::size_t>(index)];
  if (s.hasFormat) return s.format == format ? AVIERR_OK : AVIERR_UNSUPPORTED;
  if (headerWritten_) return AVIERR_UNSUPPORTED;
  if (!format.toCodecParameters(s.st->codecpar)) return AVIERR_MEMORY;
  s.format = format;
  s.hasFormat = true;
  return AVIERR_OK;
}

HRESULT AviWriter::writeHeader() {
  for (const Stream& s : streams_) {
    if (!s.hasFormat) return AVIERR_BADFORMAT;
  }
  if (streams_.empty()) return AVIERR_NODATA;
  std::int64_t extra = 0;
  for (const Stream& s : streams_) extra += static_cast<std::int64_t>(s.format.extra.size()) + 4096;
  if (!reserve(pos_ + kHeaderReserve + extra + indexReserve(0))) return AVIERR_FILEWRITE;
  const int r = avformat_write_header(oc_, nullptr);
  if (r < 0) {
    broken_ = writeError(r);
    return broken_;
  }
  avio_flush(pb_);
  if (pb_->error < 0) {
    broken_ = writeError(pb_->error);
    return broken_;
  }
  if (std::strcmp(options_.muxer, "avi") == 0 && !fixMainHeader()) {
    broken_ = AVIERR_FILEWRITE;
    return broken_;
  }
  headerWritten_ = true;
  return AVIERR_OK;
}

void AviWriter::countChunk(const Stream& s, std::int64_t pos, std::int64_t payload) {
  largestChunk_ = static_cast<std::uint32_t>(std::max<std::int64_t>(largestChunk_, payload));
  // Positions count frames (video) or sample frames (sound): the second a
  // chunk starts in is pos * scale / rate.
  const std::uint64_t second = static_cast<std::uint64_t>(pos) * s.info.scale / s.info.rate;
  if (second >= bytesInSecond_.size()) bytesInSecond_.resize(second + 1, 0);
  bytesInSecond_[second] += static_cast<std::uint64_t>(payload) + 8 + (payload & 1);
}

bool AviWriter::fixMainHeader() {
  // RIFF "AVI " / LIST hdrl / avih, then the main header: micro seconds per
  // frame, max bytes per second, padding, flags, frames, initial frames,
  // streams, suggested buffer size, ...
  constexpr std::size_t kMaxBytesPerSecAt = 32 + 4;
  constexpr std::size_t kFlagsAt = 32 + 12;
  constexpr std::size_t kSuggestedBufferAt = 32 + 28;
  std::uint8_t head[64];
  ssize_t n = 0;
  do {
    n = ::pread(fd_, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n < static_cast<ssize_t>(sizeof head)) return false;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "AVI LIST", 8) != 0 ||
      std::memcmp(head + 20, "hdrlavih", 8) != 0) {
    return false;
  }
  std::uint32_t flags = 0;
  std::memcpy(&flags, head + kFlagsAt, 4);
  flags &= ~kAvifTrustCkType;
  std::memcpy(head + kFlagsAt, &flags, 4);
  if (finished_) {
    const std::uint64_t peak =
        bytesInSecond_.empty() ? 0 : *std::max_element(bytesInSecond_.begin(), bytesInSecond_.end());
    const auto maxBytesPerSec = static_cast<std::uint32_t>(std::min<std::uint64_t>(peak, UINT32_MAX));
    std::memcpy(head + kMaxBytesPerSecAt, &maxBytesPerSec, 4);
    std::memcpy(head + kSuggestedBufferAt, &largestChunk_, 4);
  }
  do {
    n = ::pwrite(fd_, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof head);
}

HRESULT AviWriter::write(int index, std::int64_t pos, AVPacket* pkt) {
  if (finished_ || index < 0 || index >= streamCount()) return AVIERR_BADHANDLE;
  if (broken_ != AVIERR_OK) return broken_;
  Stream& s = streams_[static_cast<std::size_t>(index)];
  if (!s.hasFormat) return AVIERR_BADFORMAT;
  if (pos <= s.last || pos > INT32_MAX || pkt->size < 0) return AVIERR_BADPARAM;
  if (!headerWritten_) {
    const HRESULT r = writeHeader();
    if (r != AVIERR_OK) return r;
  }
  // An audio packet holds many positions (sample frames); a gap in sound
  // is not filled with empty packets.
  const bool audio = s.format.audio;
  const std::int64_t gap = audio ? 0 : pos - s.last - 1;
  const std::int64_t bytes = 8 * gap + 9 + pkt->size;
  if (!reserve(avio_tell(pb_) + bytes + indexReserve(entries_ + gap + 1))) {
    // Nothing written: the file stays whole and can still be finished.
    return AVIERR_FILEWRITE;
  }
  const AVRational tb{static_cast<int>(s.info.scale), static_cast<int>(s.info.rate)};
  // Empty frames for the skipped positions: a player holds the last picture.
  PacketPtr empty = makePacket();
  if (!empty) return AVIERR_MEMORY;
  for (std::int64_t p = s.last + 1; options_.emptyFrames && !audio && p < pos; ++p) {
    empty->stream_index = index;
    empty->pts = empty->dts = av_rescale_q(p, tb, s.st->time_base);
    empty->flags = 0;
    const int r = av_write_frame(oc_, empty.get());
    if (r < 0) {
      broken_ = writeError(r);
      return broken_;
    }
    ++entries_;
    countChunk(s, p, 0);
    s.last = p;
  }
  pkt->stream_index = index;
  pkt->pts = pkt->dts = av_rescale_q(pos, tb, s.st->time_base);
  pkt->duration = 0;
  pkt->pos = -1;
  const int payload = pkt->size;
  int r = av_write_frame(oc_, pkt);
  if (r >= 0 && options_.flushEachFrame) {
    avio_flush(pb_);
    if (pb_->error < 0) r = pb_->error;
  }
  if (r < 0) {
    broken_ = writeError(r);
    return broken_;
  }
  ++entries_;
  countChunk(s, pos, payload);
  s.last = audio && s.format.wave.blockAlign ? pos + std::max(1, pkt->size / s.format.wave.blockAlign) - 1 : pos;
  return AVIERR_OK;
}

HRESULT AviWriter::writeBytes(int index, std::int64_t pos, const std::uint8_t* data, std::size_t size, bool key) {
  if (size > INT_MAX / 2) return AVIERR_BADSIZE;
  PacketPtr pkt = makePacket();
  if (!pkt) return AVIERR_MEMORY;
  pkt->data = const_cast<std::uint8_t*>(size ? data : nullptr);  // not owned; the muxer only reads it
  pkt->size = static_cast<int>(size);
  pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
  const HRESULT r = write(index, pos, pkt.get());
  pkt->data = nullptr;
  pkt->size = 0;
  return r;
}

HRESULT AviWriter::finish() {
  if (finished_) return broken_;
  HRESULT result = broken_;
  if (!headerWritten_ && broken_ == AVIERR_OK && !streams_.empty()) {
    bool formats = true;
    for (const Stream& s : streams_) formats = formats && s.hasFormat;
    if (formats) result = writeHeader();  // a file without frames is still a valid AVI
  }
  finished_ = true;
  if (headerWritten_) {
    const int r = av_write_trailer(oc_);
    if (r < 0 && result == AVIERR_OK) result = writeError(r);
    avio_flush(pb_);
    if (pb_->error < 0 && result == AVIERR_OK) result = writeError(pb_->error);
    // The trailer rewrites parts of the headers: the flag stays out.
    if (std::strcmp(options_.muxer, "avi") == 0 && !fixMainHeader() && result == AVIERR_OK) {
      result = AVIERR_FILEWRITE;
    }
  }
  if (fd_ >= 0) {
    // Give back the space reserved beyond the end (and a header that never
    // got written completely).
    const std::int64_t size = headerWritten_ ? end_ : 0;
    if (reserving_ || size == 0) {
      while (ftruncate(fd_, size) != 0 && errno == EINTR) {
      }
    }
    if (::close(fd_) != 0 && result == AVIERR_OK && errno != EINTR) result = AVIERR_FILEWRITE;
    fd_ = -1;
  }
  return result;
}

}  // namespace lumora::vfw::detail
