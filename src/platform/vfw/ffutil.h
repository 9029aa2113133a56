// SPDX-License-Identifier: GPL-3.0-or-later
// Small RAII holders for FFmpeg objects and the mapping of FFmpeg errors to
// AVIERR codes. Internal to the vfw layer.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "platform/vfw/vfw_types.h"

namespace lumora::vfw::detail {

struct CodecCtxFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using CodecCtxPtr = std::unique_ptr<AVCodecContext, CodecCtxFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

inline FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

// The AVIERR code for an FFmpeg error met while reading or writing a file.
HRESULT readError(int averr);
HRESULT writeError(int averr);

// Keeps FFmpeg quiet: the program logs nothing. Called once from the entry
// points of this layer.
void quietLogs();

}  // namespace lumora::vfw::detail
