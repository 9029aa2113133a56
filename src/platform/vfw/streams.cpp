// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vfw/streams.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/vfw/dib.h"
#include "platform/vfw/drivers.h"

namespace lumora::vfw::detail {

// Puts the kinds of stream behind one interface, whose base versions here refuse what a kind does
// not override. On the writing side a format is set before frames are written: a compressing
// stream then starts its session, gives the compressed format to its target, and passes each
// compressed frame on to it; a file stream hands what it gets to the writer. On the reading side
// openCursor starts a separate pass: a file's packets come straight from a demuxer, while a
// recompressing stream runs them through decoder, DIB conversion and compressor.
// makeCompressedStream picks between the two by asking the source what it can do.
HRESULT StreamObject::setFormat(const void*, std::size_t) { return AVIERR_READONLY; }
HRESULT StreamObject::setStreamFormat(const StreamFormat&) { return AVIERR_READONLY; }
HRESULT StreamObject::write(std::int64_t, const std::uint8_t*, std::size_t, std::uint32_t) {
  return AVIERR_READONLY;
}
HRESULT StreamObject::openCursor(std::unique_ptr<PacketCursor>&) const { return AVIERR_UNSUPPORTED; }

namespace {

// Maps a compressor's code to one that AVIFile callers know. Codes without a case, ICERR_OK among
// them, become AVIERR_COMPRESSOR, so call it only after a failure.
HRESULT compressorError(LRESULT e) {
  switch (e) {
    case ICERR_MEMORY: return AVIERR_MEMORY;
    case ICERR_BADFORMAT:
    case ICERR_BADBITDEPTH:
    case ICERR_BADIMAGESIZE: return AVIERR_BADFORMAT;
    case ICERR_BADSIZE: return AVIERR_BADSIZE;
    default: return AVIERR_COMPRESSOR;
  }
}

StreamFormat toStreamFormat(const CompressedFormat& c) {
  StreamFormat f;
  f.header = c.header;
  f.header.biSize = sizeof(BITMAPINFOHEADER);
  f.extra = c.extra;
  f.codecId = c.avCodecId;
  return f;
}

// ---- a stream of a file being written ----

class FileStream final : public StreamObject {
public:
  FileStream(std::shared_ptr<WriteFile> file, int index) : file_(std::move(file)), index_(index) {}

  StreamInfo info() const override {
    StreamInfo i = file_->writer->info(index_);
    i.length = static_cast<std::uint32_t>(file_->writer->lastPosition(index_) + 1);
    if (file_->writer->hasFormat(index_)) {
      const StreamFormat& f = file_->writer->format(index_);
      if (f.header.biCompression != BI_RGB) i.fccHandler = f.header.biCompression;
      i.frame = RECT{0, 0, f.header.biWidth, std::abs(f.header.biHeight)};
    }
    return i;
  }
  HRESULT format(StreamFormat& out) const override {
    if (!file_->writer->hasFormat(index_)) return AVIERR_NODATA;
    out = file_->writer->format(index_);
    return AVIERR_OK;
  }
  HRESULT setFormat(const void* data, std::size_t size) override {
    StreamFormat f;
    if (!StreamFormat::fromBytes(data, size, f)) return AVIERR_BADFORMAT;
    return setStreamFormat(f);
  }
  HRESULT setStreamFormat(const StreamFormat& f) override { return file_->writer->setFormat(index_, f); }
  HRESULT write(std::int64_t pos, const std::uint8_t* data, std::size_t size, std::uint32_t flags) override {
    if (file_->writer->hasFormat(index_)) {
      // Uncompressed frames are whole images (or empty); the rest is the
      // compressor's business.
      const BITMAPINFOHEADER& h = file_->writer->format(index_).header;
      // With a biSizeImage of 1200, 1199 bytes are refused, 0 bytes pass as an empty frame, and
      // 1264 bytes (an image plus the read-ahead room) are cut to 1200.
      if (h.biCompression == BI_RGB && size != 0 && size < h.biSizeImage) return AVIERR_BADSIZE;
      if (h.biCompression == BI_RGB && size > h.biSizeImage) size = h.biSizeImage;
    }
    return file_->writer->writeBytes(index_, pos, data, size, (flags & AVIIF_KEYFRAME) != 0);
  }
  bool writable() const override { return true; }

private:
  std::shared_ptr<WriteFile> file_;
  int index_;
};

// ---- a compressing stream over a writable one ----

class CompressingStream final : public StreamObject {
public:
  CompressingStream(std::shared_ptr<StreamObject> target, std::shared_ptr<ICompressorDriver> driver,
                    std::uint32_t quality, std::uint32_t keyEvery)
      : target_(std::move(target)), driver_(std::move(driver)), quality_(quality), keyEvery_(keyEvery) {}

