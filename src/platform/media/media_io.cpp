// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/media/media_io.h"

#include <algorithm>

namespace lumora::platform::media::detail {

// Wraps FFmpeg's reading, decoding and writing so that failures come back as a ConvertResult with
// words in `detail`. On the reading side openInput picks one stream, readPacket filters for it and
// VideoDecoder::next turns its packets into pictures. On the writing side the caller adds streams
// and writes the header between openOutput and the first writePacket, and closeOutput ends the
// file. An output dropped earlier is closed by this deleter without a trailer; closeOutput leaves
// pb null, so nothing is closed twice.
void OutputFree::operator()(AVFormatContext* c) const {
  if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
  avformat_free_context(c);
}

std::string errorText(int averr) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averr, text, sizeof text);
  return text;
}

double Input::position() const {
  if (!file || !file->pb) return 0;
  // A source without a known size gives 0 here, which also keeps the division from a zero or
  // negative size.
  const std::int64_t size = avio_size(file->pb);
  if (size <= 0) return 0;
  return std::clamp(static_cast<double>(avio_tell(file->pb)) / static_cast<double>(size), 0.0, 1.0);
}

ConvertResult openInput(const std::string& path, AVMediaType type, Input& in, std::string& detail) {
  AVFormatContext* raw = nullptr;
  int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    detail = path + ": " + errorText(r);
    return ConvertResult::ReadFailed;
  }
  // Owned from here on, so the failures below close the file by themselves. in.stream points into
  // this context and is valid only as long as it is.
  in.file.reset(raw);
  r = avformat_find_stream_info(raw, nullptr);
  if (r < 0) {
    detail = path + ": " + errorText(r);
    return ConvertResult::ReadFailed;
  }
  const int index = av_find_best_stream(raw, type, -1, -1, nullptr, 0);
  if (index < 0) {
    detail = path + ": " + errorText(index);
    return ConvertResult::ReadFailed;
  }
  in.stream = raw->streams[index];
  // The other streams are not read at all.
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    if (static_cast<int>(i) != index) raw->streams[i]->discard = AVDISCARD_ALL;
  }
  return ConvertResult::Done;
}

int readPacket(Input& in, AVPacket* pkt) {
  for (;;) {
    const int r = av_read_frame(in.file.get(), pkt);
    if (r == AVERROR_EOF) return 0;
    if (r < 0) return r;
    // The caller gets the packet with its data and has to unref it; packets of other streams that
    // still come through are released here.
    if (pkt->stream_index == in.stream->index) return 1;
    av_packet_unref(pkt);
  }
}

ConvertResult VideoDecoder::open(Input& in, std::string& detail) {
  // Only the address is kept, so the Input must stay in place for as long as pictures are read.
  in_ = &in;
  const AVCodec* decoder = avcodec_find_decoder(in.stream->codecpar->codec_id);
  codec_.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
  if (!codec_) {
    detail = "no decoder for " + std::string(avcodec_get_name(in.stream->codecpar->codec_id));
    return ConvertResult::Unsupported;
  }
  int r = avcodec_parameters_to_context(codec_.get(), in.stream->codecpar);
  codec_->pkt_timebase = in.stream->time_base;
  if (r >= 0) r = avcodec_open2(codec_.get(), decoder, nullptr);
  if (r < 0) {
    detail = errorText(r);
    return ConvertResult::ReadFailed;
  }
  return ConvertResult::Done;
}

// Asks the decoder first and reads a packet only when it answers EAGAIN, so a packet is never sent
// to a decoder that still has pictures waiting.
int VideoDecoder::next(AVFrame* frame) {
  for (;;) {
    int r = avcodec_receive_frame(codec_.get(), frame);
    if (r >= 0) {
      // A decoded frame may lack a pts of its own; the best-effort value falls back on the
      // packet's other times, and callers can rely on pts alone.
      frame->pts = frame->best_effort_timestamp;
      return 1;
    }
    if (r == AVERROR_EOF) return 0;
    if (r != AVERROR(EAGAIN)) return r;
    if (drained_) return 0;
    r = readPacket(*in_, pkt_.get());
    if (r < 0) return r;
    if (r == 0) {
      drained_ = true;
      // The null packet starts the flush: pictures the decoder held back come out in the next
      // rounds until it reports EOF.
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    // An empty chunk stands for a frame that repeats the one before: the
    // next picture's time says how long that one lasts.
    if (pkt_->size > 0) r = avcodec_send_packet(codec_.get(), pkt_.get());
    av_packet_unref(pkt_.get());
    // Damaged data costs only that packet; the loop goes on with the next.
    if (r < 0 && r != AVERROR_INVALIDDATA) return r;
  }
}

ConvertResult openOutput(const std::string& path, const char* muxer, OutputPtr& out, std::string& detail) {
  AVFormatContext* raw = nullptr;
  int r = avformat_alloc_output_context2(&raw, nullptr, muxer, path.c_str());
  if (r < 0 || !raw) {
    detail = errorText(r);
    return ConvertResult::Unsupported;
  }
  out.reset(raw);
  r = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) {
    detail = path + ": " + errorText(r);
    return ConvertResult::WriteFailed;
  }
  return ConvertResult::Done;
}

ConvertResult closeOutput(OutputPtr& out, std::string& detail) {
  int r = av_write_trailer(out.get());
  // Writes are buffered, so an earlier failure may show only in pb->error. The first error found
  // is the one reported, and the file is closed in any case.
  if (r >= 0 && out->pb->error < 0) r = out->pb->error;
  const int closed = avio_closep(&out->pb);
  if (r >= 0) r = closed;
  if (r < 0) {
    detail = errorText(r);
    return ConvertResult::WriteFailed;
  }
  return ConvertResult::Done;
}

ConvertResult writePacket(AVFormatContext* out, int index, AVPacket* pkt, AVRational from, std::string& detail) {
  pkt->stream_index = index;
  // Times are converted to the unit the muxer settled on: from 1/30 to 1/100, a pts of 3 becomes
  // 10. The write then takes over the packet's data.
  av_packet_rescale_ts(pkt, from, out->streams[index]->time_base);
  const int r = av_interleaved_write_frame(out, pkt);
  if (r < 0) {
    detail = errorText(r);
    return ConvertResult::WriteFailed;
  }
  return ConvertResult::Done;
}

bool goOn(const ConvertProgress& progress, double share, int& reported) {
  // A share of 0.257 gives 25, and a finished share stays at 99. The callback is asked only when
  // the number grows, so a wish to stop is heard at the next new percentage.
  const int percent = std::clamp(static_cast<int>(share * 100), 0, 99);
  if (percent <= reported) return true;
  reported = percent;
  return !progress || progress(percent);
}

}  // namespace lumora::platform::media::detail
