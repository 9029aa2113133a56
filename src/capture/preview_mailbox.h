// SPDX-License-Identifier: GPL-3.0-or-later
// The newest recorded frame, handed from the recording thread to the main
// thread's preview: while a recording runs, the preview shows what it
// grabbed instead of copying the screen a second time.
#pragma once

#include <QImage>
#include <atomic>
#include <mutex>

#include "platform/screen/screen.h"

namespace lumora::capture {

class PreviewMailbox {
public:
  // Recording thread: true while the main thread has taken the last frame
  // posted, so a new one is worth the copy.
  bool wanted() const { return !fresh_.load(); }
  // Recording thread: posts a copy of `image` (the grabbed region with its
  // cursor and colour filter).
  void post(const platform::Image& image);
  // Main thread: the newest frame posted since the last take, if any.
  bool take(QImage& out);
  // Main thread: forgets what was posted (a new session begins).
  void clear();

private:
  QImage back_;                    // recording thread's own buffer
  std::mutex m_;                   // guards front_
  QImage front_;                   // the newest frame, posted by R, taken by M
  std::atomic<bool> fresh_{false};  // R sets it on post, M clears it on take
};

}  // namespace lumora::capture
