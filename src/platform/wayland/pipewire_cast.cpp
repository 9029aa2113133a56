// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/pipewire_cast.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/wayland/cast_parts.h"

namespace lumora::platform::wayland {

namespace {

// Receives a screen cast over PipeWire and turns its buffers into one screen that other threads
// can read. start() builds the connection under the loop's lock; from then on PipeWire calls the
// static functions of Listener on the loop's thread, and these pass a format, a picture, cursor
// news or the end on to the owner. A format has to be chosen before a picture is accepted, and the
// first accepted picture creates the screen. The mutex covers only the screen's pointer and the
// end flag, which waitForFirstPicture() waits on; the format and cursor state stay with the loop's
// thread.
void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Room for the cursor's metadata with a picture of w x h pixels.
constexpr std::int32_t cursorMetaBytes(std::int32_t w, std::int32_t h) {
  return static_cast<std::int32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + w * h * 4;
}

// Whether the buffer's first plane holds a picture to take.
bool holdsPicture(const spa_buffer* buf) {
  // A buffer may come without a picture, for instance when only the pointer moved.
  if (buf->n_datas == 0 || buf->datas[0].data == nullptr || buf->datas[0].chunk == nullptr) return false;
  const spa_data& d = buf->datas[0];
  const spa_chunk& c = *d.chunk;
  // The offset has to lie inside the mapping, or the subtraction `maxsize - offset` in onProcess()
  // would wrap around to a huge size.
  return (c.flags & SPA_CHUNK_FLAG_CORRUPTED) == 0 && c.size > 0 && c.offset < d.maxsize;
}

}  // namespace

// The `data` pointer of all three hooks is this object, so it must stay at one address for as long
// as they are attached.
struct PipeWireCast::Listener {
  spa_hook hook{};
  spa_hook coreHook{};
  spa_hook registryHook{};
  PipeWireCast* owner = nullptr;
  pw_stream* stream = nullptr;
  pw_registry* registry = nullptr;
  std::uint32_t node = 0;
  bool cursorMeta = false;  // set before the stream connects

  // A cast that ends leaves the stream as it was (paused, not in error):
  // what ends it is the connection breaking (the portal or PipeWire went)
  // or the cast's node going away (the user stopped sharing).
  static void onCoreError(void* data, std::uint32_t id, int, int, const char*) {
    // Errors about other objects on the connection carry their own ids and do not end the cast.
    if (id == PW_ID_CORE) static_cast<Listener*>(data)->owner->streamEnded();
  }
  static void onGlobalRemoved(void* data, std::uint32_t id) {
    auto* self = static_cast<Listener*>(data);
    if (id == self->node) self->owner->streamEnded();
  }

  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
      static_cast<Listener*>(data)->owner->streamEnded();
  }

  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Listener*>(data);
    // A null param means the format was cleared; the last one chosen then stays in force.
    if (param == nullptr || id != SPA_PARAM_Format) return;
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->owner->formatChosen(info.format, static_cast<int>(info.size.width), static_cast<int>(info.size.height));
    // Shared memory only: the pictures are read by the processor.
    std::uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    std::uint32_t count = 0;
    // The data types are a set of bits, one for each type that is accepted, not a list of values.
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    // The pointer's place and picture ride along with each buffer.
    if (self->cursorMeta) {
      // The range gives default, smallest and largest size: a 64 x 64 cursor takes 16384 bytes of
      // pixels plus the two headers.
      params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
          SPA_PARAM_META_size,
          SPA_POD_CHOICE_RANGE_Int(cursorMetaBytes(64, 64), cursorMetaBytes(1, 1),
                                   cursorMetaBytes(kMaxCastCursorSide, kMaxCastCursorSide))));
    }
    pw_stream_update_params(self->stream, params, count);
  }

  static void onProcess(void* data) {
    auto* self = static_cast<Listener*>(data);
    // Only the newest picture counts: older ones go back at once. Every
    // buffer's cursor is read, in order: a new cursor picture comes once,
    // perhaps with a buffer whose own picture is older or missing.
    pw_buffer* newest = nullptr;
    // For example, with A (picture), B (cursor only) and C (picture) waiting, A is held, B goes
    // straight back, C replaces A, and only C reaches picture(). Every buffer taken out is queued
    // again exactly once, or the stream would run out of them.
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
      if (self->cursorMeta) {
        if (const spa_meta* meta = spa_buffer_find_meta(b->buffer, SPA_META_Cursor); meta != nullptr)
          self->owner->cursorMeta(meta->data, meta->size);
      }
      if (!holdsPicture(b->buffer)) {
        pw_stream_queue_buffer(self->stream, b);
        continue;
      }
      if (newest != nullptr) pw_stream_queue_buffer(self->stream, newest);
      newest = b;
    }
    if (newest == nullptr) return;
    const spa_data& d = newest->buffer->datas[0];
    const spa_chunk& c = *d.chunk;
    // The chunk's size is cut to what is mapped: with maxsize and size both 8294400 and offset
    // 4096, 8290304 bytes remain. That is too few for 1920 x 1080, so picture() drops it.
    const std::uint32_t bytes = std::min(c.size, d.maxsize - c.offset);
    self->owner->picture(static_cast<const std::uint8_t*>(d.data) + c.offset,
                         c.stride > 0 ? static_cast<std::size_t>(c.stride) : 0, bytes);
    // Given back only now, because picture() reads the pixels out of this buffer's own memory.
    pw_stream_queue_buffer(self->stream, newest);
  }
};

