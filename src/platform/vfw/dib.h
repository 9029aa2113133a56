// SPDX-License-Identifier: GPL-3.0-or-later
// Packed device-independent bitmaps: checking a format, and moving pixels
// between DIB rows (bottom-up unless the height is negative, rows padded to
// four bytes) and FFmpeg frames. Internal to the vfw layer.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vfw/ffutil.h"
#include "platform/vfw/vfw_types.h"

namespace lumora::vfw::detail {

inline constexpr int kMaxDimension = 16384;

// A checked uncompressed DIB format at 8 (palettized), 16 (RGB555), 24 (BGR)
// or 32 (BGRX) bits.
struct DibFormat {
  int width = 0;
  int height = 0;         // always positive
  bool bottomUp = true;   // biHeight > 0
  int bits = 0;
  std::size_t stride = 0;     // bytes per row, a multiple of 4
  std::size_t imageSize = 0;  // stride * height
  int colours = 0;            // palette entries that followed the header
  std::array<std::uint32_t, 256> palette{};  // 0xAARRGGBB with alpha 0xFF

  AVPixelFormat pixelFormat() const;
  // Header (biSizeImage filled) and colour table, as a stream format.
  std::vector<std::uint8_t> headerBytes() const;
};

std::size_t dibStride(int width, int bits);

// Checks `h` (followed by its colour table; `avail` bytes readable from h,
// or SIZE_MAX when the caller vouches for the table) and fills `out`.
// Returns ICERR_OK, ICERR_BADFORMAT, ICERR_BADBITDEPTH or ICERR_BADIMAGESIZE.
LRESULT parseDib(const BITMAPINFOHEADER* h, std::size_t avail, DibFormat& out);

// A DibFormat for frames of a pixel format that FFmpeg decoded, at the
// nearest DIB depth (8 for PAL8, 16 for RGB555, 32 for formats with more
// than 8 bits per component or alpha, else 24) or at `bits` when non-zero.
DibFormat dibFormatFor(int width, int height, AVPixelFormat decoded, int bits);

// libswscale's SIMD input functions read rows in whole blocks, up to 32
// bytes past a row's last pixel. Rows within the image only read into the
// next row; the row at the highest address reads past the image. DIB memory
// with this many readable bytes after the image is converted where it lies.
inline constexpr std::size_t kDibReadSlack = kFrameReadAheadBytes;
static_assert(kDibReadSlack >= 32);

// A read-only frame of in.pixelFormat() over the caller's DIB rows, no
// pixel copied: bottom-up rows are seen through a negative line size from
// the last row. Its buffer reference does not own the memory; the frame must
// not outlive `bits`, and whoever it is handed to must have dropped every
// reference before the caller reuses the memory. For 8 bits the palette is
// the format's own (`in` must outlive the frame as well).
FramePtr frameOverDib(const DibFormat& in, const std::uint8_t* bits);

// Converts DIB rows into frames of one pixel format.
class DibToFrame {
public:
  DibToFrame(const DibFormat& in, AVPixelFormat out);
  bool ok() const { return ok_; }
  // `bits` holds in.imageSize bytes; `readable` bytes may be read from it
  // (at least imageSize). With kDibReadSlack bytes past the image the
  // conversion reads the rows where they lie, else it copies them into a
  // padded frame first; the result is the same. `frame` must have the
  // output format and size with buffers that FFmpeg allocated (writable).
  bool convert(const std::uint8_t* bits, std::size_t readable, AVFrame* frame);

private:
  DibFormat in_;
  AVPixelFormat out_;
  AVPixelFormat inFmt_;
  SwsPtr sws_;
  FramePtr staging_;  // the DIB's rows in a padded frame, made when first needed
  bool ok_ = false;
};

// Converts decoded frames into DIB rows of a given DibFormat.
class FrameToDib {
public:
  explicit FrameToDib(const DibFormat& out) : out_(out) {}
  // `dst` receives out.imageSize bytes, and nothing is written beyond them;
  // for an 8-bit format the frame's palette also replaces the format's.
  bool convert(const AVFrame* frame, std::uint8_t* dst);
  const DibFormat& format() const { return out_; }

private:
  DibFormat out_;
  SwsPtr sws_;
  int swsFmt_ = -1;
  FramePtr staging_;  // libswscale's output, padded as it writes it
};

}  // namespace lumora::vfw::detail