  StreamInfo info() const override {
    StreamInfo i = target_->info();
    i.fccHandler = driver_->info().fccHandler;
    return i;
  }
  HRESULT format(StreamFormat& out) const override {
    if (!session_) return AVIERR_NODATA;
    out = toStreamFormat(session_->format());
    return AVIERR_OK;
  }
  HRESULT setFormat(const void* data, std::size_t size) override {
    DibFormat dib;
    if (!data || parseDib(static_cast<const BITMAPINFOHEADER*>(data), size, dib) != ICERR_OK) {
      return AVIERR_BADFORMAT;
    }
    const std::vector<std::uint8_t> bytes = dib.headerBytes();
    // The session is tied to its input format, so a second call succeeds only with identical
    // header bytes, and then changes nothing.
    if (session_) return bytes == inBytes_ ? AVIERR_OK : AVIERR_UNSUPPORTED;
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes.data());
    if (driver_->compressQuery(header, nullptr) != ICERR_OK) return AVIERR_BADFORMAT;
    LRESULT error = ICERR_OK;
    auto session = driver_->begin(header, quality_, keyEvery_, &error);
    if (!session) return compressorError(error == ICERR_OK ? ICERR_ERROR : error);
    // The target must take the compressed format before the session is kept. If it refuses,
    // session_ stays empty and setFormat can be tried again.
    const HRESULT r = target_->setStreamFormat(toStreamFormat(session->format()));
    if (r != AVIERR_OK) return r;
    session_ = std::move(session);
    in_ = dib;
    inBytes_ = bytes;
    return AVIERR_OK;
  }
  HRESULT write(std::int64_t pos, const std::uint8_t* data, std::size_t size, std::uint32_t flags) override {
    if (!session_) return AVIERR_BADFORMAT;
    // An empty frame is refused here, unlike in an uncompressed file stream. A buffer longer than
    // the image is passed on with its full size, which tells the session about readable bytes past
    // the last row.
    if (!data || size < in_.imageSize) return AVIERR_BADSIZE;
    // After a frame that did not reach the file, the next one must not
    // depend on it: it is made a key frame.
    const bool key = (flags & AVIIF_KEYFRAME) != 0 || lost_;
    const LRESULT e = session_->compress(data, size, key, frame_);
    if (e != ICERR_OK) {
      lost_ = true;
      // AVIERR_BADSIZE is kept for a buffer too short for the image; that was checked above, so a
      // size error from the compressor is reported as a compressor failure.
      return compressorError(e == ICERR_BADSIZE ? ICERR_ERROR : e);
    }
    const HRESULT r =
        target_->write(pos, frame_.data.data(), frame_.data.size(), frame_.keyFrame ? AVIIF_KEYFRAME : 0);
    // Cleared only once a frame reaches the target. If frame 5 fails, frame 6 is asked for as a
    // key frame, and so is 7 if 6 fails too.
    lost_ = r != AVIERR_OK;
    return r;
  }
  bool writable() const override { return true; }

private:
  std::shared_ptr<StreamObject> target_;
  std::shared_ptr<ICompressorDriver> driver_;
  std::uint32_t quality_;
  std::uint32_t keyEvery_;
  // Empty until setFormat has fully succeeded; format() and write() take that as the sign of
  // whether a format is set.
  std::unique_ptr<ICompressionSession> session_;
  DibFormat in_;
  std::vector<std::uint8_t> inBytes_;
  CompressedFrame frame_;
  bool lost_ = false;
};

// ---- a stream of a file being read ----

class CopyCursor final : public PacketCursor {
public:
  // Both the packet and the demuxer exist before the cursor is handed out, so next() uses them
  // unchecked. On failure out is untouched.
  static HRESULT open(std::shared_ptr<const SourceFile> file, int index, std::unique_ptr<PacketCursor>& out) {
    auto c = std::make_unique<CopyCursor>();
    c->pkt_ = makePacket();
    if (!c->pkt_) return AVIERR_MEMORY;
    const HRESULT r = Demuxer::open(std::move(file), index, c->demuxer_);
    if (r != AVIERR_OK) return r;
    out = std::move(c);
    return AVIERR_OK;
  }
  HRESULT next(std::int64_t& pos, AVPacket*& pkt, bool& end) override {
    // The same packet is refilled on each call and is handed out even at the end or on an error,
    // so look at the result and end before using it.
    pkt = pkt_.get();
    return demuxer_->next(pos, pkt_.get(), end);
  }

private:
  std::unique_ptr<Demuxer> demuxer_;
  PacketPtr pkt_;
};

class ReadStream final : public StreamObject {
public:
  ReadStream(std::shared_ptr<const SourceFile> file, int index) : file_(std::move(file)), index_(index) {}
  StreamInfo info() const override { return file_->streams()[static_cast<std::size_t>(index_)].info; }
  HRESULT format(StreamFormat& out) const override {
    out = file_->streams()[static_cast<std::size_t>(index_)].format;
    return AVIERR_OK;
  }
  bool readable() const override { return true; }
  HRESULT openCursor(std::unique_ptr<PacketCursor>& out) const override {
    return CopyCursor::open(file_, index_, out);
  }

private:
  std::shared_ptr<const SourceFile> file_;
  int index_;
};

// ---- an editable stream: its own object over what its source reads ----

class EditableStream final : public StreamObject {
public:
  // Reads go straight through to the source and nothing is copied. writable() stays false, so the
  // base versions refuse changes.
  explicit EditableStream(std::shared_ptr<const StreamObject> source) : source_(std::move(source)) {}
  StreamInfo info() const override { return source_->info(); }
  HRESULT format(StreamFormat& out) const override { return source_->format(out); }
  bool readable() const override { return true; }
  HRESULT openCursor(std::unique_ptr<PacketCursor>& out) const override { return source_->openCursor(out); }

private:
  std::shared_ptr<const StreamObject> source_;
};

// ---- decoding a readable stream ----

class Decoder {
public:
  static HRESULT open(const StreamObject& source, std::unique_ptr<Decoder>& out) {
    StreamFormat fmt;
    HRESULT r = source.format(fmt);
    if (r != AVIERR_OK) return r;
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(fmt.codecId));
    if (!codec) return AVIERR_NOCOMPRESSOR;
    auto d = std::unique_ptr<Decoder>(new Decoder());
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par) return AVIERR_MEMORY;
    const bool filled = fmt.toCodecParameters(par);
    d->ctx_.reset(avcodec_alloc_context3(codec));
    const bool ok = filled && d->ctx_ && avcodec_parameters_to_context(d->ctx_.get(), par) >= 0;
    avcodec_parameters_free(&par);
    if (!ok) return AVIERR_MEMORY;
    // 0 lets FFmpeg choose the number of threads. With frame threading the decoder holds frames
    // back, so next() has to drain it after the last packet.
    d->ctx_->thread_count = 0;
    d->ctx_->thread_type = FF_THREAD_SLICE | FF_THREAD_FRAME;
    if (avcodec_open2(d->ctx_.get(), codec, nullptr) < 0) return AVIERR_NOCOMPRESSOR;
    d->frame_ = makeFrame();
    if (!d->frame_) return AVIERR_MEMORY;
    r = source.openCursor(d->cursor_);
    if (r != AVIERR_OK) return r;
    d->width_ = fmt.header.biWidth;
    d->height_ = std::abs(fmt.header.biHeight);
    out = std::move(d);
    return AVIERR_OK;
  }

  // The next decoded frame; frames that fail to decode are skipped.
  HRESULT next(std::int64_t& pos, AVFrame*& frame, bool& end) {
    // Asks the decoder for a frame first and feeds it a packet only when it wants one (EAGAIN),
    // since one packet may yield no frame or release a delayed one.
    end = false;
    for (;;) {
      av_frame_unref(frame_.get());
      const int r = avcodec_receive_frame(ctx_.get(), frame_.get());
      if (r == 0) {
        std::int64_t ts = frame_->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame_->pts;
        // Positions must rise strictly. After position 4, a frame stamped 4 or with no stamp gets
        // 5, while one stamped 9 keeps 9, so gaps survive.
        if (ts == AV_NOPTS_VALUE || ts <= last_) ts = last_ + 1;
        last_ = ts;
        pos = ts;
        frame = frame_.get();
        return AVIERR_OK;
      }
      if (r == AVERROR_EOF) {
        end = true;
        // A read error is held back until the frames already in the decoder are out, then returned
        // together with end set.
        return readResult_;
      }
      if (r != AVERROR(EAGAIN)) continue;  // a frame that did not decode
      if (inputDone_) {
        if (flushed_) {
          end = true;
          return readResult_;
        }
        flushed_ = true;
        // A null packet switches the decoder to draining: it gives out its remaining frames and
        // then AVERROR_EOF. flushed_ makes sure it is sent once.
        avcodec_send_packet(ctx_.get(), nullptr);
        continue;
      }
      std::int64_t p = 0;
      AVPacket* pkt = nullptr;
      bool inputEnd = false;
      const HRESULT rr = cursor_->next(p, pkt, inputEnd);
      if (rr != AVIERR_OK) readResult_ = rr;
      if (inputEnd || rr != AVIERR_OK) {
        inputDone_ = true;
        continue;
      }
      // The position travels through the decoder as the timestamp, so it comes back with its own
      // frame even when output is delayed.
      pkt->pts = pkt->dts = p;
      // The decoder has just asked for input, so it does not answer EAGAIN here and no packet has
      // to be kept for a second try.
      const int s = avcodec_send_packet(ctx_.get(), pkt);
      if (s == AVERROR(ENOMEM)) return AVIERR_MEMORY;
      // Other errors: the frame is damaged and skipped.
    }
  }

  AVPixelFormat pixelFormat() const { return ctx_->pix_fmt; }
  int width() const { return width_; }
  int height() const { return height_; }

