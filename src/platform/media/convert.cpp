// SPDX-License-Identifier: GPL-3.0-or-later
// MP4 and Matroska: the recorded video packets copied as they are, the
// sound copied (Matroska) or encoded as AAC (MP4), interleaved by time.
#include "platform/media/convert.h"

#include <mutex>

#include "platform/media/media_io.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

namespace lumora::platform::media {

namespace detail {
namespace {

// Builds an MP4 or Matroska file from a recorded video and, when the job names one, a separate
// sound file, without re-encoding the pictures. remux opens the video, the output and the sound,
// in that order, and writes the header only once both streams exist. From then on the pictures set
// the pace: before each is taken over, SoundTrack::step is called until the sound read has passed
// its time. When the pictures end, the remaining sound is read, finish writes what the encoder
// still holds, and closeOutput ends the file. A result other than Done stops the work at once.
struct FifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;

// Multiplied by the channel count in AacSound::open, so stereo asks for 2 * 96000 = 192000 bits
// per second.
constexpr std::int64_t kAacBitsPerChannel = 96000;

// remux asks this before it opens the output, so a refused codec ends the job with no output
// opened.
bool mp4Carries(AVCodecID codec) {
  return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_MPEG4 || codec == AV_CODEC_ID_MJPEG;
}

// The input's four-character code where the output knows it for the same
// codec, or has none of its own for it; else the muxer picks its own.
unsigned outputTag(const AVOutputFormat* format, const AVCodecParameters* in) {
  unsigned own = 0;
  // The input's tag stays when the muxer has no tag table, when the table maps that tag to this
  // codec, or when the table has no entry for the codec. A tag the table knows only for another
  // codec, or not at all, gives 0 if the codec has an entry; 0 leaves the choice to the muxer.
  if (!format->codec_tag || av_codec_get_id(format->codec_tag, in->codec_tag) == in->codec_id ||
      !av_codec_get_tag2(format->codec_tag, in->codec_id, &own)) {
    return in->codec_tag;
  }
  return 0;
}

// The recording's sound on its way into the output, one read at a time.
class SoundTrack {
public:
  virtual ~SoundTrack() = default;
  // Reads one packet of the sound and writes what it completes.
  virtual ConvertResult step(AVFormatContext* out, std::string& detail) = 0;
  // Writes what is still held back, once the sound has ended.
  virtual ConvertResult finish(AVFormatContext*, std::string&) { return ConvertResult::Done; }
  bool ended() const { return ended_; }
  // The sound's time read so far, in seconds.
  double reached() const { return reached_; }

protected:
  // 1: a packet in `pkt_`; 0: the end (ended() turns true); negative: an error.
  int read() {
    const int r = readPacket(in_, pkt_.get());
    // Only a clean end sets this. A read error leaves ended() false, so callers must stop on the
    // result of step.
    if (r == 0) ended_ = true;
    if (r == 1 && pkt_->pts != AV_NOPTS_VALUE) {
      // The end of the packet, not its start: pts 44100 with duration 4410 in a time base of
      // 1/44100 gives 1.1 seconds. A packet without a time leaves the old value.
      reached_ = static_cast<double>(pkt_->pts + pkt_->duration) * av_q2d(in_.stream->time_base);
    }
    return r;
  }
  Input in_;
  PacketPtr pkt_ = makePacket();
  // Set by open in the derived classes; step needs it to address its packets.
  int index_ = -1;  // the output's stream

private:
  bool ended_ = false;
  double reached_ = 0;
};

// The WAV's packets as they are (Matroska takes PCM).
class CopiedSound final : public SoundTrack {
public:
  ConvertResult open(Input in, AVFormatContext* out, std::string& detail) {
    // From here on the stream is reached through in_, as the parameter has been moved from.
    in_ = std::move(in);
    AVStream* s = avformat_new_stream(out, nullptr);
    if (!s || avcodec_parameters_copy(s->codecpar, in_.stream->codecpar) < 0) {
      detail = "no room for the sound's stream";
      return ConvertResult::WriteFailed;
    }
    // The tag copied from the WAV belongs to that container; 0 lets the muxer find its own.
    s->codecpar->codec_tag = 0;
    // Only a wish: the muxer may change it while writing the header. That is why step passes the
    // input's time base along with each packet.
    s->time_base = in_.stream->time_base;
    index_ = s->index;
    return ConvertResult::Done;
  }
  ConvertResult step(AVFormatContext* out, std::string& detail) override {
    const int r = read();
    if (r < 0) {
      detail = errorText(r);
      return ConvertResult::ReadFailed;
    }
    // The end of the sound is no error; the caller learns of it from ended().
    if (r == 0) return ConvertResult::Done;
    return writePacket(out, index_, pkt_.get(), in_.stream->time_base, detail);
  }
};

// The WAV's samples encoded as AAC by libavcodec's own encoder, in frames
// of the encoder's size.
class AacSound final : public SoundTrack {
public:
  ConvertResult open(Input in, AVFormatContext* out, std::string& detail);
  ConvertResult step(AVFormatContext* out, std::string& detail) override;
  ConvertResult finish(AVFormatContext* out, std::string& detail) override;

private:
  // Sends one frame and writes the packets that come out; a null frame drains the encoder.
  ConvertResult encode(AVFormatContext* out, AVFrame* frame, std::string& detail);
  ConvertResult encodeHeld(AVFormatContext* out, int samples, std::string& detail);

