// SPDX-License-Identifier: GPL-3.0-or-later
// What the conversions share: owners of FFmpeg objects, an opened input
// with its chosen stream, a video decoder over it, and an output file that
// reports a failed write. Internal to this module.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

#include "platform/media/convert.h"

namespace lumora::platform::media::detail {

struct InputClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFree {
  void operator()(AVFormatContext* c) const;
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct GraphFree {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

inline FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

// FFmpeg's words for an error code.
std::string errorText(int averr);

// One file opened for reading, and its first stream of `type`.
struct Input {
  InputPtr file;
  AVStream* stream = nullptr;
  // How far the reading has got, 0..1, by the bytes read.
  double position() const;
};
// ReadFailed with `detail` set when the file or the stream is not there.
ConvertResult openInput(const std::string& path, AVMediaType type, Input& in, std::string& detail);

// The next packet of the input's chosen stream. 1: a packet; 0: the end;
// negative: a read error.
int readPacket(Input& in, AVPacket* pkt);

// Decoded pictures of an input's video stream, in order.
class VideoDecoder {
public:
  ConvertResult open(Input& in, std::string& detail);
  // 1: a picture in `frame`; 0: no more; negative: an error.
  int next(AVFrame* frame);
  AVCodecContext* context() const { return codec_.get(); }

private:
  Input* in_ = nullptr;
  CodecPtr codec_;
  PacketPtr pkt_ = makePacket();
  bool drained_ = false;
};

// An output file of the muxer `muxer` at `path`, truncated.
ConvertResult openOutput(const std::string& path, const char* muxer, OutputPtr& out, std::string& detail);
// Writes the trailer and closes the file; WriteFailed when any of it, or a
// write before it, failed.
ConvertResult closeOutput(OutputPtr& out, std::string& detail);
// A packet of stream `index`, its times in `from`, interleaved into `out`.
ConvertResult writePacket(AVFormatContext* out, int index, AVPacket* pkt, AVRational from, std::string& detail);

// The progress callback's answer for `share` (0..1) of the work.
bool goOn(const ConvertProgress& progress, double share, int& reported);

ConvertResult convertGif(const ConvertJob& job, const ConvertProgress& progress, std::string& detail);

}  // namespace lumora::platform::media::detail
