// SPDX-License-Identifier: GPL-3.0-or-later
// Compressors on libavcodec encoders that fit an AVI file and serve screen
// recording: each is a catalogue entry with its FOURCC, names and settings.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/vfw/dib.h"
#include "platform/vfw/drivers.h"
#include "platform/vfw/ffutil.h"

namespace lumora::vfw::detail {

namespace {

enum class Kind { Zmbv, Ffv1, Mjpeg, H264, Mpeg4 };

// What the encoder does with the frames it is given.
enum class Input {
  Released,  // every reference is dropped before the packet comes back
  Kept,      // a reference stays until the next frame and may be read then
  // A reference stays until the next frame (FFV1 keeps its last picture),
  // but the encoder never reads an earlier picture: FFV1 predicts every
  // pixel from its own picture, and its frames between key frames carry on
  // only the range coder's states. The memory behind it may change
  // meanwhile.
  KeptUnread
};

// How the encoder is told which frames are key frames.
enum class Keys {
  ByPictureType,  // it follows the frame's picture type, or keeps its own schedule
  // It makes a key frame where its count of frames is a multiple of the
  // group size, read at every frame (FFV1): the group size is set before
  // each frame so that the count meets it exactly where a key is asked.
  ByCount
};

struct Spec {
  Kind kind;
  const char* encoder;
  FOURCC handler;
  const char16_t* name;
  const char16_t* description;
  std::uint32_t flags;
  bool evenSizes;  // 4:2:0 chroma needs even widths and heights
  int maxSide;     // the largest width and height the encoder opens with; 0: no limit of its own
  Input input;
  Keys keys;
};

const Spec kSpecs[kLibavDriverCount] = {
    {Kind::Zmbv, "zmbv", mmioFOURCC('Z', 'M', 'B', 'V'), u"ZMBV", u"Zip Motion Blocks Video (lossless)",
     VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC, false, 0, Input::Released, Keys::ByPictureType},
    {Kind::Ffv1, "ffv1", mmioFOURCC('F', 'F', 'V', '1'), u"FFV1", u"FFV1 lossless video", 0, false, 0,
     Input::KeptUnread, Keys::ByCount},
    {Kind::Mjpeg, "mjpeg", mmioFOURCC('M', 'J', 'P', 'G'), u"MJPEG", u"Motion JPEG", VIDCF_QUALITY, false, 65535,
     Input::Released, Keys::ByPictureType},
    {Kind::H264, "libx264", mmioFOURCC('H', '2', '6', '4'), u"H.264", u"H.264 / AVC (libx264)",
     VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC, true, 16384, Input::Released, Keys::ByPictureType},
    {Kind::Mpeg4, "mpeg4", mmioFOURCC('F', 'M', 'P', '4'), u"MPEG-4", u"MPEG-4 part 2 video",
     VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC, true, 8191, Input::Released, Keys::ByPictureType},
};

const std::vector<std::u16string> kH264Presets = {u"ultrafast", u"superfast", u"veryfast", u"faster", u"fast",
                                                   u"medium"};
const std::vector<std::u16string> kZmbvLevels = {u"0 (быстрее всего)", u"1", u"2", u"3", u"4", u"5",
                                                  u"6", u"7", u"8", u"9 (меньше всего)"};

constexpr std::uint32_t kDefaultQuality = 7500;
constexpr long kZmbvLargeFrame = 640L * 480;  // pixels from which ZMBV searches motion near only
constexpr int kZmbvFastMeRange = 1;
constexpr int kFfv1SliceMin = 32;  // width and height from which FFV1 codes slices
constexpr int kFfv1Slices = 4;
constexpr int kMaxGop = 600;

std::atomic<long> encodersOpened{0};  // any thread

bool supports(const AVCodec* codec, AVPixelFormat fmt) {
  if (!codec->pix_fmts) return false;
  for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
    if (*p == fmt) return true;
  }
  return false;
}

// The encoder's input pixel format for frames of `bits` per pixel.
AVPixelFormat inputFormat(Kind kind, const AVCodec* codec, int bits) {
  AVPixelFormat want = AV_PIX_FMT_NONE;
  switch (kind) {
    case Kind::Zmbv:
      if (bits == 8) want = AV_PIX_FMT_PAL8;
      else if (bits == 16) want = AV_PIX_FMT_RGB555LE;
      else if (bits == 24 && supports(codec, AV_PIX_FMT_BGR24)) want = AV_PIX_FMT_BGR24;
      else want = AV_PIX_FMT_BGR0;
      break;
    case Kind::Ffv1: want = AV_PIX_FMT_BGR0; break;
    case Kind::Mjpeg: want = AV_PIX_FMT_YUVJ420P; break;
    case Kind::H264:
    case Kind::Mpeg4: want = AV_PIX_FMT_YUV420P; break;
  }
  return supports(codec, want) ? want : AV_PIX_FMT_NONE;
}

// The group size that makes an encoder of Keys::ByCount code its next
// frame as a key frame (every count is a multiple of 1) or not (no count
// after the first frame reaches INT_MAX).
void steerKeyByCount(AVCodecContext* ctx, bool key) { ctx->gop_size = key ? 1 : INT_MAX; }

// An encoder of Keys::ByCount codes one black frame and throws it away
// before the recording's first: FFV1 makes and clears its output buffer
// (about 130 MB for a 1920x1080 frame) at its first frame, which then
// takes about a second, while the queue of a recording fills and drops
// frames; made here, the buffer is ready before the first frame is due.
// The recording's first frame is a key frame, which starts the coder's
// states afresh: its packets are those of an encoder that coded nothing
// before.
bool codeAFrameFirst(AVCodecContext* ctx) {
  FramePtr black = makeFrame();
  PacketPtr pkt = makePacket();
  if (!black || !pkt) return false;
  black->format = ctx->pix_fmt;
  black->width = ctx->width;
  black->height = ctx->height;
  if (av_frame_get_buffer(black.get(), 0) < 0) return false;
  for (int p = 0; p < AV_NUM_DATA_POINTERS && black->buf[p]; ++p) {
    std::memset(black->buf[p]->data, 0, black->buf[p]->size);
  }
  black->pts = -1;
  steerKeyByCount(ctx, true);
  return avcodec_send_frame(ctx, black.get()) >= 0 && avcodec_receive_packet(ctx, pkt.get()) >= 0;
}

class LibavDriver;

class LibavSession final : public ICompressionSession {
public:
  using Opener = std::function<CodecCtxPtr()>;

