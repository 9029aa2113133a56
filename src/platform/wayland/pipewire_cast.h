// SPDX-License-Identifier: GPL-3.0-or-later
// One PipeWire video stream on a thread of its own, feeding the newest
// picture into a PushedScreen.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/screen/screen.h"
#include "platform/wayland/cast_parts.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

namespace lumora::platform::wayland {

class PipeWireCast {
public:
  PipeWireCast();
  ~PipeWireCast();
  PipeWireCast(const PipeWireCast&) = delete;
  PipeWireCast& operator=(const PipeWireCast&) = delete;

  // Connects to the PipeWire remote `fd` (taken over) and starts receiving
  // node `node`; with `cursorMeta`, the cursor's metadata too (the cast was
  // asked for it). False with `error` set when the stream cannot be made.
  bool start(int fd, std::uint32_t node, bool cursorMeta, std::string& error);

  // Waits up to `ms` for the first picture. The screen then exists and
  // stays; null when no picture came (`ended` tells whether the stream
  // ended instead).
  PushedScreen* waitForFirstPicture(int ms, bool& ended);

  // The stream's thread: a negotiated format, a picture, the stream's end.
  void formatChosen(std::uint32_t spaFormat, int width, int height);
  void picture(const std::uint8_t* data, std::size_t stride, std::size_t bytes);
  void cursorMeta(const void* meta, std::size_t bytes);
  void streamEnded();

private:
  pw_thread_loop* loop_ = nullptr;  // made and ended by the owner's thread
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  struct Listener;
  std::unique_ptr<Listener> listener_;

  // Written by the stream's thread (its callbacks), read by it only.
  int format_ = -1;  // a CastPixels value, -1 before negotiation
  int streamWidth_ = 0, streamHeight_ = 0;
  std::vector<std::uint32_t> converted_;
  // The cursor as the metadata last told it, kept also before the screen
  // exists: a picture of it comes only when it changes.
  CursorInfo cursor_;
  CursorMetaNews cursorKnown_ = CursorMetaNews::Nothing;  // Nothing, Position or Picture

  std::mutex m_;                 // guards screen_ and ended_
  std::condition_variable cv_;   // screen_ got its first picture or the stream ended
  // Made once by the stream's thread at its first picture, never replaced;
  // read by any thread once waitForFirstPicture returned it.
  std::unique_ptr<PushedScreen> screen_;
  bool ended_ = false;           // stream's thread writes, waitForFirstPicture reads
};

}  // namespace lumora::platform::wayland
