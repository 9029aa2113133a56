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
#include "platform/vfw/ffutil.h"

namespace lumora::platform::media::detail {

struct InputClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFree {
  void operator()(AVFormatContext* c) const;
};
struct GraphFree {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;
// The codec, frame and packet owners are the AVI layer's.
using CodecPtr = vfw::detail::CodecCtxPtr;
using vfw::detail::FramePtr;
using vfw::detail::makeFrame;
using vfw::detail::makePacket;
using vfw::detail::PacketPtr;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;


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