  LibavSession(CodecCtxPtr ctx, Opener reopen, const DibFormat& in, AVPixelFormat fmt, CompressedFormat format,
               int keyEvery, Input input, Keys keys)
      : ctx_(std::move(ctx)),
        reopen_(std::move(reopen)),
        in_(in),
        conv_(in, fmt),
        format_(std::move(format)),
        keyEvery_(keyEvery),
        // The caller's rows go to the encoder as they are when it takes
        // them in the input format and has no more use for them once it
        // returns: the caller reuses the memory after compress().
        borrow_(fmt == in.pixelFormat() && input != Input::Kept),
        input_(input),
        keys_(keys) {
    pkt_ = makePacket();
    ok_ = pkt_ && conv_.ok() && addInputFrame(fmt) != nullptr;
  }
  bool ok() const { return ok_; }
  const CompressedFormat& format() const override { return format_; }

  LRESULT compress(const std::uint8_t* bits, std::size_t size, bool forceKey, CompressedFrame& out) override {
    if (!ok_) return ICERR_INTERNAL;
    if (!bits || size < in_.imageSize) return ICERR_BADSIZE;
    FramePtr borrowed;
    if (borrow_) {
      borrowed = frameOverDib(in_, bits);
      if (!borrowed) return ICERR_MEMORY;
    }
    AVFrame* input = borrowed.get();
    if (!input) {
      input = writableInput();
      if (!input) return ICERR_MEMORY;
      if (!conv_.convert(bits, size, input)) return ICERR_INTERNAL;
    }
    const bool key = forceKey || count_ == 0 || (keyEvery_ > 0 && sinceKey_ >= keyEvery_);
    LRESULT r = encode(input, key);
    if (r == ICERR_OK && key && !(pkt_->flags & AV_PKT_FLAG_KEY)) {
      // An encoder that keeps its own key-frame schedule: a fresh one starts
      // with a key frame.
      av_packet_unref(pkt_.get());
      CodecCtxPtr fresh = reopen_();
      if (!fresh) return ICERR_INTERNAL;
      ctx_ = std::move(fresh);
      count_ = 0;
      r = encode(input, true);
    }
    // An encoder that turned out to hold on to its input gets copies from
    // the next frame on.
    if (borrowed && input_ == Input::Released && av_buffer_get_ref_count(borrowed->buf[0]) > 1) borrow_ = false;
    if (r != ICERR_OK) return r;
    out.data.assign(pkt_->data, pkt_->data + pkt_->size);
    out.keyFrame = (pkt_->flags & AV_PKT_FLAG_KEY) != 0;
    sinceKey_ = out.keyFrame ? 1 : sinceKey_ + 1;
    av_packet_unref(pkt_.get());
    return ICERR_OK;
  }

private:
  AVFrame* addInputFrame(AVPixelFormat fmt) {
    FramePtr f = makeFrame();
    if (!f) return nullptr;
    f->format = fmt;
    f->width = in_.width;
    f->height = in_.height;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    frames_.push_back(std::move(f));
    return frames_.back().get();
  }

