// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vfw/stream_format.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/vfw/dib.h"
#include "platform/vfw/wav_stream.h"

namespace lumora::vfw::detail {

namespace {

// Translates the description of a stream between the AVI header record, a flat format block and
// FFmpeg's codec parameters. The functions that take in a video format check it, build a local
// StreamFormat and move it to the caller only on success, so a refused input leaves the caller's
// object as it was. Row order of raw video is the sign of biHeight in the header but a marker at
// the end of the extradata in FFmpeg's form, so the code that strips the marker and the code that
// appends it must stay in step.
constexpr char kBottomUp[] = "BottomUp";  // 9 bytes with its NUL: FFmpeg's mark for bottom-up raw rows
constexpr std::size_t kBottomUpSize = sizeof(kBottomUp);

bool endsWithBottomUp(const std::uint8_t* p, int size) {
  return size >= static_cast<int>(kBottomUpSize) &&
         std::memcmp(p + size - static_cast<int>(kBottomUpSize), kBottomUp, kBottomUpSize) == 0;
}

}  // namespace

StreamInfo StreamInfo::fromHeader(const AVISTREAMINFOA& si) {
  StreamInfo i;
  i.fccType = si.fccType;
  i.fccHandler = si.fccHandler;
  i.flags = si.dwFlags;
  i.scale = si.dwScale;
  i.rate = si.dwRate;
  i.length = si.dwLength;
  i.suggestedBufferSize = si.dwSuggestedBufferSize;
  i.quality = si.dwQuality;
  i.frame = si.rcFrame;
  i.name.assign(si.szName, strnlen(si.szName, sizeof si.szName));
  return i;
}

AVISTREAMINFOA StreamInfo::toHeader() const {
  AVISTREAMINFOA si{};
  si.fccType = fccType;
  si.fccHandler = fccHandler;
  si.dwFlags = flags;
  si.dwScale = scale;
  si.dwRate = rate;
  si.dwLength = length;
  si.dwSuggestedBufferSize = suggestedBufferSize;
  si.dwQuality = quality;
  si.rcFrame = frame;
  // At most 63 characters are copied into the zeroed 64-byte array, so a NUL always follows the
  // name; longer names are cut.
  const std::size_t n = std::min(name.size(), sizeof si.szName - 1);
  std::memcpy(si.szName, name.data(), n);
  return si;
}

std::vector<std::uint8_t> StreamFormat::bytes() const {
  if (audio) {  // PCMWAVEFORMAT
    std::vector<std::uint8_t> out(16);
    std::memcpy(out.data(), &wave.formatTag, 2);
    std::memcpy(out.data() + 2, &wave.channels, 2);
    std::memcpy(out.data() + 4, &wave.samplesPerSec, 4);
    std::memcpy(out.data() + 8, &wave.avgBytesPerSec, 4);
    std::memcpy(out.data() + 12, &wave.blockAlign, 2);
    std::memcpy(out.data() + 14, &wave.bitsPerSample, 2);
    return out;
  }
  std::vector<std::uint8_t> out(sizeof header + extra.size());
  BITMAPINFOHEADER h = header;
  h.biSize = sizeof h;
  std::memcpy(out.data(), &h, sizeof h);
  if (!extra.empty()) std::memcpy(out.data() + sizeof h, extra.data(), extra.size());
  return out;
}

bool StreamFormat::operator==(const StreamFormat& o) const {
  // The header is packed and has no padding, so comparing its raw bytes is exact; a difference in
  // any field, even biXPelsPerMeter, makes two formats unequal.
  return audio == o.audio && wave == o.wave && std::memcmp(&header, &o.header, sizeof header) == 0 &&
         extra == o.extra && codecId == o.codecId;
}

bool StreamFormat::fromBytes(const void* data, std::size_t size, StreamFormat& out) {
  if (!data || size < sizeof(BITMAPINFOHEADER) || size > (1u << 24)) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, sizeof h);
  // A header longer than 40 bytes is accepted, but its further fields are skipped: extra starts at
  // biSize, and the stored header is cut back to 40 bytes.
  if (h.biSize < sizeof h || h.biSize > size) return false;
  if (h.biWidth <= 0 || h.biWidth > kMaxDimension || h.biHeight == 0 || h.biHeight == INT32_MIN ||
      h.biHeight > kMaxDimension || h.biHeight < -kMaxDimension || h.biPlanes != 1) {
    return false;
  }
  StreamFormat f;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  f.extra.assign(bytes + h.biSize, bytes + size);
  h.biSize = sizeof h;
  if (h.biCompression == BI_RGB) {
    if (h.biBitCount != 8 && h.biBitCount != 16 && h.biBitCount != 24 && h.biBitCount != 32) return false;
    if (h.biClrUsed > 256) return false;
    if (h.biBitCount == 8) {
      // An 8-bit image needs its whole table, 4 bytes an entry: biClrUsed 16 asks for 64 bytes,
      // while 0 means 256 entries and asks for 1024. Bytes beyond the table are dropped.
      const std::size_t colours = h.biClrUsed ? h.biClrUsed : 256;
      if (f.extra.size() < 4 * colours) return false;
      f.extra.resize(4 * colours);
      h.biClrUsed = static_cast<std::uint32_t>(colours);
    } else {
      f.extra.clear();
      h.biClrUsed = 0;
    }
    const std::size_t image = dibStride(h.biWidth, h.biBitCount) * static_cast<std::size_t>(std::abs(h.biHeight));
    // The caller's biSizeImage is replaced by the computed size, since FileStream::write measures
    // uncompressed frames against it.
    h.biSizeImage = static_cast<std::uint32_t>(image);
    f.codecId = AV_CODEC_ID_RAWVIDEO;
  } else {
    if (h.biHeight < 0 || h.biBitCount == 0 || h.biBitCount > 64) return false;
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    f.codecId = av_codec_get_id(tags, h.biCompression);
    if (f.codecId == AV_CODEC_ID_NONE) return false;
  }
  f.header = h;
  out = std::move(f);
  return true;
}