  CodecPtr decoder_, encoder_;
  SwrPtr resampler_;
  // Converted samples that do not yet fill an encoder frame; they stay here from one step to the
  // next.
  FifoPtr held_;
  FramePtr decoded_ = makeFrame();
  // Samples per channel given to the encoder so far, which is also the next frame's pts.
  std::int64_t samplesOut_ = 0;
};

// Trouble with opening the decoder counts as ReadFailed, trouble with the encoder or the resampler
// as Unsupported. Must run before the output's header is written, since it adds a stream.
ConvertResult AacSound::open(Input in, AVFormatContext* out, std::string& detail) {
  in_ = std::move(in);
  const AVCodecParameters* par = in_.stream->codecpar;
  const AVCodec* dec = avcodec_find_decoder(par->codec_id);
  const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!dec || !enc) {
    detail = dec ? "no AAC encoder" : "no decoder for the sound";
    return ConvertResult::Unsupported;
  }
  decoder_.reset(avcodec_alloc_context3(dec));
  encoder_.reset(avcodec_alloc_context3(enc));
  if (!decoder_ || !encoder_) return ConvertResult::WriteFailed;
  int r = avcodec_parameters_to_context(decoder_.get(), par);
  if (r >= 0) r = avcodec_open2(decoder_.get(), dec, nullptr);
  if (r < 0) {
    detail = errorText(r);
    return ConvertResult::ReadFailed;
  }
  // A WAV says how many channels, not always which: the usual order.
  const int channels = decoder_->ch_layout.nb_channels;
  if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_uninit(&decoder_->ch_layout);
    av_channel_layout_default(&decoder_->ch_layout, channels);
  }
  av_channel_layout_default(&encoder_->ch_layout, channels);
  // Planar float is the format libavcodec's AAC encoder takes, so the decoded samples pass through
  // the resampler first.
  encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  // With equal rates on both sides the resampler changes only the sample format. step relies on
  // this when it makes the converted frame just as long as the decoded one.
  encoder_->sample_rate = decoder_->sample_rate;
  encoder_->bit_rate = kAacBitsPerChannel * channels;
  encoder_->time_base = AVRational{1, decoder_->sample_rate};
  // Such a container keeps the codec's setup data in its header instead of in the packets. The
  // flag has to be set before the encoder is opened.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  r = avcodec_open2(encoder_.get(), enc, nullptr);
  SwrContext* swr = nullptr;
  if (r >= 0) {
    r = swr_alloc_set_opts2(&swr, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
                            &decoder_->ch_layout, decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
  }
  // Taken over before the result is checked, so that a failed swr_init below still frees it.
  resampler_.reset(swr);
  if (r >= 0) r = swr_init(swr);
  if (r < 0) {
    detail = "AAC: " + errorText(r);
    return ConvertResult::Unsupported;
  }
  // The encoder knows its frame size only once it is open. The size given here is a start; the
  // FIFO grows when more is written.
  held_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, channels, encoder_->frame_size));
  AVStream* s = avformat_new_stream(out, nullptr);
  if (!held_ || !s || avcodec_parameters_from_context(s->codecpar, encoder_.get()) < 0) {
    detail = "no room for the sound's stream";
    return ConvertResult::WriteFailed;
  }
  s->time_base = encoder_->time_base;
  index_ = s->index;
  return ConvertResult::Done;
}

