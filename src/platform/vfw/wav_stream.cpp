// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vfw/wav_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace lumora::vfw::detail {

namespace {

constexpr std::uint16_t kWaveFormatPcm = 1;
// Accepted beside the plain tag; openWavStream() then stores the plain one, so later code meets a
// single tag.
constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
constexpr std::uint32_t kChunkMs = 50;  // sound is merged in packets of 50 ms

// The top byte is widened to unsigned before its shift, since a value of 0x80 or more would
// otherwise run into the sign bit of an int. The bytes 24 08 00 00 (hex) give 0x24 + 8 * 256 =
// 2084.
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The open file, shared by the stream and its cursors.
struct WavFile {
  int fd = -1;
  ~WavFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills all `size` bytes or returns false; reaching the end of the file early counts as failure,
// and part of `buf` may be written by then. pread() takes its own offset and leaves the file
// position alone, so cursors can share one descriptor.
bool readAt(int fd, void* buf, std::size_t size, std::int64_t offset) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Walks the frames from first to last. The packet it hands out points into buffer_, so its bytes
// hold only until the next call of next() or the end of the cursor.
class WavCursor final : public PacketCursor {
public:
  WavCursor(std::shared_ptr<const WavFile> file, std::int64_t offset, std::int64_t frames, std::uint32_t align,
            std::int64_t chunkFrames)
      : file_(std::move(file)), offset_(offset), frames_(frames), align_(align), chunk_(chunkFrames) {
    pkt_ = makePacket();
  }
  ~WavCursor() override {
    if (pkt_) {
      // The bytes belong to buffer_, so the packet lets go of them before it is freed.
      pkt_->data = nullptr;
      pkt_->size = 0;
    }
  }
  HRESULT next(std::int64_t& pos, AVPacket*& pkt, bool& end) override {
    end = false;
    if (!pkt_) return AVIERR_MEMORY;
    // The end is not an error: `end` is set, while `pos` and `pkt` stay untouched. A stream of
    // zero frames ends at the first call.
    if (at_ >= frames_) {
      end = true;
      return AVIERR_OK;
    }
    // The last packet may be shorter: at 44100 Hz a chunk is 2205 frames, so 5000 frames come as
    // 2205, 2205 and 590.
    const std::int64_t n = std::min(chunk_, frames_ - at_);
    buffer_.resize(static_cast<std::size_t>(n) * align_);
    if (!readAt(file_->fd, buffer_.data(), buffer_.size(), offset_ + at_ * align_)) {
      // A failed read also sets `end`, so a caller that looks only at the flag stops too; at_ has
      // not moved.
      end = true;
      return AVIERR_FILEREAD;
    }
    pkt_->data = buffer_.data();
    pkt_->size = static_cast<int>(buffer_.size());
    // PCM needs no earlier packet to be decoded, so each one is a key packet.
    pkt_->flags = AV_PKT_FLAG_KEY;
    // The position is counted in sample frames and is that of the packet's first frame, hence
    // taken before at_ moves on.
    pos = at_;
    at_ += n;
    pkt = pkt_.get();
    return AVIERR_OK;
  }

private:
  // Shared ownership keeps the descriptor open while a cursor lives, even when its stream is gone.
  std::shared_ptr<const WavFile> file_;
  std::int64_t offset_;
  std::int64_t frames_;
  std::uint32_t align_;
  std::int64_t chunk_;
  std::int64_t at_ = 0;
  std::vector<std::uint8_t> buffer_;
  PacketPtr pkt_;
};

class WavStream final : public StreamObject {
public:
  WavStream(std::shared_ptr<const WavFile> file, const WaveFormat& wave, std::int64_t offset, std::int64_t frames)
      : file_(std::move(file)), wave_(wave), offset_(offset), frames_(frames) {}

  StreamInfo info() const override {
    StreamInfo i;
    i.fccType = streamtypeAUDIO;
    i.fccHandler = 0;
    // rate / scale gives sample frames per second, the unit of `length`: 16-bit stereo at 44100 Hz
    // has 176400 / 4 = 44100.
    i.scale = wave_.blockAlign;
    i.rate = wave_.avgBytesPerSec;
    i.length = static_cast<std::uint32_t>(std::min<std::int64_t>(frames_, UINT32_MAX));
    // The bytes of one full packet, for example 2205 * 4 = 8820.
    i.suggestedBufferSize = static_cast<std::uint32_t>(chunkFrames() * wave_.blockAlign);
    return i;
  }
  HRESULT format(StreamFormat& out) const override {
    out = StreamFormat{};
    out.audio = true;
    out.wave = wave_;
    // Fixed, because openWavStream() lets only 16-bit samples through.
    out.codecId = AV_CODEC_ID_PCM_S16LE;
    return AVIERR_OK;
  }
  bool readable() const override { return true; }
  HRESULT openCursor(std::unique_ptr<PacketCursor>& out) const override {
    // Each cursor starts at frame 0 and keeps its own place; only the file is shared.
    out = std::make_unique<WavCursor>(file_, offset_, frames_, wave_.blockAlign, chunkFrames());
    return AVIERR_OK;
  }

private:
  // At least one frame: below 20 Hz the division gives 0, and a cursor with empty chunks would
  // never reach its end. The highest rate let through, 384000 Hz, gives a product of 19200000,
  // well within 32 bits.
  std::int64_t chunkFrames() const { return std::max<std::int64_t>(1, wave_.samplesPerSec * kChunkMs / 1000); }

