// SPDX-License-Identifier: GPL-3.0-or-later
#include "overlay/layer_overlay.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QSocketNotifier>

#include "overlay/frame_geometry.h"
#include "platform/wayland/layer_picture.h"

namespace lumora::overlay {

namespace {

const QColor kLabelColor(0, 255, 0);
const QColor kLabelBackground(0, 0, 0);
const QColor kFrameColor(255, 0, 0);

// What the frame shows: its place on the screen and its pixels.
struct FramePicture {
  int left = 0, top = 0;
  QImage image;  // premultiplied ARGB, transparent outside the frame and label
};

// The frame and label as the X11 frame window draws them, transparent where
// that window's shape leaves holes; the part left of or above the screen is
// cut off (a layer surface cannot start there).
FramePicture paintFrame(const FrameGeometry& g, const QString& text, const QFontMetrics& fm) {
  QImage image(g.windowWidth, g.windowHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  QRegion shape;
  for (const Rect& r : g.shape) shape += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
  p.setClipRegion(shape);
  const QRect label(0, 0, fm.horizontalAdvance(text), fm.height());
  p.fillRect(label, kLabelBackground);
  p.setPen(kLabelColor);
  p.drawText(label, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  p.fillRect(QRect(g.frameLeft, g.frameTop, g.frameRight - g.frameLeft, g.frameBottom - g.frameTop), kFrameColor);
  p.end();
  const int cutLeft = std::max(0, -g.windowLeft), cutTop = std::max(0, -g.windowTop);
  FramePicture out;
  out.left = g.windowLeft + cutLeft;
  out.top = g.windowTop + cutTop;
  out.image = image.copy(cutLeft, cutTop, g.windowWidth - cutLeft, g.windowHeight - cutTop);
  return out;
}

class LayerRegionFrame final : public IRegionFrame {
public:
  explicit LayerRegionFrame(std::unique_ptr<platform::wayland::LayerPicture> picture)
      : picture_(std::move(picture)), events_(picture_->fd(), QSocketNotifier::Read) {
    QObject::connect(&events_, &QSocketNotifier::activated, &events_, [this] {
      if (!picture_->dispatch()) events_.setEnabled(false);
    });
  }

  void SetupRegion(int Left, int Top, int Width, int Height, bool CornersOnly, const QString& Text) override {
    const QFontMetrics fm(QGuiApplication::font());
    geometry_ = computeFrameGeometry(Left, Top, Width, Height, CornersOnly, fm.horizontalAdvance(Text), fm.height());
    set_ = true;
  }
  void PaintFrame(const QString& Text) override {
    if (!set_) return;
    const QFontMetrics fm(QGuiApplication::font());
    next_ = paintFrame(geometry_, Text, fm);
    if (shown_) present();
  }
  void showTopmost() override {
    shown_ = true;
    shownByTick_ = true;
    present();
  }
  void hideWindow() override {
    shown_ = false;
    shownByTick_ = false;
    picture_->hide();
    onScreen_ = FramePicture{};
  }
  bool shownByTick() const override { return shownByTick_; }
  bool isVisible() const override { return picture_->shown(); }

private:
  // Hands the compositor a picture only when it differs from the one it
  // shows: every new one is a change of the screen the cast sends on.
  void present() {
    if (next_.image.isNull() || next_.image.width() <= 0 || next_.image.height() <= 0) {
      picture_->hide();
      onScreen_ = FramePicture{};
      return;
    }
    if (picture_->shown() && next_.left == onScreen_.left && next_.top == onScreen_.top &&
        next_.image == onScreen_.image)
      return;
    if (picture_->show(next_.left, next_.top, next_.image.width(), next_.image.height(),
                       reinterpret_cast<const std::uint32_t*>(next_.image.constBits())))
      onScreen_ = next_;
  }

  std::unique_ptr<platform::wayland::LayerPicture> picture_;
  QSocketNotifier events_;
  FrameGeometry geometry_;
  bool set_ = false;
  bool shown_ = false;
  bool shownByTick_ = false;
  FramePicture next_;      // painted by PaintFrame
  FramePicture onScreen_;  // what the compositor shows
};

// `others`' windows, and the frame through the layer shell.
class LayerOverlay final : public FramelessOverlay {
public:
  LayerOverlay(std::shared_ptr<IOverlay> others, std::unique_ptr<platform::wayland::LayerPicture> first)
      : FramelessOverlay(std::move(others)), first_(std::move(first)) {}
  std::unique_ptr<IRegionFrame> createRegionFrame(QObject* owner) override {
    std::string error;
    auto picture = first_ ? std::move(first_) : platform::wayland::LayerPicture::open(&error);
    if (!picture) return FramelessOverlay::createRegionFrame(owner);
    return std::make_unique<LayerRegionFrame>(std::move(picture));
  }

private:
  std::unique_ptr<platform::wayland::LayerPicture> first_;  // the connection that told a layer shell is there
};

}  // namespace

std::shared_ptr<IOverlay> makeLayerOverlay(std::shared_ptr<IOverlay> others, std::string* error) {
  // Asked once here, so that a desktop without a layer shell is told
  // before the recording, not found out by a frame that never shows.
  auto first = platform::wayland::LayerPicture::open(error);
  if (!first) return nullptr;
  return std::make_shared<LayerOverlay>(std::move(others), std::move(first));
}

}  // namespace lumora::overlay