bool StreamFormat::fromCodecParameters(const AVCodecParameters* par, StreamFormat& out) {
  if (!par || par->codec_type != AVMEDIA_TYPE_VIDEO || par->width <= 0 || par->height <= 0 ||
      par->width > kMaxDimension || par->height > kMaxDimension) {
    return false;
  }
  StreamFormat f;
  // Raw video that carries a codec tag is not treated as a plain DIB: it keeps the tag in
  // biCompression and a positive height.
  const bool raw = par->codec_id == AV_CODEC_ID_RAWVIDEO && par->codec_tag == 0;
  int bits = par->bits_per_coded_sample;
  if (bits <= 0 || bits > 64) bits = 24;
  if (raw && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  int extraSize = par->extradata ? par->extradata_size : 0;
  bool bottomUp = true;
  if (raw) {
    // Raw rows count as top-down, giving a negative biHeight, unless the marker is present. With a
    // 256-entry palette the extradata is 1024 + 9 = 1033 bytes, and taking the marker off leaves
    // the palette's 1024.
    bottomUp = extraSize > 0 && endsWithBottomUp(par->extradata, extraSize);
    if (bottomUp) extraSize -= static_cast<int>(kBottomUpSize);
  }
  if (extraSize > 0) f.extra.assign(par->extradata, par->extradata + extraSize);
  BITMAPINFOHEADER& h = f.header;
  h.biSize = sizeof h;
  h.biWidth = par->width;
  h.biHeight = bottomUp ? par->height : -par->height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<std::uint16_t>(bits);
  h.biCompression = raw ? BI_RGB : par->codec_tag;
  h.biSizeImage = static_cast<std::uint32_t>(raw ? dibStride(par->width, bits) * static_cast<std::size_t>(par->height)
                                                 : (static_cast<std::size_t>(par->width) * par->height * bits + 7) / 8);
  if (bits <= 8 && f.extra.size() >= 4) {
    // Keeps whole entries only, and no more than the depth can index: 100 bytes at 4 bits hold 25
    // entries, of which 16 stay, so extra becomes 64 bytes.
    const std::size_t colours = std::min<std::size_t>(f.extra.size() / 4, std::size_t{1} << bits);
    h.biClrUsed = static_cast<std::uint32_t>(colours);
    f.extra.resize(4 * colours);
  }
  if (raw && bits == 8 && h.biClrUsed == 0) {
    f.extra.assign(1024, 0);  // a raw palettized stream without a palette: black
    h.biClrUsed = 256;
  }
  f.codecId = par->codec_id;
  out = std::move(f);
  return true;
}

bool StreamFormat::toCodecParameters(AVCodecParameters* par) const {
  if (audio) return waveToCodecParameters(wave, par);
  const bool raw = header.biCompression == BI_RGB;
  const int bits = header.biBitCount;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = static_cast<AVCodecID>(raw ? AV_CODEC_ID_RAWVIDEO : codecId);
  par->codec_tag = raw ? 0 : header.biCompression;
  par->width = header.biWidth;
  par->height = std::abs(header.biHeight);
  par->bits_per_coded_sample = bits;
  par->format = AV_PIX_FMT_NONE;

  std::vector<std::uint8_t> data;
  if (bits >= 1 && bits <= 8 && (raw || !extra.empty())) {
    data = extra;
    data.resize(std::size_t{4} << bits, 0);  // a full table: biClrUsed = 2^bits
    for (std::size_t i = 3; i < data.size(); i += 4) data[i] = 0;
    par->format = AV_PIX_FMT_PAL8;
  } else {
    data = extra;
  }
  if (raw && header.biHeight > 0) data.insert(data.end(), kBottomUp, kBottomUp + kBottomUpSize);
  // Any earlier extradata is freed and its size zeroed first, so a failed allocation leaves the
  // parameters with no extradata rather than a stale size.
  av_freep(&par->extradata);
  par->extradata_size = 0;
  if (!data.empty()) {
    // FFmpeg's readers may run past the end of extradata, so zeroed padding follows it;
    // extradata_size leaves the padding out. The block must come from FFmpeg's allocator, which
    // also frees it.
    par->extradata = static_cast<std::uint8_t*>(av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    std::memcpy(par->extradata, data.data(), data.size());
    par->extradata_size = static_cast<int>(data.size());
  }
  return true;
}

}  // namespace lumora::vfw::detail
