// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace lumora::platform::audio {

namespace {

// Writes 16-bit PCM to a WAV file as it arrives, behind a 44-byte header whose sizes are patched
// in place later. open() writes that header with zero sizes, the write methods append through
// writeBytes(), and frames_ counts the complete frames from which flush() and truncate() derive
// the sizes. A failed write sets failed_, which refuses further samples until open() creates the
// next file.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The largest data size a RIFF file can describe, in whole sample frames.
std::uint32_t maxDataBytes(const PcmFormat& f) {
  // The RIFF size field counts 36 header bytes besides the data, which leaves 4294967259 bytes.
  // With a blockAlign() of 4 that rounds down to 4294967256.
  const std::uint32_t limit = 0xFFFFFFFFu - (kWavHeaderBytes - 8);
  return limit - limit % f.blockAlign();
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wavHeader(const PcmFormat& format, std::uint32_t dataBytes) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  dataBytes = std::min(dataBytes, maxDataBytes(format));
  std::uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  put32(p + 4, dataBytes + static_cast<std::uint32_t>(kWavHeaderBytes - 8));
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put32(p + 16, 16);
  put16(p + 20, 1);  // WAVE_FORMAT_PCM
  put16(p + 22, format.channels);
  put32(p + 24, format.rate);
  put32(p + 28, format.rate * format.blockAlign());
  put16(p + 32, static_cast<std::uint16_t>(format.blockAlign()));
  put16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put32(p + 40, dataBytes);
  return h;
}

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string& path, const PcmFormat& format, std::string& error) {
  close();
  if (format.rate == 0 || format.channels == 0 || format.channels > 8) {
    error = "unusable sample format";
    return false;
  }
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error = std::string("cannot create ") + path + ": " + std::strerror(errno);
    return false;
  }
  format_ = format;
  frames_ = 0;
  failed_ = false;
  const auto h = wavHeader(format_, 0);
  if (!writeBytes(h.data(), h.size())) {
    error = std::string("cannot write ") + path;
    return false;
  }
  return true;
}

bool WavWriter::writeBytes(const void* data, std::size_t size) {
  if (fd_ < 0 || failed_) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The system may take only part of the data, so the loop goes on from where it stopped. A return
  // of 0 counts as failure, since retrying it could loop forever.
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WavWriter::write(const std::int16_t* samples, std::size_t frames) {
  if (frames == 0) return !failed_ && fd_ >= 0;
  const std::size_t bytes = frames * format_.blockAlign();
  // Samples are kept little-endian in memory on every machine this runs on.
  if (!writeBytes(samples, bytes)) return false;
  // Counted only after the whole block went out, so the header sizes never include a frame cut
  // short by an error.
  frames_ += static_cast<std::int64_t>(frames);
  return true;
}

bool WavWriter::writeSilence(std::int64_t frames) {
  static const std::vector<std::int16_t> zeros(4096 * 8, 0);
  // The 32768 zeros make 16384 stereo frames or 4096 frames of eight channels.
  const std::size_t perBlock = zeros.size() / format_.channels;
  while (frames > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(frames, static_cast<std::int64_t>(perBlock)));
    if (!write(zeros.data(), n)) return false;
    frames -= static_cast<std::int64_t>(n);
  }
  return true;
}

bool WavWriter::truncate(std::int64_t frames) {
  if (fd_ < 0 || frames < 0 || frames >= frames_) return fd_ >= 0;
  const off_t size = static_cast<off_t>(kWavHeaderBytes + static_cast<std::uint64_t>(frames) * format_.blockAlign());
  // ftruncate() leaves the file position alone; without the seek the next write would land past
  // the new end and leave a gap of zeros.
  if (::ftruncate(fd_, size) != 0 || ::lseek(fd_, size, SEEK_SET) != size) return false;
  frames_ = frames;
  return flush();
}

bool WavWriter::flush() {
  if (fd_ < 0) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(frames_) * format_.blockAlign();
  // Clamped while still 64 bits wide, because a plain cast of 4294967300 bytes would wrap to 4.
  const auto h = wavHeader(format_, static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)));
  // Only the two sizes change.
  const bool ok = ::pwrite(fd_, h.data() + 4, 4, 4) == 4 && ::pwrite(fd_, h.data() + 40, 4, 40) == 4;
  return ok && !failed_;
}

bool WavWriter::close() {
  if (fd_ < 0) return true;
  bool ok = flush();
  if (::close(fd_) != 0) ok = false;
  // Cleared even if closing failed, so that the destructor or a later open() does not close the
  // same descriptor again.
  fd_ = -1;
  return ok;
}

}  // namespace lumora::platform::audio