PipeWireCast::PipeWireCast() = default;

PipeWireCast::~PipeWireCast() {
  // Stopping the thread comes first, so that no callback runs on it while the objects below are
  // taken apart. The null checks let this also clean up after a start() that failed halfway.
  if (loop_ != nullptr) pw_thread_loop_stop(loop_);
  if (listener_ && listener_->registry != nullptr) {
    spa_hook_remove(&listener_->registryHook);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(listener_->registry));
  }
  if (listener_ && core_ != nullptr) spa_hook_remove(&listener_->coreHook);
  // What was made from the core goes before the core, then the context, and last the loop they all
  // ran on.
  if (stream_ != nullptr) pw_stream_destroy(stream_);
  if (core_ != nullptr) pw_core_disconnect(core_);
  if (context_ != nullptr) pw_context_destroy(context_);
  if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

bool PipeWireCast::start(int fd, std::uint32_t node, bool cursorMeta, std::string& error) {
  initPipeWireOnce();
  loop_ = pw_thread_loop_new("lumora-cast", nullptr);
  if (loop_ == nullptr) {
    // Until PipeWire has been handed `fd`, each failure has to close it here.
    close(fd);
    error = "PipeWire's thread could not be made";
    return false;
  }
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
  if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
    close(fd);
    error = "PipeWire could not be started";
    return false;
  }
  // The loop's thread is already running. Holding its lock keeps callbacks off it until the
  // listener is filled in and every hook is attached.
  pw_thread_loop_lock(loop_);
  // This call takes `fd` over and closes it on failure too, so no later path may close it.
  core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
  if (core_ == nullptr) {
    pw_thread_loop_unlock(loop_);
    error = "the screen cast's PipeWire connection was refused";
    return false;
  }
  stream_ = pw_stream_new(core_, "video_lumora",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                            PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (stream_ == nullptr) {
    pw_thread_loop_unlock(loop_);
    error = "no PipeWire stream could be made for the screen cast";
    return false;
  }
  listener_ = std::make_unique<Listener>();
  listener_->owner = this;
  listener_->stream = stream_;
  listener_->cursorMeta = cursorMeta;
  // PipeWire keeps a pointer to the event table instead of copying it, hence the static storage;
  // the two tables below are static for the same reason.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &Listener::onStateChanged;
    e.param_changed = &Listener::onParamChanged;
    e.process = &Listener::onProcess;
    return e;
  }();
  pw_stream_add_listener(stream_, &listener_->hook, &events, listener_.get());
  listener_->node = node;
  static const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = &Listener::onCoreError;
    return e;
  }();
  pw_core_add_listener(core_, &listener_->coreHook, &coreEvents, listener_.get());
  static const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = &Listener::onGlobalRemoved;
    return e;
  }();
  // Without a registry the cast still runs, but the removal of its node goes unnoticed.
  listener_->registry = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  if (listener_->registry != nullptr)
    pw_registry_add_listener(listener_->registry, &listener_->registryHook, &registryEvents, listener_.get());

  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle defSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
  // A rate of 0/1 stands for a variable one, which suits a source that sends pictures only on a
  // change.
  spa_fraction defRate{0, 1}, minRate{0, 1}, maxRate{1000, 1};
  const spa_pod* params[1];
  // The first format in the enumeration is the preferred one and is named again among the eight
  // choices. All have four bytes a pixel, which picture() counts on.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                             SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
  // MAP_BUFFERS makes PipeWire map the shared memory; holdsPicture() turns away buffers with no
  // data pointer. Success here means only that connecting has begun: later failures arrive through
  // onStateChanged().
  const int rc = pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                                   static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                   params, 1);
  pw_thread_loop_unlock(loop_);
  if (rc < 0) {
    error = std::string("the screen cast's PipeWire stream could not be connected (") + std::strerror(-rc) + ")";
    return false;
  }
  return true;
}

