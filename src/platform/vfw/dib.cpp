// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vfw/dib.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <climits>
#include <cstring>

namespace lumora::vfw::detail {

std::size_t dibStride(int width, int bits) {
  return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
}

AVPixelFormat DibFormat::pixelFormat() const {
  switch (bits) {
    case 8: return AV_PIX_FMT_PAL8;
    case 16: return AV_PIX_FMT_RGB555LE;
    case 24: return AV_PIX_FMT_BGR24;
    case 32: return AV_PIX_FMT_BGR0;
    default: return AV_PIX_FMT_NONE;
  }
}

std::vector<std::uint8_t> DibFormat::headerBytes() const {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = bottomUp ? height : -height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<std::uint16_t>(bits);
  h.biCompression = BI_RGB;
  h.biSizeImage = static_cast<std::uint32_t>(imageSize);
  h.biClrUsed = static_cast<std::uint32_t>(colours);
  std::vector<std::uint8_t> out(sizeof h + 4 * static_cast<std::size_t>(colours));
  std::memcpy(out.data(), &h, sizeof h);
  for (int i = 0; i < colours; ++i) {
    const std::uint32_t c = palette[static_cast<std::size_t>(i)] & 0xFFFFFFu;  // reserved byte 0
    std::memcpy(out.data() + sizeof h + 4 * static_cast<std::size_t>(i), &c, 4);
  }
  return out;
}

LRESULT parseDib(const BITMAPINFOHEADER* h, std::size_t avail, DibFormat& out) {
  if (!h || avail < sizeof(BITMAPINFOHEADER)) return ICERR_BADFORMAT;
  if (h->biSize < sizeof(BITMAPINFOHEADER) || h->biSize > 124 || h->biSize > avail) return ICERR_BADFORMAT;
  if (h->biPlanes != 1 || h->biCompression != BI_RGB) return ICERR_BADFORMAT;
  const int bits = h->biBitCount;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return ICERR_BADBITDEPTH;
  if (h->biWidth <= 0 || h->biWidth > kMaxDimension || h->biHeight == 0 || h->biHeight == INT32_MIN ||
      h->biHeight > kMaxDimension || h->biHeight < -kMaxDimension) {
    return ICERR_BADIMAGESIZE;
  }
  if (h->biClrUsed > 256) return ICERR_BADFORMAT;
  DibFormat f;
  f.width = h->biWidth;
  f.height = h->biHeight > 0 ? h->biHeight : -h->biHeight;
  f.bottomUp = h->biHeight > 0;
  f.bits = bits;
  f.stride = dibStride(f.width, bits);
  f.imageSize = f.stride * static_cast<std::size_t>(f.height);
  if (h->biSizeImage != 0 && h->biSizeImage < f.imageSize) return ICERR_BADIMAGESIZE;
  f.colours = static_cast<int>(h->biClrUsed);
  if (bits == 8 && f.colours == 0) f.colours = 256;
  const std::size_t tableBytes = 4 * static_cast<std::size_t>(f.colours);
  if (avail - h->biSize < tableBytes) return ICERR_BADFORMAT;
  const auto* table = reinterpret_cast<const std::uint8_t*>(h) + h->biSize;
  if (bits == 8) {
    for (int i = 0; i < f.colours; ++i) {
      const std::uint8_t* q = table + 4 * i;
      f.palette[static_cast<std::size_t>(i)] = 0xFF000000u | (std::uint32_t{q[2]} << 16) | (std::uint32_t{q[1]} << 8) | q[0];
    }
  } else {
    f.colours = 0;  // an optional table at these depths is not part of the pixels
  }
  out = f;
  return ICERR_OK;
}

DibFormat dibFormatFor(int width, int height, AVPixelFormat decoded, int bits) {
  if (bits == 0) {
    if (decoded == AV_PIX_FMT_PAL8) {
      bits = 8;
    } else if (decoded == AV_PIX_FMT_RGB555LE) {
      bits = 16;
    } else {
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(decoded);
      bits = 24;
      const bool alpha = d && (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
      const bool rgb32 = d && (d->flags & AV_PIX_FMT_FLAG_RGB) != 0 && av_get_bits_per_pixel(d) == 32;
      if (alpha || rgb32) {
        bits = 32;
      }
    }
  }
  DibFormat f;
  f.width = width;
  f.height = height;
  f.bottomUp = true;
  f.bits = bits;
  f.stride = dibStride(width, bits);
  f.imageSize = f.stride * static_cast<std::size_t>(height);
  if (bits == 8) {
    f.colours = 256;
    for (std::size_t i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint32_t>(i);
      f.palette[i] = 0xFF000000u | (v << 16) | (v << 8) | v;  // grey until a frame brings its own
    }
  }
  return f;
}

namespace {

// Row copy between a DIB and a frame of the same layout, flipping when the
// DIB is bottom-up.
void copyRows(const std::uint8_t* dib, std::size_t dibStride, bool bottomUp, int height, std::size_t rowBytes,
              std::uint8_t* data, int linesize) {
  for (int y = 0; y < height; ++y) {
    const int dibRow = bottomUp ? height - 1 - y : y;
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * linesize, dib + static_cast<std::size_t>(dibRow) * dibStride,
                rowBytes);
  }
}

std::size_t rowBytesOf(const DibFormat& f) { return (static_cast<std::size_t>(f.width) * f.bits + 7) / 8; }

// libswscale reads and writes whole SIMD blocks, past the last pixel of a row
// and of a plane: it writes only into frames that FFmpeg allocated (aligned
// line sizes, padded planes), and reads DIB rows in place only when the
// caller's memory goes on past the image (kDibReadSlack); otherwise they are
// copied into such a frame first.

// Pictures from this many rows on are converted on every core.
constexpr int kThreadedRows = 128;

FramePtr allocFrame(AVPixelFormat fmt, int width, int height) {
  FramePtr f = makeFrame();
  if (!f) return nullptr;
  f->format = fmt;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  return f;
}

// From RGB to YUV with less colour than light, the colour of every input
// pixel is taken and then averaged over the area each colour sample covers
// (libswscale's "full chroma input" with the area filter): libswscale has
// vector code for that reading and none for the one that first averages two
// pixels and then filters bicubically, so a 1920x1080 frame converts in
// about half the time, and the colours come out as close to the picture's
// or closer (measured on test pictures after a round trip to RGB). Only for
// an even width: the full reading scales an odd one's colour to the samples'
// rounded-up count instead of pairing the pixels.
int scalerFlags(int width, AVPixelFormat in, AVPixelFormat out) {
  const AVPixFmtDescriptor* i = av_pix_fmt_desc_get(in);
  const AVPixFmtDescriptor* o = av_pix_fmt_desc_get(out);
  if (width % 2 == 0 && i && o && (i->flags & AV_PIX_FMT_FLAG_RGB) && !(o->flags & AV_PIX_FMT_FLAG_RGB) &&
      o->log2_chroma_w == 1) {
    return SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP;
  }
  return SWS_BICUBIC | SWS_ACCURATE_RND;
}

// A converter between two pixel formats at one size. With threads it
// works on slices of the picture on every core (sws_scale_frame).
SwsContext* makeScaler(int width, int height, AVPixelFormat in, AVPixelFormat out) {
  SwsContext* c = sws_alloc_context();
  if (!c) return nullptr;
  const bool set = av_opt_set_int(c, "srcw", width, 0) >= 0 && av_opt_set_int(c, "srch", height, 0) >= 0 &&
                   av_opt_set_int(c, "src_format", in, 0) >= 0 && av_opt_set_int(c, "dstw", width, 0) >= 0 &&
                   av_opt_set_int(c, "dsth", height, 0) >= 0 && av_opt_set_int(c, "dst_format", out, 0) >= 0 &&
                   av_opt_set_int(c, "sws_flags", scalerFlags(width, in, out), 0) >= 0 &&
                   av_opt_set_int(c, "threads", height >= kThreadedRows ? 0 : 1, 0) >= 0;
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

// The buffer of a frame over memory that someone else owns and frees.
void keepMemory(void*, std::uint8_t*) {}

}  // namespace

FramePtr frameOverDib(const DibFormat& in, const std::uint8_t* bits) {
  const AVPixelFormat fmt = in.pixelFormat();
  if (fmt == AV_PIX_FMT_NONE || !bits) return nullptr;
  FramePtr f = makeFrame();
  if (!f) return nullptr;
  // Encoders and libswscale only read their input; the flag keeps anyone
  // who would write from doing it here (av_frame_make_writable copies).
  auto* data = const_cast<std::uint8_t*>(bits);
  f->buf[0] = av_buffer_create(data, in.imageSize, keepMemory, nullptr, AV_BUFFER_FLAG_READONLY);
  if (!f->buf[0]) return nullptr;
  f->format = fmt;
  f->width = in.width;
  f->height = in.height;
  const auto stride = static_cast<std::ptrdiff_t>(in.stride);
  f->data[0] = in.bottomUp ? data + (in.height - 1) * stride : data;
  f->linesize[0] = static_cast<int>(in.bottomUp ? -stride : stride);
  if (fmt == AV_PIX_FMT_PAL8) {
    f->data[1] = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(in.palette.data()));
    f->linesize[1] = 4;
  }
  return f;
}

DibToFrame::DibToFrame(const DibFormat& in, AVPixelFormat out) : in_(in), out_(out), inFmt_(in.pixelFormat()) {
  if (inFmt_ == AV_PIX_FMT_NONE) return;
  if (inFmt_ == out_) {
    ok_ = true;
    return;
  }
  sws_.reset(makeScaler(in.width, in.height, inFmt_, out_));
  ok_ = sws_ != nullptr;
}

bool DibToFrame::convert(const std::uint8_t* bits, std::size_t readable, AVFrame* frame) {
  if (!ok_ || frame->width != in_.width || frame->height != in_.height || frame->format != out_) return false;
  if (readable < in_.imageSize) return false;
  if (inFmt_ != out_ && readable - in_.imageSize >= kDibReadSlack) {
    const FramePtr rows = frameOverDib(in_, bits);
    // libswscale lets go of its reference before it returns.
    return rows && sws_scale_frame(sws_.get(), frame, rows.get()) >= 0;
  }
  if (inFmt_ == out_) {
    copyRows(bits, in_.stride, in_.bottomUp, in_.height, rowBytesOf(in_), frame->data[0], frame->linesize[0]);
    if (out_ == AV_PIX_FMT_PAL8 && frame->data[1]) std::memcpy(frame->data[1], in_.palette.data(), 1024);
    return true;
  }
  if (!staging_) staging_ = allocFrame(inFmt_, in_.width, in_.height);
  if (!staging_) return false;
  copyRows(bits, in_.stride, in_.bottomUp, in_.height, rowBytesOf(in_), staging_->data[0], staging_->linesize[0]);
  if (inFmt_ == AV_PIX_FMT_PAL8) std::memcpy(staging_->data[1], in_.palette.data(), 1024);
  return sws_scale_frame(sws_.get(), frame, staging_.get()) >= 0;
}

bool FrameToDib::convert(const AVFrame* frame, std::uint8_t* dst) {
  if (frame->width != out_.width || frame->height != out_.height) return false;
  const auto fmt = static_cast<AVPixelFormat>(frame->format);
  const AVPixelFormat want = out_.pixelFormat();
  const AVFrame* rows = frame;
  if (fmt != want) {
    if (want == AV_PIX_FMT_PAL8) return false;  // only a palettized source gives palettized rows
    if (!sws_ || swsFmt_ != frame->format) {
      sws_.reset(makeScaler(out_.width, out_.height, fmt, want));
      swsFmt_ = frame->format;
      if (!sws_) return false;
    }
    if (!staging_) staging_ = allocFrame(want, out_.width, out_.height);
    if (!staging_) return false;
    if (sws_scale_frame(sws_.get(), staging_.get(), frame) < 0) return false;
    rows = staging_.get();
  }
  // Bottom-up: the first row of the picture is the last DIB row.
  for (int y = 0; y < out_.height; ++y) {
    const int dibRow = out_.height - 1 - y;
    std::memcpy(dst + static_cast<std::size_t>(dibRow) * out_.stride,
                rows->data[0] + static_cast<std::ptrdiff_t>(y) * rows->linesize[0], rowBytesOf(out_));
  }
  if (fmt == AV_PIX_FMT_PAL8 && want == AV_PIX_FMT_PAL8 && frame->data[1]) {
    std::memcpy(out_.palette.data(), frame->data[1], 1024);
    for (auto& c : out_.palette) c |= 0xFF000000u;
  }
  return true;
}

}  // namespace lumora::vfw::detail
