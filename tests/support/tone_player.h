// SPDX-License-Identifier: GPL-3.0-or-later
// Plays into the default sink of the sound server (PULSE_SERVER) from a
// thread of its own: silence, and a 1 kHz tone while tone() is on. The
// playback buffer is kept short so that a tone starts within a few
// milliseconds. sentAtMs() says when the first tone sample was handed to the
// server, audibleAtMs() when the server expects it to be heard, both on the
// clock of sys::monotonicMs().
#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/system/system.h"

namespace lumora::testing {

class TonePlayer {
public:
  static constexpr int kRate = 48000;
  static constexpr int kBlock = kRate / 200;  // 5 ms

  TonePlayer() {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(kBlock * 4 * 3);  // 15 ms
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_ = pa_simple_new(nullptr, "lumora test tone", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, &attr, &error);
    if (pa_) thread_ = std::thread([this] { run(); });
  }
  ~TonePlayer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (pa_) pa_simple_free(pa_);
  }
  bool ok() const { return pa_ != nullptr; }
  // Switches the tone on or off; with on, audibleAtMs() is set once the
  // first tone block is written.
  void tone(bool on) {
    if (on) audibleAt_ = sentAt_ = 0;
    on_ = on;
  }
  std::uint32_t audibleAtMs() const { return audibleAt_; }
  std::uint32_t sentAtMs() const { return sentAt_; }

private:
  void run() {
    std::vector<std::int16_t> block(kBlock * 2);
    bool was = false;
    while (!stop_) {
      const bool on = on_;
      for (int i = 0; i < kBlock; ++i) {
        const std::int16_t v =
            on ? static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(phase_++) / kRate)) : 0;
        block[2 * i] = block[2 * i + 1] = v;
      }
      if (on && !was) {
        int error = 0;
        const pa_usec_t latency = pa_simple_get_latency(pa_, &error);
        const std::uint32_t now = sys::monotonicMs();
        sentAt_ = now;
        audibleAt_ = now + static_cast<std::uint32_t>(latency / 1000);
      }
      was = on;
      int error = 0;
      if (pa_simple_write(pa_, block.data(), block.size() * sizeof(std::int16_t), &error) < 0) break;
    }
  }

  pa_simple* pa_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> on_{false};
  std::atomic<std::uint32_t> audibleAt_{0};
  std::atomic<std::uint32_t> sentAt_{0};
  std::uint64_t phase_ = 0;
};

}  // namespace lumora::testing