  // An input frame nobody else references. An encoder that keeps its last
  // input until the next one (FFV1) holds one frame while another is
  // filled, so that no frame is made afresh each time.
  AVFrame* writableInput() {
    for (const FramePtr& f : frames_) {
      if (av_frame_is_writable(f.get())) return f.get();
    }
    if (frames_.size() < kMaxInputFrames) return addInputFrame(static_cast<AVPixelFormat>(frames_[0]->format));
    return av_frame_make_writable(frames_[0].get()) < 0 ? nullptr : frames_[0].get();
  }

  LRESULT encode(AVFrame* frame, bool key) {
    frame->pts = count_++;
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->key_frame = key ? 1 : 0;
    if (keys_ == Keys::ByCount) steerKeyByCount(ctx_.get(), key);
    frame->quality = ctx_->global_quality;
    int r = avcodec_send_frame(ctx_.get(), frame);
    if (r < 0) return r == AVERROR(ENOMEM) ? ICERR_MEMORY : ICERR_ERROR;
    r = avcodec_receive_packet(ctx_.get(), pkt_.get());
    return r < 0 ? ICERR_ERROR : ICERR_OK;  // the encoders are set up to give one packet per frame
  }

  CodecCtxPtr ctx_;
  Opener reopen_;
  DibFormat in_;
  DibToFrame conv_;
  CompressedFormat format_;
  static constexpr std::size_t kMaxInputFrames = 3;
  std::vector<FramePtr> frames_;  // the encoder's input when the caller's rows are not borrowed
  PacketPtr pkt_;
  int keyEvery_;
  bool borrow_;
  const Input input_;
  const Keys keys_;
  std::int64_t count_ = 0;
  int sinceKey_ = 0;
  bool ok_ = false;
};

class LibavDriver final : public ICompressorDriver, public std::enable_shared_from_this<LibavDriver> {
public:
  LibavDriver(const Spec& spec, const AVCodec* codec) : spec_(spec), codec_(codec) {}

  ICINFO info() const override {
    return makeCompressorInfo(spec_.handler, spec_.flags, spec_.name, spec_.description, u"libavcodec");
  }

  LRESULT compressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
    DibFormat dib;
    const LRESULT r = parseDib(in, SIZE_MAX, dib);
    if (r != ICERR_OK) return r;
    if (spec_.evenSizes && (dib.width % 2 != 0 || dib.height % 2 != 0)) return ICERR_BADFORMAT;
    if (inputFormat(spec_.kind, codec_, dib.bits) == AV_PIX_FMT_NONE) return ICERR_BADFORMAT;
    if (out) {
      if (!sameHandler(out->biCompression, spec_.handler) || out->biWidth != dib.width ||
          std::abs(out->biHeight) != dib.height) {
        return ICERR_BADFORMAT;
      }
    }
    // The encoder's own size limit is known: asking it would mean opening
    // it, which costs a listing of the catalogue tens of milliseconds for
    // an encoder that may never be used. It is opened when a session
    // begins.
    if (spec_.maxSide > 0 && (dib.width > spec_.maxSide || dib.height > spec_.maxSide)) return ICERR_BADFORMAT;
    return ICERR_OK;
  }