// May run again in mid-cast when the format is renegotiated. A negative format makes picture()
// drop what comes.
void PipeWireCast::formatChosen(std::uint32_t spaFormat, int width, int height) {
  format_ = castPixelsOfSpa(spaFormat);
  streamWidth_ = width;
  streamHeight_ = height;
}

void PipeWireCast::picture(const std::uint8_t* data, std::size_t stride, std::size_t bytes) {
  if (format_ < 0 || streamWidth_ <= 0 || streamHeight_ <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(streamWidth_) * 4;
  if (stride == 0) stride = rowBytes;
  // The last row needs no padding: 100 x 3 pixels with a stride of 512 need 512 * 2 + 400 = 1424
  // bytes. The stride must divide by 4 because push() is given it in pixels.
  if (stride < rowBytes || stride % 4 != 0 || bytes < stride * static_cast<std::size_t>(streamHeight_ - 1) + rowBytes)
    return;
  PushedScreen* screen = nullptr;
  {
    std::lock_guard<std::mutex> g(m_);
    // The first picture sets the screen's size for good; pictures of
    // another size (the output's mode changed) are cropped or padded to it.
    if (!screen_) {
      screen_ = std::make_unique<PushedScreen>(streamWidth_, streamHeight_);
      // What the metadata told before there was a screen to tell it to.
      if (cursorKnown_ == CursorMetaNews::Picture) screen_->pushCursor(cursor_);
      if (cursorKnown_ == CursorMetaNews::Position) screen_->pushCursorPos(cursor_.x, cursor_.y);
    }
    // The pointer may be used after unlocking, since the screen is never replaced while the cast
    // lives.
    screen = screen_.get();
  }
  const auto layout = static_cast<CastPixels>(format_);
  if (castRowIsNative(layout) && screen->width() == streamWidth_ && screen->height() == streamHeight_) {
    screen->push(reinterpret_cast<const std::uint32_t*>(data), stride / 4);
  } else {
    const int w = screen->width(), h = screen->height();
    // Filling everything with opaque black first also wipes the previous picture. A 1280 x 720
    // picture on a 1920 x 1080 screen fills the top left and leaves the rest black; a 2560 x 1440
    // one loses its right and bottom parts.
    converted_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0xFF000000u);
    const int rows = std::min(h, streamHeight_), cols = std::min(w, streamWidth_);
    for (int y = 0; y < rows; ++y)
      convertCastRow(layout, data + static_cast<std::size_t>(y) * stride, converted_.data() + static_cast<std::size_t>(y) * w,
                     cols);
    screen->push(converted_.data(), static_cast<std::size_t>(w));
  }
  cv_.notify_all();
}

void PipeWireCast::cursorMeta(const void* meta, std::size_t bytes) {
  const CursorMetaNews news = readCursorMeta(meta, bytes, cursor_);
  if (news != CursorMetaNews::Position && news != CursorMetaNews::Picture) return;
  // Picture is never lowered to Position: if a cursor picture and then a move come before the
  // screen exists, the screen must still be given the picture, along with the newest place in
  // `cursor_`.
  if (cursorKnown_ != CursorMetaNews::Picture) cursorKnown_ = news;
  PushedScreen* screen = nullptr;
  {
    std::lock_guard<std::mutex> g(m_);
    screen = screen_.get();
  }
  // Before the first picture there is no screen yet: it is told when made.
  if (screen == nullptr) return;
  if (news == CursorMetaNews::Picture) {
    screen->pushCursor(cursor_);
  } else {
    screen->pushCursorPos(cursor_.x, cursor_.y);
  }
}

// Called on the stream's thread, but also by PortalScreen when the portal closes the session, so
// it takes the lock. It may run more than once for one cast.
void PipeWireCast::streamEnded() {
  {
    std::lock_guard<std::mutex> g(m_);
    ended_ = true;
    if (screen_) screen_->end();
  }
  cv_.notify_all();
}

PushedScreen* PipeWireCast::waitForFirstPicture(int ms, bool& ended) {
  std::unique_lock<std::mutex> g(m_);
  cv_.wait_for(g, std::chrono::milliseconds(ms),
               [&] { return ended_ || (screen_ && screen_->picturesPushed() > 0); });
  ended = ended_;
  // A picture that came before the end still counts, so the result can be non-null with `ended`
  // true. The cast owns the screen, and the pointer dies with it.
  return screen_ && screen_->picturesPushed() > 0 ? screen_.get() : nullptr;
}

}  // namespace lumora::platform::wayland
