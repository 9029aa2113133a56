// SPDX-License-Identifier: GPL-3.0-or-later
// Sound capture from the sound server (PulseAudio, or PipeWire through its
// PulseAudio service), behind interfaces that tests replace with a fake.
//
// Samples are always signed 16-bit little-endian, interleaved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/system.h"

namespace lumora::platform::audio {

enum class SourceKind : std::uint8_t {
  None,        // no sound
  Microphone,  // the server's default source
  Desktop,     // the monitor of the server's default sink: what the desktop plays
  Named,       // a source by its server name
  MicAndDesktop,  // Microphone and Desktop at once, mixed into one sound
};

struct SourceChoice {
  SourceKind kind = SourceKind::None;
  std::string name;  // for Named

  // "none", "mic", "desktop", "mic+desktop", or anything else as a source
  // name. An empty text is None.
  static SourceChoice parse(const std::string& text);
  // The text parse() reads back.
  std::string text() const;
  bool operator==(const SourceChoice&) const = default;
};

struct SourceInfo {
  std::string name;
  std::string description;
  bool monitor = false;  // the monitor of a sink
  bool operator==(const SourceInfo&) const = default;
};

struct PcmFormat {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  std::uint32_t blockAlign() const { return 2u * channels; }
  bool operator==(const PcmFormat&) const = default;
};

enum class ReadStatus : std::uint8_t {
  Data,   // samples were appended
  Idle,   // nothing within the time allowed
  Ended,  // the source or the server is gone; nothing more will come
};

// One capture of one source. Opened, read and destroyed by one thread.
class ICapture {
public:
  virtual ~ICapture() = default;
  virtual PcmFormat format() const = 0;
  // Waits at most `timeoutMs` for samples and appends all there are to
  // `out` (whole sample frames). `latencyUs` is how long ago the newest
  // appended sample was captured, negative when it is still to be played (a
  // sink's monitor), 0 when the server could not say.
  virtual ReadStatus read(std::vector<std::int16_t>& out, std::uint32_t timeoutMs, std::int64_t& latencyUs) = 0;
  // Why the capture ended, for the user.
  virtual std::string endReason() const = 0;
};

// The sound server. Each call connects on the calling thread.
class IAudioSystem {
public:
  virtual ~IAudioSystem() = default;
  // False with `error` set when there is no server to ask.
  virtual bool listSources(std::vector<SourceInfo>& out, std::string& error) = 0;
  // Null with `error` set when there is no server or no such source. One
  // capture is one source: MicAndDesktop is opened as its two parts.
  virtual std::unique_ptr<ICapture> open(const SourceChoice& choice, std::string& error) = 0;
  // The same, with the sound in `format` where the server can convert it
  // (else as the source gives it): for sources that are mixed.
  virtual std::unique_ptr<ICapture> openAs(const SourceChoice& choice, const PcmFormat& format, std::string& error) {
    (void)format;
    return open(choice, error);
  }
};

// The PulseAudio client (the server named by $PULSE_SERVER, else the user's).
std::shared_ptr<IAudioSystem> pulseAudioSystem();

// Peak of the samples as a fraction of full scale, 0..1.
float peakLevel(const std::int16_t* samples, std::size_t count);


}  // namespace lumora::platform::audio