  bool hasSettings() const override { return spec_.kind == Kind::H264 || spec_.kind == Kind::Zmbv; }

  LRESULT configure(void* parent) override {
    const std::u16string title = spec_.description;
    if (spec_.kind == Kind::H264) {
      int current = preset_.load();
      const LRESULT r = showChoiceDialog(parent, title, u"Скорость сжатия (чем быстрее, тем больше файл):",
                                         kH264Presets, current);
      preset_.store(current);
      return r;
    }
    if (spec_.kind == Kind::Zmbv) {
      int current = level_.load();
      const LRESULT r = showChoiceDialog(parent, title, u"Степень сжатия:", kZmbvLevels, current);
      level_.store(current);
      return r;
    }
    return showNoSettings(parent, title);
  }

  // One byte: the index of the choice the settings dialog shows; nothing
  // for the default.
  std::vector<std::uint8_t> state() const override {
    const std::atomic<int>* c = choice();
    if (!c || c->load() == defaultChoice()) return {};
    return {static_cast<std::uint8_t>(c->load())};
  }
  bool setState(const std::uint8_t* data, std::size_t size) override {
    std::atomic<int>* c = choice();
    if (!c) return size == 0;
    if (size == 0) {
      c->store(defaultChoice());
      return true;
    }
    const std::size_t choices = spec_.kind == Kind::H264 ? kH264Presets.size() : kZmbvLevels.size();
    if (size != 1 || data[0] >= choices) return false;
    c->store(data[0]);
    return true;
  }

