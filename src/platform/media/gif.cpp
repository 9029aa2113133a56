// SPDX-License-Identifier: GPL-3.0-or-later
// An animated GIF of the recording: its size, its frames at their times, in
// one palette made from the whole clip. The clip is read twice, once for the
// palette and once for the pictures, so that no more than one picture at a
// time is held however long it is.
#include <cstdio>
#include <vector>

#include "platform/media/media_io.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace lumora::platform::media::detail {

namespace {

// Decodes the recording once to gather a palette and once more to redraw it, each pass with its
// own input, decoder and filter graph. Pictures go from eachPicture to a feed callback, which
// builds its graph at the first picture, so a null sink after a pass means that no picture came.
// In the second pass every fed picture is followed through at once: graph, encoder, muxer. At the
// end the same chain is flushed in that order before the trailer is written. The palette picture
// and the last reported percentage are all that the passes share.
struct InOutFree {
  void operator()(AVFilterInOut* p) const { avfilter_inout_free(&p); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutFree>;

// A filter graph fed by buffer sources and read from one sink.
struct Graph {
  GraphPtr graph{avfilter_graph_alloc()};
  // The filter contexts belong to the graph and go with it, so these are plain pointers.
  // sources[i] is the input named [in<i>] in the description.
  std::vector<AVFilterContext*> sources;
  AVFilterContext* sink = nullptr;
};

// `description` reads the sources as [in0], [in1], ... and ends in [out];
// `formats` are the pictures of each source (width, height, pixel format,
// time base).
int buildGraph(Graph& g, const std::vector<const AVCodecContext*>& formats, const std::vector<AVRational>& timeBases,
               const char* description, AVPixelFormat outFormat) {
  if (!g.graph) return AVERROR(ENOMEM);
  AVFilterInOut* outputs = nullptr;
  // Runs from the last source to the first because both g.sources and the link list grow at the
  // front. With two formats, in1 is added first and in0 then lands before it, so sources[0] is in0
  // again.
  for (std::size_t i = formats.size(); i-- > 0;) {
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1", formats[i]->width,
                  formats[i]->height, static_cast<int>(formats[i]->pix_fmt), timeBases[i].num, timeBases[i].den);
    AVFilterContext* src = nullptr;
    const std::string name = "in" + std::to_string(i);
    int r = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), name.c_str(), args, nullptr, g.graph.get());
    if (r < 0) {
      avfilter_inout_free(&outputs);
      return r;
    }
    g.sources.insert(g.sources.begin(), src);
    AVFilterInOut* link = avfilter_inout_alloc();
    if (!link) {
      avfilter_inout_free(&outputs);
      return AVERROR(ENOMEM);
    }
    link->name = av_strdup(name.c_str());
    link->filter_ctx = src;
    link->pad_idx = 0;
    link->next = outputs;
    outputs = link;
  }
  InOutPtr outs(outputs);
  int r = avfilter_graph_create_filter(&g.sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                       g.graph.get());
  if (r < 0) return r;
  // The sink accepts this one format, so the graph has to deliver it: 32-bit colour for the
  // palette, palette indices for the GIF encoder. AV_PIX_FMT_NONE ends the list.
  const AVPixelFormat only[] = {outFormat, AV_PIX_FMT_NONE};
  r = av_opt_set_int_list(g.sink, "pix_fmts", only, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  if (r < 0) return r;
  // The two lists are named from the outside of the description: its [out] label runs into the
  // sink, so the sink stands in the list of inputs, and the buffer sources stand in the list of
  // outputs.
  InOutPtr ins(avfilter_inout_alloc());
  if (!ins) return AVERROR(ENOMEM);
  ins->name = av_strdup("out");
  ins->filter_ctx = g.sink;
  ins->pad_idx = 0;
  ins->next = nullptr;
  // The parser moves the heads of both lists as it links them, so the owners let go first. What is
  // left is freed by hand below, whether parsing worked or not.
  AVFilterInOut* i = ins.release();
  AVFilterInOut* o = outs.release();
  r = avfilter_graph_parse_ptr(g.graph.get(), description, &i, &o, nullptr);
  avfilter_inout_free(&i);
  avfilter_inout_free(&o);
  if (r < 0) return r;
  // Configuring settles sizes and formats on every link and has to succeed before the first frame
  // is added.
  return avfilter_graph_config(g.graph.get(), nullptr);
}

// Every picture of the clip through `feed`; the reading's share of the
// work goes to `share`. Cancelled, a failure, or Done.
template <typename Feed, typename Share>
ConvertResult eachPicture(const std::string& path, const ConvertProgress& progress, Share share, int& reported,
                          std::string& detail, Input& in, VideoDecoder& decoder, Feed feed) {
  // The input and decoder are the caller's objects because its feed looks into them for the
  // picture format and the time base. They are opened here, so feed may use them but the caller
  // may not before this call.
  ConvertResult r = openInput(path, AVMEDIA_TYPE_VIDEO, in, detail);
  if (r == ConvertResult::Done) r = decoder.open(in, detail);
  if (r != ConvertResult::Done) return r;
  FramePtr frame = makeFrame();
  for (;;) {
    const int n = decoder.next(frame.get());
    if (n < 0) {
      detail = errorText(n);
      return ConvertResult::ReadFailed;
    }
    if (n == 0) return ConvertResult::Done;
    // The frame is reused for the next picture. A feed that needs it longer must take its own
    // reference, as both do with AV_BUFFERSRC_FLAG_KEEP_REF.
    r = feed(frame.get());
    av_frame_unref(frame.get());
    if (r != ConvertResult::Done) return r;
    if (!goOn(progress, share(in.position()), reported)) return ConvertResult::Cancelled;
  }
}

ConvertResult filterFailed(int r, std::string& detail) {
  detail = "GIF: " + errorText(r);
  return ConvertResult::WriteFailed;
}

}  // namespace