private:
  Decoder() = default;
  CodecCtxPtr ctx_;
  FramePtr frame_;
  std::unique_ptr<PacketCursor> cursor_;
  // Starts at -1 so that a first frame with no timestamp gets position 0.
  std::int64_t last_ = -1;
  bool inputDone_ = false;
  bool flushed_ = false;
  HRESULT readResult_ = AVIERR_OK;
  int width_ = 0, height_ = 0;
};

// ---- a recompressing stream over a readable one ----


class RecompressCursor final : public PacketCursor {
public:
  RecompressCursor(std::unique_ptr<Decoder> decoder, std::unique_ptr<ICompressionSession> session,
                   const DibFormat& dib)
      : decoder_(std::move(decoder)), session_(std::move(session)), toDib_(dib), bits_(dib.imageSize) {
    pkt_ = makePacket();
  }
  HRESULT next(std::int64_t& pos, AVPacket*& pkt, bool& end) override {
    if (!pkt_) return AVIERR_MEMORY;
    for (;;) {
      AVFrame* frame = nullptr;
      const HRESULT r = decoder_->next(pos, frame, end);
      if (r != AVIERR_OK || end) return r;
      if (!toDib_.convert(frame, bits_.data())) continue;  // a frame of another size: skipped
      const LRESULT e = session_->compress(bits_.data(), bits_.size(), false, out_);
      if (e != ICERR_OK) return e == ICERR_MEMORY ? AVIERR_MEMORY : AVIERR_COMPRESSOR;
      // The packet borrows out_'s bytes instead of owning them, so it is good only until the next
      // call overwrites out_. It has no reference-counted buffer, and FFmpeg copies such data when
      // it has to keep it.
      pkt_->data = out_.data.empty() ? nullptr : out_.data.data();
      pkt_->size = static_cast<int>(out_.data.size());
      pkt_->flags = out_.keyFrame ? AV_PKT_FLAG_KEY : 0;
      pkt = pkt_.get();
      return AVIERR_OK;
    }
  }
  ~RecompressCursor() override {
    if (pkt_) {
      pkt_->data = nullptr;
      pkt_->size = 0;
    }
  }

private:
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<ICompressionSession> session_;
  FrameToDib toDib_;
  std::vector<std::uint8_t> bits_;
  CompressedFrame out_;
  PacketPtr pkt_;
};