  std::shared_ptr<const WavFile> file_;
  WaveFormat wave_;
  std::int64_t offset_;
  std::int64_t frames_;
};

}  // namespace

bool isWavFile(const std::string& path) {
  // Non-blocking: a FIFO or a device must not stop the caller here; only a
  // regular file is looked into.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  std::uint8_t head[12];
  // Bytes 4 to 7, the RIFF size, are not looked at. A file shorter than 12 bytes fails in readAt()
  // and is no WAV file.
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAt(fd, head, sizeof head, 0) &&
                  std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  ::close(fd);
  return ok;
}

// Walks the chunks up to the sound data and builds the stream there. `out` is set only on success;
// on the other returns the WavFile closes the descriptor.
HRESULT openWavStream(const std::string& path, std::shared_ptr<StreamObject>& out) {
  auto file = std::make_shared<WavFile>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file->fd < 0) return AVIERR_FILEOPEN;
  struct stat st {};
  if (fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return AVIERR_FILEOPEN;
  const std::int64_t size = st.st_size;
  std::uint8_t head[12];
  if (!readAt(file->fd, head, sizeof head, 0)) return AVIERR_FILEREAD;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return AVIERR_BADFORMAT;

  WaveFormat wave;
  bool haveFormat = false;
  std::int64_t at = 12;
  while (at + 8 <= size) {
    std::uint8_t chunk[8];
    if (!readAt(file->fd, chunk, sizeof chunk, at)) return AVIERR_FILEREAD;
    const std::uint32_t chunkSize = le32(chunk + 4);
    const std::int64_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // Only the first 16 bytes are used; a longer chunk is passed over by its own size below.
      if (chunkSize < 16) return AVIERR_BADFORMAT;
      std::uint8_t f[16];
      if (!readAt(file->fd, f, sizeof f, body)) return AVIERR_FILEREAD;
      wave.formatTag = le16(f);
      wave.channels = le16(f + 2);
      wave.samplesPerSec = le32(f + 4);
      wave.avgBytesPerSec = le32(f + 8);
      wave.blockAlign = le16(f + 12);
      wave.bitsPerSample = le16(f + 14);
      const bool pcm = wave.formatTag == kWaveFormatPcm || wave.formatTag == kWaveFormatExtensible;
      // A block of exactly 2 * channels bytes means frames without padding, and a divisor below
      // that is not zero.
      if (!pcm || wave.bitsPerSample != 16 || wave.channels == 0 || wave.channels > 8 || wave.samplesPerSec == 0 ||
          wave.samplesPerSec > 384000 || wave.blockAlign != 2 * wave.channels) {
        return AVIERR_BADFORMAT;
      }
      wave.formatTag = kWaveFormatPcm;
      // Computed from the checked fields in place of the header's figure, because info() derives
      // the stream's rate from it.
      wave.avgBytesPerSec = wave.samplesPerSec * wave.blockAlign;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The frame count needs the block size, so the format has to come before the data.
      if (!haveFormat) return AVIERR_BADFORMAT;
      // A size the header does not know yet (0, or beyond the end) is what
      // the file holds.
      std::int64_t bytes = chunkSize;
      if (bytes == 0 || body + bytes > size) bytes = size - body;
      // Rounds down to whole frames: 958 bytes of 16-bit stereo make 239 frames, and the last 2
      // bytes are left out.
      const std::int64_t frames = bytes / wave.blockAlign;
      out = std::make_shared<WavStream>(std::move(file), wave, body, frames);
      return AVIERR_OK;
    }
    // Chunks start at even offsets, so an odd size is followed by a pad byte: a body at 44 of size
    // 5 puts the next chunk at 50. The sum is 64-bit, so a huge size ends the loop and does not
    // wrap.
    at = body + chunkSize + (chunkSize & 1);
  }
  return AVIERR_BADFORMAT;
}

bool waveToCodecParameters(const WaveFormat& wave, AVCodecParameters* par) {
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_PCM_S16LE;
  par->codec_tag = kWaveFormatPcm;
  par->sample_rate = static_cast<int>(wave.samplesPerSec);
  // Releases what the old layout may own before the default one for this channel count overwrites
  // it.
  av_channel_layout_uninit(&par->ch_layout);
  av_channel_layout_default(&par->ch_layout, wave.channels);
  par->block_align = wave.blockAlign;
  par->bits_per_coded_sample = 16;
  // Widened first, so that the product is not cut to 32 bits.
  par->bit_rate = std::int64_t{wave.avgBytesPerSec} * 8;
  par->format = AV_SAMPLE_FMT_S16;
  return true;
}

}  // namespace lumora::vfw::detail
