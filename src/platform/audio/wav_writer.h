// SPDX-License-Identifier: GPL-3.0-or-later
// A PCM WAV file written as the sound arrives. The header's sizes are
// brought up to date by flush() and on close, so that a file whose writer
// was killed still plays up to the last flush.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/audio/audio.h"

namespace lumora::platform::audio {

inline constexpr std::size_t kWavHeaderBytes = 44;

// The canonical 44-byte header of a 16-bit PCM WAV file holding
// `dataBytes` bytes of samples.
std::array<std::uint8_t, kWavHeaderBytes> wavHeader(const PcmFormat& format, std::uint32_t dataBytes);

class WavWriter {
public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates (or truncates) the file; false with `error` set when it cannot.
  bool open(const std::string& path, const PcmFormat& format, std::string& error);
  bool isOpen() const { return fd_ >= 0; }
  // Appends whole sample frames. False once a write has failed (the disk
  // is full): later writes are refused, what was written stays readable.
  bool write(const std::int16_t* samples, std::size_t frames);
  bool writeSilence(std::int64_t frames);
  // Cuts the file to its first `frames` sample frames (no-op when shorter).
  bool truncate(std::int64_t frames);
  // Writes the header's sizes for what is in the file now.
  bool flush();
  // flush() and close; false when anything failed.
  bool close();

  std::int64_t framesWritten() const { return frames_; }
  const PcmFormat& format() const { return format_; }

private:
  bool writeBytes(const void* data, std::size_t size);

  int fd_ = -1;
  PcmFormat format_{};
  std::int64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace lumora::platform::audio