  std::unique_ptr<ICompressionSession> begin(const BITMAPINFOHEADER* in, std::uint32_t quality,
                                             std::uint32_t keyFrameEvery, LRESULT* error) override {
    LRESULT dummy = ICERR_OK;
    if (!error) error = &dummy;
    *error = compressQuery(in, nullptr);
    if (*error != ICERR_OK) return nullptr;
    DibFormat dib;
    parseDib(in, SIZE_MAX, dib);
    const int keyEvery = static_cast<int>(std::min<std::uint32_t>(keyFrameEvery, kMaxGop));
    CodecCtxPtr ctx = openEncoder(dib, quality, keyEvery, error);
    if (!ctx) return nullptr;
    CompressedFormat format;
    BITMAPINFOHEADER& h = format.header;
    h.biSize = sizeof h;
    h.biWidth = dib.width;
    h.biHeight = dib.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(spec_.kind == Kind::Zmbv ? dib.bits : spec_.kind == Kind::Ffv1 ? 32 : 24);
    h.biCompression = spec_.handler;
    h.biSizeImage = static_cast<std::uint32_t>(static_cast<std::size_t>(dib.width) * dib.height * h.biBitCount / 8);
    if (ctx->extradata_size > 0) format.extra.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
    format.avCodecId = codec_->id;
    const AVPixelFormat fmt = ctx->pix_fmt;
    auto reopen = [self = shared_from_this(), dib, quality, keyEvery]() {
      LRESULT ignored = ICERR_OK;
      return self->openEncoder(dib, quality, keyEvery, &ignored);
    };
    auto session = std::make_unique<LibavSession>(std::move(ctx), std::move(reopen), dib, fmt, std::move(format),
                                                  keyEvery, spec_.input, spec_.keys);
    if (!session->ok()) {
      *error = ICERR_MEMORY;
      return nullptr;
    }
    return session;
  }

private:
  CodecCtxPtr openEncoder(const DibFormat& dib, std::uint32_t quality, int keyEvery, LRESULT* error) const {
    CodecCtxPtr ctx(avcodec_alloc_context3(codec_));
    if (!ctx) {
      *error = ICERR_MEMORY;
      return nullptr;
    }
    if (quality > 10000) quality = kDefaultQuality;
    ctx->width = dib.width;
    ctx->height = dib.height;
    ctx->pix_fmt = inputFormat(spec_.kind, codec_, dib.bits);
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->gop_size = keyEvery > 0 ? keyEvery : kMaxGop;
    ctx->max_b_frames = 0;  // AVI has no frame reordering
    // Slice threads: every core works on each frame, and each frame's packet
    // comes out of the call that sent it (frame threads would hand packets
    // back frames later, and key frames could no longer be forced where
    // asked).
    ctx->thread_count = 0;
    ctx->thread_type = FF_THREAD_SLICE;
    AVDictionary* opts = nullptr;
    const double q = (10000.0 - quality) / 10000.0;  // 0 best .. 1 worst
    switch (spec_.kind) {
      case Kind::Zmbv:
        ctx->keyint_min = ctx->gop_size;
        ctx->compression_level = level_.load();
        // The motion search tries every vector within the range for each
        // changed 16 x 16 block: at the default (8, 289 vectors) a changing
        // full-HD screen takes most of a second a frame. One pixel each way
        // is four times faster for 1-2 % more bytes.
        if (static_cast<long>(dib.width) * dib.height >= kZmbvLargeFrame) ctx->me_range = kZmbvFastMeRange;
        break;
      case Kind::Ffv1:
        // Version 3 codes slices of the picture on every core; frames too
        // small for slices keep version 1 on one.
        if (dib.width >= kFfv1SliceMin && dib.height >= kFfv1SliceMin) {
          ctx->level = 3;
          ctx->slices = kFfv1Slices;
        } else {
          ctx->thread_count = 1;
        }
        break;
      case Kind::Mjpeg:
        // Sliced, the encoder falls back to the standard Huffman tables:
        // 1.7 times the bytes of the tables it builds for each picture on one
        // core, which keeps up with the interval beside the grab thread.
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * std::lround(2 + q * 29));
        break;
      case Kind::Mpeg4:
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * std::lround(2 + q * 29));
        break;
      case Kind::H264: {
        const int preset = std::clamp(preset_.load(), 0, static_cast<int>(kH264Presets.size()) - 1);
        const std::u16string& p = kH264Presets[static_cast<std::size_t>(preset)];
        av_dict_set(&opts, "preset", std::string(p.begin(), p.end()).c_str(), 0);
        av_dict_set(&opts, "tune", "zerolatency", 0);
        av_dict_set(&opts, "crf", std::to_string(12 + q * 39).c_str(), 0);
        ctx->keyint_min = std::max(1, ctx->gop_size / 4);
        break;
      }
    }
    encodersOpened.fetch_add(1, std::memory_order_relaxed);
    const int r = avcodec_open2(ctx.get(), codec_, &opts);
    av_dict_free(&opts);
    if (r < 0) {
      *error = r == AVERROR(ENOMEM) ? ICERR_MEMORY : ICERR_BADFORMAT;
      return nullptr;
    }
    if (spec_.keys == Keys::ByCount && !codeAFrameFirst(ctx.get())) {
      *error = ICERR_MEMORY;
      return nullptr;
    }
    return ctx;
  }

  Spec spec_;
  const AVCodec* codec_;
  static constexpr int kDefaultPreset = 2;  // veryfast
  static constexpr int kDefaultLevel = 6;
  // The setting the dialog changes, or null when there is none.
  const std::atomic<int>* choice() const {
    if (spec_.kind == Kind::H264) return &preset_;
    if (spec_.kind == Kind::Zmbv) return &level_;
    return nullptr;
  }
  std::atomic<int>* choice() { return const_cast<std::atomic<int>*>(std::as_const(*this).choice()); }
  int defaultChoice() const { return spec_.kind == Kind::H264 ? kDefaultPreset : kDefaultLevel; }
  // Main thread (the dialog, kept settings) writes; a session's encoder
  // reads when it opens.
  std::atomic<int> preset_{kDefaultPreset};
  std::atomic<int> level_{kDefaultLevel};
};

}  // namespace

long libavEncodersOpened() { return encodersOpened.load(std::memory_order_relaxed); }

std::shared_ptr<ICompressorDriver> makeLibavDriver(int which) {
  if (which < 0 || which >= kLibavDriverCount) return nullptr;
  quietLogs();
  const Spec& spec = kSpecs[which];
  const AVCodec* codec = avcodec_find_encoder_by_name(spec.encoder);
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return nullptr;
  return std::make_shared<LibavDriver>(spec, codec);
}

}  // namespace lumora::vfw::detail