ConvertResult AacSound::step(AVFormatContext* out, std::string& detail) {
  int r = read();
  if (r == 1) {
    r = avcodec_send_packet(decoder_.get(), pkt_.get());
    // The decoder keeps its own reference to the data, so the packet can be emptied for the next
    // read.
    av_packet_unref(pkt_.get());
  } else if (r == 0) {
    // A null packet drains the decoder: its last frames come out in the loop below, within the
    // same step that turned ended() true.
    r = avcodec_send_packet(decoder_.get(), nullptr);
  }
  while (r >= 0) {
    r = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (r < 0) break;
    FramePtr converted = makeFrame();
    converted->format = encoder_->sample_fmt;
    converted->nb_samples = decoded_->nb_samples;
    av_channel_layout_copy(&converted->ch_layout, &encoder_->ch_layout);
    r = av_frame_get_buffer(converted.get(), 0);
    if (r >= 0) {
      r = swr_convert(resampler_.get(), converted->data, converted->nb_samples,
                      const_cast<const std::uint8_t**>(decoded_->extended_data), decoded_->nb_samples);
    }
    av_frame_unref(decoded_.get());
    // swr_convert returned the samples per channel it wrote, and that count goes into the FIFO.
    if (r >= 0) r = av_audio_fifo_write(held_.get(), reinterpret_cast<void**>(converted->data), r);
    // One decoded frame can fill several encoder frames: with 2500 samples held and a frame size
    // of 1024, two are encoded and 452 stay for the next step.
    while (r >= 0 && av_audio_fifo_size(held_.get()) >= encoder_->frame_size) {
      const ConvertResult w = encodeHeld(out, encoder_->frame_size, detail);
      if (w != ConvertResult::Done) return w;
    }
  }
  // EAGAIN means the decoder wants another packet and EOF that it is drained; both are the normal
  // way out of the loop.
  if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
    detail = "sound: " + errorText(r);
    return ConvertResult::ReadFailed;
  }
  return ConvertResult::Done;
}

// Takes `samples` samples out of the FIFO, so the caller must make sure that many are held.
ConvertResult AacSound::encodeHeld(AVFormatContext* out, int samples, std::string& detail) {
  FramePtr frame = makeFrame();
  frame->format = encoder_->sample_fmt;
  frame->nb_samples = samples;
  frame->sample_rate = encoder_->sample_rate;
  av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
  int r = av_frame_get_buffer(frame.get(), 0);
  if (r >= 0) r = av_audio_fifo_read(held_.get(), reinterpret_cast<void**>(frame->data), samples);
  if (r < 0) {
    detail = "sound: " + errorText(r);
    return ConvertResult::WriteFailed;
  }
  // Times are counted from the samples, not taken from the input. At 44100 Hz and 1024 samples a
  // frame, the second frame has pts 1024, about 23 ms.
  frame->pts = samplesOut_;
  samplesOut_ += samples;
  return encode(out, frame.get(), detail);
}

ConvertResult AacSound::encode(AVFormatContext* out, AVFrame* frame, std::string& detail) {
  int r = avcodec_send_frame(encoder_.get(), frame);
  PacketPtr pkt = makePacket();
  // The encoder may return no packet for a frame, or several. Reading until it asks for more
  // leaves it ready for the next send.
  while (r >= 0) {
    r = avcodec_receive_packet(encoder_.get(), pkt.get());
    if (r < 0) break;
    const ConvertResult w = writePacket(out, index_, pkt.get(), encoder_->time_base, detail);
    if (w != ConvertResult::Done) return w;
  }
  if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
    detail = "AAC: " + errorText(r);
    return ConvertResult::WriteFailed;
  }
  return ConvertResult::Done;
}

// The order matters: after the null frame the encoder accepts no more samples, so the rest goes in
// first.
ConvertResult AacSound::finish(AVFormatContext* out, std::string& detail) {
  // The encoder takes a short last frame.
  if (const int rest = av_audio_fifo_size(held_.get()); rest > 0) {
    const ConvertResult r = encodeHeld(out, rest, detail);
    if (r != ConvertResult::Done) return r;
  }
  return encode(out, nullptr, detail);
}

ConvertResult openSound(const ConvertJob& job, AVFormatContext* out, std::unique_ptr<SoundTrack>& sound,
                        std::string& detail) {
  // No sound is a normal job: `sound` stays null, and remux tests for that before each use.
  if (job.sound.empty()) return ConvertResult::Done;
  Input in;
  ConvertResult r = openInput(job.sound, AVMEDIA_TYPE_AUDIO, in, detail);
  if (r != ConvertResult::Done) return r;
  if (job.format == TOutputFormat::Mp4) {
    auto aac = std::make_unique<AacSound>();
    r = aac->open(std::move(in), out, detail);
    sound = std::move(aac);
  } else {
    auto copy = std::make_unique<CopiedSound>();
    r = copy->open(std::move(in), out, detail);
    sound = std::move(copy);
  }
  return r;
}

