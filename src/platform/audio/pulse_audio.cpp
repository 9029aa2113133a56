// SPDX-License-Identifier: GPL-3.0-or-later
// The PulseAudio client: a mainloop of its own on the thread that uses it,
// no threads and no locks.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/audio/audio.h"

namespace lumora::platform::audio {

namespace {

constexpr std::uint32_t kConnectTimeoutMs = 3000;
constexpr std::uint32_t kFragmentUs = 40000;  // the server hands over sound every 40 ms
// and is taken in batches: every wake-up of this thread costs more than
// the sound it brings.
constexpr auto kBatch = std::chrono::milliseconds(40);

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextFree {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct StreamFree {
  void operator()(pa_stream* s) const {
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};
struct OperationFree {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextFree>;
using StreamPtr = std::unique_ptr<pa_stream, StreamFree>;
using OperationPtr = std::unique_ptr<pa_operation, OperationFree>;

using Clock = std::chrono::steady_clock;

// A connection to the server. Members are declared so that the context
// goes before the mainloop it runs on.
class Connection {
public:
  bool connect(std::string& error) {
    loop_.reset(pa_mainloop_new());
    if (!loop_) {
      error = "out of memory";
      return false;
    }
    ctx_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "lumora video"));
    if (!ctx_) {
      error = "out of memory";
      return false;
    }
    if (pa_context_connect(ctx_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = pa_strerror(pa_context_errno(ctx_.get()));
      return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
      const pa_context_state_t s = pa_context_get_state(ctx_.get());
      if (s == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(s)) {
        error = pa_strerror(pa_context_errno(ctx_.get()));
        return false;
      }
      if (Clock::now() >= deadline) {
        error = "the sound server does not answer";
        return false;
      }
      if (!iterate(50)) {
        error = "the sound client failed";
        return false;
      }
    }
  }

  // Runs the mainloop once, waiting at most `timeoutMs` for something to do.
  bool iterate(std::uint32_t timeoutMs) {
    if (pa_mainloop_prepare(loop_.get(), static_cast<int>(timeoutMs) * 1000) < 0) return false;
    if (pa_mainloop_poll(loop_.get()) < 0) return false;
    return pa_mainloop_dispatch(loop_.get()) >= 0;
  }

  // Handles what has come in, without waiting.
  bool takeWhatCame() {
    for (int i = 0; i < 256; ++i) {
      const int dispatched = pa_mainloop_iterate(loop_.get(), 0, nullptr);
      if (dispatched < 0) return false;
      if (dispatched == 0) break;
    }
    return true;
  }

  // Waits for an operation to end; false when it could not be run.
  bool wait(pa_operation* raw) {
    OperationPtr op(raw);
    if (!op) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    while (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING) {
      if (!good() || Clock::now() >= deadline || !iterate(50)) return false;
    }
    return pa_operation_get_state(op.get()) == PA_OPERATION_DONE;
  }

  bool good() const { return pa_context_get_state(ctx_.get()) == PA_CONTEXT_READY; }
  pa_context* ctx() const { return ctx_.get(); }
  std::string lastError() const { return pa_strerror(pa_context_errno(ctx_.get())); }

private:
  MainloopPtr loop_;
  ContextPtr ctx_;
};

struct ServerNames {
  std::string defaultSink;
  std::string defaultSource;
};

bool serverNames(Connection& c, ServerNames& out) {
  auto cb = [](pa_context*, const pa_server_info* i, void* user) {
    auto* n = static_cast<ServerNames*>(user);
    if (i && i->default_sink_name) n->defaultSink = i->default_sink_name;
    if (i && i->default_source_name) n->defaultSource = i->default_source_name;
  };
  return c.wait(pa_context_get_server_info(c.ctx(), cb, &out));
}

std::string monitorOf(Connection& c, const std::string& sink) {
  std::string monitor;
  auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* user) {
    if (eol == 0 && i && i->monitor_source_name) *static_cast<std::string*>(user) = i->monitor_source_name;
  };
  c.wait(pa_context_get_sink_info_by_name(c.ctx(), sink.c_str(), cb, &monitor));
  return monitor;
}

struct FoundSource {
  bool found = false;
  pa_sample_spec spec{};
};

FoundSource findSource(Connection& c, const std::string& name) {
  FoundSource f;
  auto cb = [](pa_context*, const pa_source_info* i, int eol, void* user) {
    if (eol != 0 || !i) return;
    auto* s = static_cast<FoundSource*>(user);
    s->found = true;
    s->spec = i->sample_spec;
  };
  c.wait(pa_context_get_source_info_by_name(c.ctx(), name.c_str(), cb, &f));
  return f;
}

class PulseCapture final : public ICapture {
public:
  PulseCapture(std::unique_ptr<Connection> c, StreamPtr s, PcmFormat f)
      : conn_(std::move(c)), stream_(std::move(s)), format_(f) {}
  // The stream goes before its connection.
  ~PulseCapture() override { stream_.reset(); }

  PcmFormat format() const override { return format_; }

  ReadStatus read(std::vector<std::int16_t>& out, std::uint32_t timeoutMs, std::int64_t& latencyUs) override {
    latencyUs = 0;
    const std::size_t before = out.size();
    const auto now = Clock::now();
    if (now < lastData_ + kBatch && alive()) {
      std::this_thread::sleep_until(std::min(lastData_ + kBatch, now + std::chrono::milliseconds(timeoutMs)));
      if (!conn_->takeWhatCame()) ended_ = true;
    }
    drain(out);
    if (out.size() == before && alive()) {
      if (!conn_->iterate(timeoutMs)) ended_ = true;
      drain(out);
    }
    if (out.size() > before) {
      if (!timingAfterData_) {
        // The server's timing snapshot from before the sound flowed says
        // nothing about it (a sink's monitor, in particular, may have been
        // changing its buffering meanwhile): ask for one now. What comes in
        // while waiting is taken too, so the snapshot and the read position
        // belong together.
        timingAfterData_ = true;
        conn_->wait(pa_stream_update_timing_info(stream_.get(), nullptr, nullptr));
        drain(out);
      }
      latencyUs = latency();
      lastData_ = Clock::now();
      return ReadStatus::Data;
    }
    return alive() ? ReadStatus::Idle : ReadStatus::Ended;
  }

  std::string endReason() const override {
    if (!conn_->good()) return "the sound server went away (" + conn_->lastError() + ")";
    return "the sound source went away";
  }

private:
  bool alive() {
    if (ended_) return false;
    if (!conn_->good() || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) ended_ = true;
    return !ended_;
  }

  void drain(std::vector<std::int16_t>& out) {
    if (!conn_->good() || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
    while (pa_stream_readable_size(stream_.get()) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_.get(), &data, &bytes) < 0 || bytes == 0) break;
      const std::size_t samples = bytes / sizeof(std::int16_t);
      if (data) {
        const auto* p = static_cast<const std::int16_t*>(data);
        out.insert(out.end(), p, p + samples);
      } else {
        out.insert(out.end(), samples, 0);  // a hole in the stream: silence
      }
      pa_stream_drop(stream_.get());
    }
    // Whole sample frames only.
    out.resize(out.size() - out.size() % format_.channels);
  }

  // How long ago the newest sample read was captured (negative: how long
  // until a sink's monitor plays it), from the server's latest timing
  // snapshot carried forward to now; 0 when there is none.
  //
  // This is worked out here rather than with pa_stream_get_latency(): that
  // clamps a monitor's stream time at 0 while the sink's buffer is longer
  // than what the stream has received, and its smoothing carries such a
  // wrong start on for a second or more. Either puts the sound hundreds of
  // milliseconds early.
  std::int64_t latency() const {
    const pa_timing_info* t = pa_stream_get_timing_info(stream_.get());
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_.get());
    if (!t || !spec || t->write_index_corrupt || t->read_index_corrupt) return 0;
    auto usec = [spec](std::int64_t bytes) {
      const auto u = static_cast<std::int64_t>(pa_bytes_to_usec(static_cast<std::uint64_t>(bytes < 0 ? -bytes : bytes), spec));
      return bytes < 0 ? -u : u;
    };
    // The stream position being captured (played, for a monitor) when the
    // snapshot was taken, moved on by the time since.
    const std::int64_t now = usec(t->write_index) + static_cast<std::int64_t>(t->source_usec) -
                             static_cast<std::int64_t>(t->sink_usec) +
                             static_cast<std::int64_t>(pa_timeval_age(&t->timestamp));
    return now - usec(t->read_index);
  }