class RecompressStream final : public StreamObject {
public:
  static HRESULT create(std::shared_ptr<const StreamObject> source, std::shared_ptr<ICompressorDriver> driver,
                        std::uint32_t quality, std::uint32_t keyEvery, std::shared_ptr<StreamObject>& out) {
    std::unique_ptr<Decoder> probe;
    HRESULT r = Decoder::open(*source, probe);
    if (r != AVIERR_OK) return r;
    // The decoded pixel format decides the depth of the frames handed to the
    // compressor; the first frame tells it (and brings its palette).
    AVPixelFormat decoded = probe->pixelFormat();
    std::array<std::uint32_t, 256> palette{};
    bool hasPalette = false;
    {
      std::int64_t pos = 0;
      AVFrame* frame = nullptr;
      bool end = false;
      // A source that is empty or fails here is not refused: the format then comes from the codec
      // context, or is taken as BGR24 if that is unknown too.
      if (probe->next(pos, frame, end) == AVIERR_OK && !end && frame) {
        decoded = static_cast<AVPixelFormat>(frame->format);
        if (decoded == AV_PIX_FMT_PAL8 && frame->data[1]) {
          std::memcpy(palette.data(), frame->data[1], 1024);
          hasPalette = true;
        }
      }
    }
    // The probe has used up its first frame, so it cannot serve as a full pass; openCursor opens a
    // decoder of its own.
    probe.reset();
    if (decoded == AV_PIX_FMT_NONE) decoded = AV_PIX_FMT_BGR24;
    const StreamInfo sinfo = source->info();
    StreamFormat sfmt;
    r = source->format(sfmt);
    if (r != AVIERR_OK) return r;
    const int width = sfmt.header.biWidth;
    const int height = std::abs(sfmt.header.biHeight);

    const int natural = dibFormatFor(width, height, decoded, 0).bits;
    // The source's own depth is tried first, then the other ones. For a natural depth of 24 the
    // second entry only repeats a refused query.
    const int candidates[] = {natural, 24, 32, 16};
    for (int bits : candidates) {
      if (bits == 8 && decoded != AV_PIX_FMT_PAL8) continue;
      DibFormat dib = dibFormatFor(width, height, decoded, bits);
      if (bits == 8 && hasPalette) {
        dib.palette = palette;
        for (auto& c : dib.palette) c |= 0xFF000000u;
      }
      const std::vector<std::uint8_t> bytes = dib.headerBytes();
      const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes.data());
      // A refused depth moves on to the next candidate, but once a depth is accepted a failing
      // begin() ends the search with its error.
      if (driver->compressQuery(header, nullptr) != ICERR_OK) continue;
      LRESULT error = ICERR_OK;
      auto session = driver->begin(header, quality, keyEvery, &error);
      if (!session) return compressorError(error == ICERR_OK ? ICERR_ERROR : error);
      auto s = std::shared_ptr<RecompressStream>(new RecompressStream());
      s->source_ = std::move(source);
      s->driver_ = std::move(driver);
      s->quality_ = quality;
      s->keyEvery_ = keyEvery;
      s->dib_ = dib;
      s->inBytes_ = bytes;
      s->format_ = toStreamFormat(session->format());
      s->info_ = sinfo;
      // driver was moved from above, so only s->driver_ may be used here.
      s->info_.fccHandler = s->driver_->info().fccHandler;
      s->info_.quality = quality;
      s->spare_ = std::move(session);
      out = std::move(s);
      return AVIERR_OK;
    }
    return AVIERR_BADFORMAT;
  }

  StreamInfo info() const override { return info_; }
  HRESULT format(StreamFormat& out) const override {
    out = format_;
    return AVIERR_OK;
  }
  bool readable() const override { return true; }
  HRESULT openCursor(std::unique_ptr<PacketCursor>& out) const override {
    std::unique_ptr<Decoder> decoder;
    // The decoder is opened before spare_ is taken, so a failure here leaves the prepared session
    // for the next attempt.
    HRESULT r = Decoder::open(*source_, decoder);
    if (r != AVIERR_OK) return r;
    // Each pass needs its own session. Moving empties spare_, so a later pass begins a new one
    // from the same header bytes, quality and key interval.
    std::unique_ptr<ICompressionSession> session = std::move(spare_);
    if (!session) {
      LRESULT error = ICERR_OK;
      session = driver_->begin(reinterpret_cast<const BITMAPINFOHEADER*>(inBytes_.data()), quality_, keyEvery_,
                               &error);
      if (!session) return compressorError(error == ICERR_OK ? ICERR_ERROR : error);
    }
    out = std::make_unique<RecompressCursor>(std::move(decoder), std::move(session), dib_);
    return AVIERR_OK;
  }

