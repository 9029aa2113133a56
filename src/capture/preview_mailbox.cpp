// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/preview_mailbox.h"

#include <cstring>
#include <utility>

namespace lumora::capture {

void PreviewMailbox::post(const platform::Image& image) {
  if (image.width <= 0 || image.height <= 0) return;
  if (back_.width() != image.width || back_.height() != image.height || back_.format() != QImage::Format_RGB32) {
    back_ = QImage(image.width, image.height, QImage::Format_RGB32);
  }
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(back_.scanLine(y), image.row(y), static_cast<std::size_t>(image.width) * 4);
  }
  {
    std::lock_guard<std::mutex> g(m_);
    std::swap(front_, back_);
  }
  fresh_ = true;
}

bool PreviewMailbox::take(QImage& out) {
  if (!fresh_.load()) return false;
  std::lock_guard<std::mutex> g(m_);
  // The copy shares the pixels; the recording thread's next post writes
  // into its own buffer, never into these.
  out = front_;
  fresh_ = false;
  return true;
}

void PreviewMailbox::clear() {
  std::lock_guard<std::mutex> g(m_);
  front_ = QImage();
  fresh_ = false;
}

}  // namespace lumora::capture