ConvertResult convertGif(const ConvertJob& job, const ConvertProgress& progress, std::string& detail) {
  // Starting below zero lets 0 percent be reported. Both passes use the same counter, so the
  // percentage never goes back when the second begins.
  int reported = -1;

  // The palette: the colours of every picture, counted.
  FramePtr palette = makeFrame();
  {
    // The inner scope closes the first pass's file, decoder and graph before the second pass opens
    // its own; only the palette outlives it.
    Input in;
    VideoDecoder decoder;
    Graph g;
    auto feed = [&](AVFrame* f) {
      if (!g.sink) {
        const int r = buildGraph(g, {decoder.context()}, {in.stream->time_base}, "[in0] palettegen [out]",
                                 AV_PIX_FMT_RGB32);
        if (r < 0) return filterFailed(r, detail);
      }
      const int r = av_buffersrc_add_frame_flags(g.sources[0], f, AV_BUFFERSRC_FLAG_KEEP_REF);
      return r < 0 ? filterFailed(r, detail) : ConvertResult::Done;
    };
    // The first pass is half of the work: halfway through the file is reported as 25 percent, and
    // the same place in the second pass as 75.
    ConvertResult r = eachPicture(job.video, progress, [](double p) { return p / 2; }, reported, detail, in, decoder, feed);
    if (r != ConvertResult::Done) return r;
    if (!g.sink) {
      detail = "the recording holds no picture";
      return ConvertResult::ReadFailed;
    }
    // palettegen gives out its palette only once its input has ended. The null frame says so, and
    // a single read of the sink then fetches the result.
    int e = av_buffersrc_add_frame(g.sources[0], nullptr);
    if (e >= 0) e = av_buffersink_get_frame(g.sink, palette.get());
    if (e < 0) return filterFailed(e, detail);
  }

  // The pictures in that palette, as GIF frames at the recording's times.
  Input in;
  VideoDecoder decoder;
  Graph g;
  OutputPtr out;
  CodecPtr encoder;
  AVStream* stream = nullptr;
  PacketPtr pkt = makePacket();
  FramePtr mapped = makeFrame();
  auto drainEncoder = [&]() {
    int e = 0;
    // Receiving goes on until the encoder wants more input (EAGAIN) or is fully flushed (EOF);
    // both are the normal way out. writePacket leaves the packet empty, so it can be used again at
    // once.
    while ((e = avcodec_receive_packet(encoder.get(), pkt.get())) >= 0) {
      const ConvertResult w = writePacket(out.get(), stream->index, pkt.get(), encoder->time_base, detail);
      if (w != ConvertResult::Done) return w;
    }
    return e == AVERROR(EAGAIN) || e == AVERROR_EOF ? ConvertResult::Done : filterFailed(e, detail);
  };
  auto drainGraph = [&]() {
    int e = 0;
    while ((e = av_buffersink_get_frame(g.sink, mapped.get())) >= 0) {
      e = avcodec_send_frame(encoder.get(), mapped.get());
      av_frame_unref(mapped.get());
      if (e < 0) return filterFailed(e, detail);
      // Emptying the encoder after each frame leaves it ready to accept the next one.
      const ConvertResult w = drainEncoder();
      if (w != ConvertResult::Done) return w;
    }
    return e == AVERROR(EAGAIN) || e == AVERROR_EOF ? ConvertResult::Done : filterFailed(e, detail);
  };
  // Runs at the first picture of the second pass. The output file is opened only after the graph
  // and the encoder are ready, so a failure before that leaves job.output untouched.
  auto start = [&]() {
    const AVCodecContext* pictures = decoder.context();
    // The palette is a 16x16 picture of its own.
    CodecPtr paletteFormat(avcodec_alloc_context3(nullptr));
    if (!paletteFormat) return filterFailed(AVERROR(ENOMEM), detail);
    // This context is never opened as a codec; it only carries the palette's size and pixel format
    // into buildGraph.
    paletteFormat->width = palette->width;
    paletteFormat->height = palette->height;
    paletteFormat->pix_fmt = static_cast<AVPixelFormat>(palette->format);
    int e = buildGraph(g, {pictures, paletteFormat.get()}, {in.stream->time_base, in.stream->time_base},
                       "[in0][in1] paletteuse [out]", AV_PIX_FMT_PAL8);
    if (e >= 0) e = av_buffersrc_add_frame_flags(g.sources[1], palette.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
    // The palette is the whole stream of the second input. Ending it here tells paletteuse to wait
    // for no other, and the one palette serves every picture.
    if (e >= 0) e = av_buffersrc_add_frame(g.sources[1], nullptr);
    if (e < 0) return filterFailed(e, detail);

    const AVCodec* gif = avcodec_find_encoder(AV_CODEC_ID_GIF);
    encoder.reset(gif ? avcodec_alloc_context3(gif) : nullptr);
    if (!encoder) {
      detail = "no GIF encoder";
      return ConvertResult::Unsupported;
    }
    encoder->width = pictures->width;
    encoder->height = pictures->height;
    encoder->pix_fmt = AV_PIX_FMT_PAL8;
    // The encoder counts in the unit the graph's sources were given, so frame times go in
    // unchanged.
    encoder->time_base = in.stream->time_base;
    e = avcodec_open2(encoder.get(), gif, nullptr);
    if (e < 0) return filterFailed(e, detail);
    ConvertResult r = openOutput(job.output, "gif", out, detail);
    if (r != ConvertResult::Done) return r;
    stream = avformat_new_stream(out.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0) {
      return filterFailed(AVERROR(ENOMEM), detail);
    }
    // This is only a wish: avformat_write_header may put the muxer's own unit in its place, which
    // is why writePacket reads the stream's time base at each packet.
    stream->time_base = encoder->time_base;
    e = avformat_write_header(out.get(), nullptr);
    if (e < 0) {
      detail = errorText(e);
      return ConvertResult::WriteFailed;
    }
    return ConvertResult::Done;
  };
  auto feed = [&](AVFrame* f) {
    if (!g.sink) {
      const ConvertResult r = start();
      if (r != ConvertResult::Done) return r;
    }
    const int e = av_buffersrc_add_frame_flags(g.sources[0], f, AV_BUFFERSRC_FLAG_KEEP_REF);
    return e < 0 ? filterFailed(e, detail) : drainGraph();
  };
  ConvertResult r =
      eachPicture(job.video, progress, [](double p) { return 0.5 + p / 2; }, reported, detail, in, decoder, feed);
  if (r != ConvertResult::Done) return r;
  if (!g.sink) {
    detail = "the recording holds no picture";
    return ConvertResult::ReadFailed;
  }
  // The end travels down the chain: first the graph gives up what it still holds, then the encoder
  // is flushed, and only then may the trailer follow.
  const int e = av_buffersrc_add_frame(g.sources[0], nullptr);
  if (e < 0) return filterFailed(e, detail);
  if ((r = drainGraph()) != ConvertResult::Done) return r;
  if (avcodec_send_frame(encoder.get(), nullptr) >= 0 && (r = drainEncoder()) != ConvertResult::Done) return r;
  return closeOutput(out, detail);
}

}  // namespace lumora::platform::media::detail
