// SPDX-License-Identifier: GPL-3.0-or-later
// "MSVC": the Microsoft Video 1 compressor, on our own encoder. Its stream
// format is 'CRAM' at 16 bits, or at 8 bits with the palette after the
// header for palettized input.
#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/codecs/msvideo1.h"
#include "platform/vfw/dib.h"
#include "platform/vfw/drivers.h"

namespace lumora::vfw::detail {

namespace {

// Turns DIB frames into Microsoft Video 1 packets. The driver vets the input header in
// compressQuery, and begin runs the same check before it builds a session, so an input the encoder
// does not accept never reaches one. The session fixes its stream header and palette in the
// constructor, then passes each frame to the encoder it owns, which reports whether the result is
// a key frame. The driver has no fields, so sessions share nothing through it.
constexpr std::uint32_t kDefaultQuality = 7500;

class MsVideo1Session final : public ICompressionSession {
public:
  // encoder_ is declared before format_ and built before the body runs, because the header's bit
  // count is asked from it. The key interval is capped at 2^30 so that the cast to int cannot go
  // negative.
  MsVideo1Session(const DibFormat& in, std::uint32_t quality, std::uint32_t keyEvery)
      : in_(in),
        encoder_(in.width, in.height, in.bits, static_cast<int>(quality),
                 static_cast<int>(std::min<std::uint32_t>(keyEvery, 1u << 30))) {
    BITMAPINFOHEADER& h = format_.header;
    h.biSize = sizeof h;
    h.biWidth = in.width;
    h.biHeight = in.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(encoder_.streamBitCount());
    h.biCompression = mmioFOURCC('C', 'R', 'A', 'M');
    // Size of an uncompressed frame at the stream's depth: 320x240 at 16 bits gives 153600.
    // Widening to size_t first keeps the product out of int arithmetic.
    h.biSizeImage = static_cast<std::uint32_t>(static_cast<std::size_t>(in.width) * in.height * h.biBitCount / 8);
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t c = in.palette[i];
      // Low byte first, with the fourth byte zero: 0x112233 is stored as 33 22 11 00.
      palette_[4 * i + 0] = static_cast<std::uint8_t>(c);
      palette_[4 * i + 1] = static_cast<std::uint8_t>(c >> 8);
      palette_[4 * i + 2] = static_cast<std::uint8_t>(c >> 16);
      palette_[4 * i + 3] = 0;
    }
    if (h.biBitCount == 8) {
      h.biClrUsed = 256;
      format_.extra.assign(palette_, palette_ + sizeof palette_);
    }
    format_.avCodecId = AV_CODEC_ID_MSVIDEO1;
  }

  const CompressedFormat& format() const override { return format_; }

  LRESULT compress(const std::uint8_t* bits, std::size_t size, bool forceKey, CompressedFrame& out) override {
    if (!bits || size < in_.imageSize) return ICERR_BADSIZE;
    // The encoder goes up from the bottom row, wherever it lies.
    const auto stride = static_cast<std::ptrdiff_t>(in_.stride);
    // In a top-down DIB the bottom row is the last in memory: with 480 rows of 640 bytes it starts
    // at 306560, and the stride passed on is -640.
    const std::uint8_t* bottom = in_.bottomUp ? bits : bits + (in_.height - 1) * stride;
    out.keyFrame = encoder_.encodeRows(bottom, in_.bottomUp ? stride : -stride, palette_, forceKey, out.data);
    return ICERR_OK;
  }

private:
  DibFormat in_;
  lumora::codecs::MsVideo1Encoder encoder_;
  CompressedFormat format_;
  std::uint8_t palette_[1024]{};
};

class MsVideo1Driver final : public ICompressorDriver {
public:
  ICINFO info() const override {
    return makeCompressorInfo(mmioFOURCC('M', 'S', 'V', 'C'), VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_CRUNCH, u"MSVC",
                              u"Microsoft Video 1", u"lumora");
  }

  LRESULT compressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) override {
    DibFormat dib;
    const LRESULT r = parseDib(in, SIZE_MAX, dib);
    if (r != ICERR_OK) return r;
    if (!lumora::codecs::MsVideo1Encoder::accepts(dib.width, dib.height, dib.bits)) return ICERR_BADFORMAT;
    // A null output header asks about the input alone. Otherwise either FOURCC is accepted, since
    // info() announces MSVC while the stream header says CRAM, and the sign of the height is
    // ignored.
    if (out) {
      const FOURCC c = out->biCompression;
      if ((!sameHandler(c, mmioFOURCC('C', 'R', 'A', 'M')) && !sameHandler(c, mmioFOURCC('M', 'S', 'V', 'C'))) ||
          out->biWidth != dib.width || std::abs(out->biHeight) != dib.height) {
        return ICERR_BADFORMAT;
      }
    }
    return ICERR_OK;
  }

  LRESULT configure(void* parent) override { return showNoSettings(parent, u"Microsoft Video 1"); }

  std::unique_ptr<ICompressionSession> begin(const BITMAPINFOHEADER* in, std::uint32_t quality,
                                             std::uint32_t keyFrameEvery, LRESULT* error) override {
    LRESULT dummy = ICERR_OK;
    if (!error) error = &dummy;
    *error = compressQuery(in, nullptr);
    if (*error != ICERR_OK) return nullptr;
    DibFormat dib;
    // The result needs no check: compressQuery has just parsed this header successfully.
    parseDib(in, SIZE_MAX, dib);
    if (quality > 10000) quality = kDefaultQuality;
    return std::make_unique<MsVideo1Session>(dib, quality, keyFrameEvery);
  }
};

}  // namespace

std::shared_ptr<ICompressorDriver> makeMsVideo1Driver() { return std::make_shared<MsVideo1Driver>(); }

}  // namespace lumora::vfw::detail
