// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vfw/avi_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumora::vfw::detail {

namespace {

// Reads an AVI through one file descriptor shared by several libavformat contexts, each with its
// own read position. SourceFile::open checks the file, reads its headers into the stream list and
// parks that context as the spare. The next openContext call takes the spare, and calls that find
// none build a new context on the same descriptor. Demuxer::open takes a context and discards the
// other streams, and next turns packet timestamps into strictly rising frame positions.
constexpr int kReadBufferSize = 128 * 1024;

struct ReadIo {
  int fd = -1;
  std::int64_t pos = 0;
};

HRESULT openError(int err) {
  return err == ENOMEM ? AVIERR_MEMORY : AVIERR_FILEOPEN;
}

// Errors met while reading frames (the headers were fine).
HRESULT dataError(int averr) {
  return averr == AVERROR(ENOMEM) ? AVIERR_MEMORY : AVIERR_FILEREAD;
}

}  // namespace

int SourceFile::readCb(void* opaque, std::uint8_t* buf, int size) {
  auto* io = static_cast<ReadIo*>(opaque);
  for (;;) {
    // pread leaves the descriptor's own offset alone, so contexts sharing fd cannot disturb each
    // other; the position lives in io->pos.
    const ssize_t n = ::pread(io->fd, buf, static_cast<std::size_t>(size), io->pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    // End of file needs its own code, since libavformat does not take 0 from a read callback as
    // the end.
    if (n == 0) return AVERROR_EOF;
    io->pos += n;
    return static_cast<int>(n);
  }
}

std::int64_t SourceFile::seekCb(void* opaque, std::int64_t offset, int whence) {
  auto* io = static_cast<ReadIo*>(opaque);
  struct stat st {};
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      if (fstat(io->fd, &st) != 0) return AVERROR(errno);
      return st.st_size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += io->pos; break;
    case SEEK_END:
      if (fstat(io->fd, &st) != 0) return AVERROR(errno);
      offset += st.st_size;
      break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  // A position past the end is accepted; the next read there gets 0 bytes and reports end of file.
  io->pos = offset;
  return offset;
}

void closeContext(AVFormatContext* ctx) {
  if (!ctx) return;
  // Keep pb first: closing frees ctx but, with custom I/O, leaves pb, its buffer and the ReadIo to
  // be freed here.
  AVIOContext* pb = ctx->pb;
  avformat_close_input(&ctx);
  if (pb) {
    delete static_cast<ReadIo*>(pb->opaque);
    // Free the buffer through pb, because libavformat may have replaced the one first allocated.
    av_freep(&pb->buffer);
    avio_context_free(&pb);
  }
}

AVFormatContext* SourceFile::openContext(HRESULT* error) const {
  {
    std::lock_guard<std::mutex> lock(spareMutex_);
    // The spare is handed out once, under the lock, so two callers never share a context.
    if (spare_) {
      AVFormatContext* c = spare_;
      spare_ = nullptr;
      return c;
    }
  }
  *error = AVIERR_MEMORY;
  auto* io = new (std::nothrow) ReadIo{fd_, 0};
  if (!io) return nullptr;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
  AVIOContext* pb =
      buffer ? avio_alloc_context(buffer, kReadBufferSize, 0, io, &SourceFile::readCb, nullptr, &SourceFile::seekCb)
             : nullptr;
  AVFormatContext* ctx = pb ? avformat_alloc_context() : nullptr;
  if (!ctx) {
    if (pb) avio_context_free(&pb);
    av_free(buffer);
    delete io;
    return nullptr;
  }
  ctx->pb = pb;
  // Frames exactly as stored: no parser may change their data, flags or times.
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
  const int r = avformat_open_input(&ctx, "", av_find_input_format("avi"), nullptr);
  if (r < 0) {
    // avformat_open_input freed the context but not our I/O.
    *error = readError(r);
    delete io;
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return nullptr;
  }
  *error = AVIERR_OK;
  return ctx;
}

HRESULT SourceFile::open(const std::string& path, std::shared_ptr<SourceFile>& out) {
  quietLogs();
  std::shared_ptr<SourceFile> f(new SourceFile());
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the S_ISREG check then
  // rejects it.
  f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f->fd_ < 0) return openError(errno);
  struct stat st {};
  if (fstat(f->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return AVIERR_FILEOPEN;
  std::uint8_t magic[12];
  ssize_t n;
  do {
    n = ::pread(f->fd_, magic, sizeof magic, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return AVIERR_FILEREAD;
  if (n < static_cast<ssize_t>(sizeof magic) || std::memcmp(magic, "RIFF", 4) != 0 ||
      std::memcmp(magic + 8, "AVI ", 4) != 0) {
    return AVIERR_BADFORMAT;
  }
  HRESULT error = AVIERR_OK;
  AVFormatContext* ctx = f->openContext(&error);
  if (!ctx) return error;
  if (ctx->nb_streams == 0) {
    closeContext(ctx);
    return AVIERR_BADFORMAT;
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    Stream s;
    // Skipped streams leave no entry, so the two indexes can differ: if container stream 0 is
    // skipped, streams_[0] may have avIndex 1.
    s.avIndex = static_cast<int>(i);
    if (!StreamFormat::fromCodecParameters(st->codecpar, s.format)) continue;
    if (st->time_base.num <= 0 || st->time_base.den <= 0) continue;
    StreamInfo& info = s.info;
    info.fccType = streamtypeVIDEO;
    info.fccHandler = st->codecpar->codec_tag;
    // Rate over scale is frames per second: a time base of 1/25 gives scale 1 and rate 25.
    info.scale = static_cast<std::uint32_t>(st->time_base.num);
    info.rate = static_cast<std::uint32_t>(st->time_base.den);
    // The larger of frame count and duration wins, capped at INT32_MAX: 100 frames with duration
    // 120 give 120.
    std::int64_t length = std::max<std::int64_t>(st->nb_frames, 0);
    if (st->duration != AV_NOPTS_VALUE && st->duration > length) length = st->duration;
    info.length = static_cast<std::uint32_t>(std::min<std::int64_t>(length, INT32_MAX));
    info.frame = RECT{0, 0, st->codecpar->width, st->codecpar->height};
    if (const AVDictionaryEntry* t = av_dict_get(st->metadata, "title", nullptr, 0)) info.name = t->value;
    f->streams_.push_back(std::move(s));
  }
  if (f->streams_.empty()) {
    // Only streams this layer cannot describe (damaged ones among them).
    closeContext(ctx);
    return AVIERR_BADFORMAT;
  }
  {
    std::lock_guard<std::mutex> lock(f->spareMutex_);
    f->spare_ = ctx;
  }
  out = std::move(f);
  return AVIERR_OK;
}

SourceFile::~SourceFile() {
  // Close the context before the descriptor its I/O reads from.
  closeContext(spare_);
  if (fd_ >= 0) ::close(fd_);
}

HRESULT Demuxer::open(std::shared_ptr<const SourceFile> file, int stream, std::unique_ptr<Demuxer>& out) {
  if (!file || stream < 0 || stream >= static_cast<int>(file->streams().size())) return AVIERR_BADPARAM;
  std::unique_ptr<Demuxer> d(new Demuxer());
  HRESULT error = AVIERR_OK;
  d->ctx_ = file->openContext(&error);
  if (!d->ctx_) return error;
  d->avIndex_ = file->streams()[static_cast<std::size_t>(stream)].avIndex;
  // A newly built context reads the headers again, so the stored index is checked against what it
  // found.
  if (d->avIndex_ >= static_cast<int>(d->ctx_->nb_streams)) return AVIERR_BADFORMAT;
  for (unsigned i = 0; i < d->ctx_->nb_streams; ++i) {
    d->ctx_->streams[i]->discard = static_cast<int>(i) == d->avIndex_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  d->file_ = std::move(file);
  out = std::move(d);
  return AVIERR_OK;
}

// The body runs before file_ is released, so the descriptor is still open while the context
// closes.
Demuxer::~Demuxer() { closeContext(ctx_); }

const AVCodecParameters* Demuxer::codecParameters() const { return ctx_->streams[avIndex_]->codecpar; }

HRESULT Demuxer::next(std::int64_t& pos, AVPacket* pkt, bool& end) {
  end = false;
  for (;;) {
    av_packet_unref(pkt);
    const int r = av_read_frame(ctx_, pkt);
    if (r == AVERROR_EOF) {
      end = true;
      return damaged_ ? AVIERR_FILEREAD : AVIERR_OK;
    }
    if (r < 0) return dataError(r);
    if (pkt->stream_index != avIndex_) continue;
    if ((pkt->flags & AV_PKT_FLAG_CORRUPT) || pkt->size <= 0) {
      // Only corrupt packets count as damage; an empty one just leaves its position unused.
      damaged_ = damaged_ || (pkt->flags & AV_PKT_FLAG_CORRUPT);
      continue;
    }
    std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    // Without a timestamp the frame takes the next position; base_ is added because it is
    // subtracted below.
    if (ts == AV_NOPTS_VALUE) ts = last_ + 1 + base_;
    if (first_) {
      first_ = false;
      // With kMaxGap at 4194304, a first timestamp of 5 stays position 5, while -3 or 5000000
      // becomes position 0.
      if (ts < 0 || ts > kMaxGap) base_ = ts;  // a stream that starts far away starts at 0 here
    }
    const std::int64_t p = ts - base_;
    if (p <= last_) continue;  // damaged timing: keep the order
    // Counts the empty positions between frames: last_ 10 and p 12 give 1.
    if (p - last_ - 1 > kMaxGap || p > INT32_MAX) {
      end = true;
      return AVIERR_BADFORMAT;
    }
    last_ = p;
    pos = p;
    return AVIERR_OK;
  }
}

}  // namespace lumora::vfw::detail