  std::unique_ptr<Connection> conn_;
  StreamPtr stream_;
  PcmFormat format_;
  bool ended_ = false;
  bool timingAfterData_ = false;  // a timing snapshot was asked for once the sound flowed
  Clock::time_point lastData_{};  // when a read last returned sound
};

class PulseAudioSystem final : public IAudioSystem {
public:
  bool listSources(std::vector<SourceInfo>& out, std::string& error) override {
    Connection c;
    if (!c.connect(error)) return false;
    out.clear();
    auto cb = [](pa_context*, const pa_source_info* i, int eol, void* user) {
      if (eol != 0 || !i) return;
      SourceInfo s;
      s.name = i->name ? i->name : "";
      s.description = i->description ? i->description : s.name;
      s.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
      static_cast<std::vector<SourceInfo>*>(user)->push_back(std::move(s));
    };
    if (!c.wait(pa_context_get_source_info_list(c.ctx(), cb, &out))) {
      error = c.lastError();
      return false;
    }
    return true;
  }

  std::unique_ptr<ICapture> open(const SourceChoice& choice, std::string& error) override {
    return openIn(choice, nullptr, error);
  }
  std::unique_ptr<ICapture> openAs(const SourceChoice& choice, const PcmFormat& format, std::string& error) override {
    return openIn(choice, &format, error);
  }

private:
  // The source's own format unless `wanted` is given: the server converts.
  std::unique_ptr<ICapture> openIn(const SourceChoice& choice, const PcmFormat* wanted, std::string& error) {
    if (choice.kind == SourceKind::None || choice.kind == SourceKind::MicAndDesktop) {
      error = choice.kind == SourceKind::None ? "no source chosen" : "two sources are opened one by one";
      return nullptr;
    }
    auto c = std::make_unique<Connection>();
    if (!c->connect(error)) return nullptr;
    std::string name = choice.name;
    if (choice.kind != SourceKind::Named) {
      ServerNames names;
      if (!serverNames(*c, names)) {
        error = c->lastError();
        return nullptr;
      }
      name = choice.kind == SourceKind::Microphone ? names.defaultSource : monitorOf(*c, names.defaultSink);
      if (name.empty()) {
        error = choice.kind == SourceKind::Microphone ? "the server has no default source"
                                                      : "the server has no default sink";
        return nullptr;
      }
    }
    const FoundSource found = findSource(*c, name);
    if (!found.found) {
      error = "no source named " + name;
      return nullptr;
    }
    PcmFormat format;
    if (wanted) {
      format = *wanted;
    } else if (pa_sample_spec_valid(&found.spec)) {
      format.rate = found.spec.rate;
      format.channels = static_cast<std::uint16_t>(std::clamp<int>(found.spec.channels, 1, 2));
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, format.rate, static_cast<std::uint8_t>(format.channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    StreamPtr stream(pa_stream_new(c->ctx(), "lumora video recording", &spec, &map));
    if (!stream) {
      error = c->lastError();
      return nullptr;
    }
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUs, &spec));
    // A source that goes away ends the capture instead of moving it to
    // another source behind the user's back.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream.get(), name.c_str(), &attr, flags) < 0) {
      error = c->lastError();
      return nullptr;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
      const pa_stream_state_t s = pa_stream_get_state(stream.get());
      if (s == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(s) || !c->good()) {
        error = c->lastError();
        return nullptr;
      }
      if (Clock::now() >= deadline || !c->iterate(50)) {
        error = "the sound server does not answer";
        return nullptr;
      }
    }
    return std::make_unique<PulseCapture>(std::move(c), std::move(stream), format);
  }
};

}  // namespace

std::shared_ptr<IAudioSystem> pulseAudioSystem() { return std::make_shared<PulseAudioSystem>(); }

}  // namespace lumora::platform::audio