private:
  RecompressStream() = default;
  std::shared_ptr<const StreamObject> source_;
  std::shared_ptr<ICompressorDriver> driver_;
  std::uint32_t quality_ = ICQUALITY_DEFAULT;
  std::uint32_t keyEvery_ = 0;
  DibFormat dib_;
  std::vector<std::uint8_t> inBytes_;
  StreamFormat format_;
  StreamInfo info_;
  mutable std::unique_ptr<ICompressionSession> spare_;  // made while probing; used by the first pass
};

}  // namespace

std::shared_ptr<StreamObject> makeFileStream(std::shared_ptr<WriteFile> file, int index) {
  return std::make_shared<FileStream>(std::move(file), index);
}

std::shared_ptr<StreamObject> makeReadStream(std::shared_ptr<const SourceFile> file, int index) {
  return std::make_shared<ReadStream>(std::move(file), index);
}

std::shared_ptr<StreamObject> makeEditableStream(std::shared_ptr<const StreamObject> source) {
  return std::make_shared<EditableStream>(std::move(source));
}

HRESULT makeCompressedStream(std::shared_ptr<StreamObject> source, const AVICOMPRESSOPTIONS& options,
                             std::shared_ptr<StreamObject>& out) {
  if (options.fccType != 0 && options.fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
  auto driver = ICFindDriver(ICTYPE_VIDEO, options.fccHandler);
  if (!driver || !driver->open()) return AVIERR_NOCOMPRESSOR;
  // An option counts only when its flag is set: dwKeyFrameEvery 300 with AVICOMPRESSF_VALID as the
  // sole flag uses dwQuality but gives a key interval of 0.
  const std::uint32_t quality = (options.dwFlags & AVICOMPRESSF_VALID) ? options.dwQuality : ICQUALITY_DEFAULT;
  const std::uint32_t keyEvery = (options.dwFlags & AVICOMPRESSF_KEYFRAMES) ? options.dwKeyFrameEvery : 0;
  // Over a writable stream no compressor session starts until setFormat; over a readable one
  // create() decodes a frame and starts a session at once, so its errors show up here.
  if (source->writable()) {
    out = std::make_shared<CompressingStream>(std::move(source), std::move(driver), quality, keyEvery);
    return AVIERR_OK;
  }
  if (source->readable()) return RecompressStream::create(std::move(source), std::move(driver), quality, keyEvery, out);
  return AVIERR_UNSUPPORTED;
}

}  // namespace lumora::vfw::detail