ConvertResult remux(const ConvertJob& job, const ConvertProgress& progress, std::string& detail) {
  Input video;
  ConvertResult r = openInput(job.video, AVMEDIA_TYPE_VIDEO, video, detail);
  if (r != ConvertResult::Done) return r;
  const AVCodecParameters* par = video.stream->codecpar;
  if (job.format == TOutputFormat::Mp4 && !mp4Carries(par->codec_id)) {
    detail = std::string("MP4 cannot carry ") + avcodec_get_name(par->codec_id);
    return ConvertResult::Unsupported;
  }
  OutputPtr out;
  r = openOutput(job.output, job.format == TOutputFormat::Mp4 ? "mp4" : "matroska", out, detail);
  if (r != ConvertResult::Done) return r;
  AVStream* vs = avformat_new_stream(out.get(), nullptr);
  if (!vs || avcodec_parameters_copy(vs->codecpar, par) < 0) return ConvertResult::WriteFailed;
  // Replaces the tag that avcodec_parameters_copy has just brought over from the input.
  vs->codecpar->codec_tag = outputTag(out->oformat, par);
  vs->time_base = video.stream->time_base;
  vs->avg_frame_rate = video.stream->avg_frame_rate;
  vs->r_frame_rate = video.stream->r_frame_rate;
  std::unique_ptr<SoundTrack> sound;
  // The muxer takes no new streams once the header is written, so the sound's stream is added
  // here.
  r = openSound(job, out.get(), sound, detail);
  if (r != ConvertResult::Done) return r;

  AVDictionary* options = nullptr;
  // The index before the pictures: a browser plays the file while it loads.
  if (job.format == TOutputFormat::Mp4) av_dict_set(&options, "movflags", "+faststart", 0);
  int e = avformat_write_header(out.get(), &options);
  // The muxer leaves the options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (e < 0) {
    detail = errorText(e);
    return ConvertResult::WriteFailed;
  }

  // One packet is held back until the next picture (or the end) says how
  // long it lasts: an empty chunk repeats the picture before it.
  const AVRational tb = video.stream->time_base;
  PacketPtr held = makePacket(), pkt = makePacket();
  bool holding = false;
  std::int64_t end = 0;  // the time after the last chunk
  int reported = -1;
  auto writeHeld = [&](std::int64_t until) {
    // With pictures at 0 and 3 and empty chunks at 1 and 2, the first picture gets duration 3 - 0
    // = 3.
    held->duration = until - held->pts;
    holding = false;
    return writePacket(out.get(), vs->index, held.get(), tb, detail);
  };
  for (;;) {
    const int n = readPacket(video, pkt.get());
    if (n < 0) {
      detail = errorText(n);
      return ConvertResult::ReadFailed;
    }
    if (n == 0) break;
    if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = pkt->dts;
    if (pkt->dts == AV_NOPTS_VALUE) pkt->dts = pkt->pts;
    // Done before empty chunks are dropped, so that those after the last picture still lengthen
    // it. A chunk without a duration counts as one tick.
    end = std::max(end, pkt->pts + std::max<std::int64_t>(1, pkt->duration));
    if (pkt->size == 0) {
      av_packet_unref(pkt.get());
      continue;
    }
    // In seconds, since sound and video count in different time bases.
    const double at = static_cast<double>(pkt->pts) * av_q2d(tb);
    // At the start both times are 0 and the `<=` lets sound be read ahead of the first picture.
    // The sound read thus stays just past the current picture, which keeps the two interleaved.
    while (sound && !sound->ended() && sound->reached() <= at) {
      r = sound->step(out.get(), detail);
      if (r != ConvertResult::Done) return r;
    }
    // This picture's time is the end of the one held back, which can now be written.
    if (holding && (r = writeHeld(pkt->pts)) != ConvertResult::Done) return r;
    av_packet_move_ref(held.get(), pkt.get());
    holding = true;
    if (!goOn(progress, video.position(), reported)) return ConvertResult::Cancelled;
  }
  // The stream may state a longer duration than its chunks add up to; the last picture is then
  // shown until that time.
  if (video.stream->duration > 0 && video.stream->duration != AV_NOPTS_VALUE) end = std::max(end, video.stream->duration);
  if (holding && (r = writeHeld(end)) != ConvertResult::Done) return r;
  // Sound that outlasts the pictures is kept to its end, not cut.
  while (sound && !sound->ended()) {
    r = sound->step(out.get(), detail);
    if (r != ConvertResult::Done) return r;
  }
  if (sound && (r = sound->finish(out.get(), detail)) != ConvertResult::Done) return r;
  return closeOutput(out, detail);
}

}  // namespace
}  // namespace detail

ConvertResult convertRecording(const ConvertJob& job, const ConvertProgress& progress, std::string& detail) {
  // The program logs nothing of its own; FFmpeg's words come back in `detail`.
  static std::once_flag quiet;
  // The log level is global to the process. call_once keeps conversions started on several threads
  // from setting it at the same time.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  switch (job.format) {
    case TOutputFormat::Mp4:
    case TOutputFormat::Matroska: return detail::remux(job, progress, detail);
    case TOutputFormat::Gif: return detail::convertGif(job, progress, detail);
    // Leaves the switch for the refusal below; the other formats return from inside it.
    case TOutputFormat::Avi: break;
  }
  detail = "the AVI save is not a conversion";
  return ConvertResult::Unsupported;
}

}  // namespace lumora::platform::media
