// SPDX-License-Identifier: GPL-3.0-or-later
#include "overlay/selection_form.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <cstdlib>
#include <utility>

#include "platform/screen/screen.h"

namespace lumora::overlay {

namespace {

Qt::WindowFlags selectionFormFlags() {
  Qt::WindowFlags f = Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
#ifndef LUMORA_OVERLAY_NOT_ON_TOP
  f |= Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
#endif
  return f;
}

const QString kCancelText = QStringLiteral("Отмена (Esc Key)");
const QString kConfirmText = QStringLiteral("Сохранить (Ctrl + Left Click)");
constexpr QPoint kCancelPos(50, 5);
constexpr QPoint kConfirmPos(390, 5);
const QColor kTextColor(0, 128, 0);
const QColor kLineLime(0, 255, 0);
constexpr int kTextPointSize = 15;
constexpr int kSizePointSize = 11;
// The size's distance from the rectangle's moving corner, so that the
// pointer does not sit on it.
constexpr int kSizeOffset = 12;

QFont instructionFont() {
  QFont f(QStringLiteral("Arial Black"), kTextPointSize);
  if (QFontInfo(f).family().compare(QStringLiteral("Arial Black"), Qt::CaseInsensitive) == 0) return f;
  // Arial Black is rarely installed on Linux: a heavy sans-serif instead.
  QFont sub;
  sub.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans"),
                   QStringLiteral("FreeSans")});
  sub.setStyleHint(QFont::SansSerif);
  sub.setPointSize(kTextPointSize);
  sub.setBold(true);
  return sub;
}

QFont sizeFont(const QFont& textFont) {
  QFont f = textFont;
  f.setPointSize(kSizePointSize);
  return f;
}

// The picture under the colour at alpha of 255, as a window of that
// opacity shows over the desktop.
QImage tint(const QImage& picture, QColor colour, int alpha) {
  QImage out(picture.size(), QImage::Format_RGB32);
  const int over[3] = {colour.red() * alpha, colour.green() * alpha, colour.blue() * alpha};
  const int under = 255 - alpha;
  auto blend = [&](QRgb p, int channel, int shift) {
    return static_cast<QRgb>((over[channel] + static_cast<int>((p >> shift) & 0xffu) * under + 127) / 255);
  };
  for (int y = 0; y < picture.height(); ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb p = src[x];
      dst[x] = 0xff000000u | (blend(p, 0, 16) << 16) | (blend(p, 1, 8) << 8) | blend(p, 2, 0);
    }
  }
  return out;
}

}  // namespace

// ---- SelectionLine ------------------------------------------------------

SelectionLine::SelectionLine(SelectionForm* form) : QWidget(form), form_(form) {
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  hide();
}

void SelectionLine::setPenColor(const QColor& c) {
  if (c == pen_) return;
  pen_ = c;
  update();
}

void SelectionLine::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter p(this);
  p.setPen(QPen(pen_, 1));
  p.setBrush(Qt::NoBrush);
  // Outline covering columns 0..width-1 and rows 0..height-1.
  p.drawRect(0, 0, width() - 1, height() - 1);
}

void SelectionLine::mousePressEvent(QMouseEvent* e) {
  if (form_) form_->forwardPress(e);
}
void SelectionLine::mouseMoveEvent(QMouseEvent* e) {
  if (form_) form_->forwardMove(e);
}
void SelectionLine::mouseReleaseEvent(QMouseEvent* e) {
  if (form_) form_->forwardRelease(e);
}
void SelectionLine::moveEvent(QMoveEvent*) {
  if (form_) form_->linesChanged();
}
void SelectionLine::resizeEvent(QResizeEvent*) {
  if (form_) form_->linesChanged();
}
void SelectionLine::showEvent(QShowEvent*) {
  if (form_) form_->linesChanged();
}
void SelectionLine::hideEvent(QHideEvent*) {
  if (form_) form_->linesChanged();
}

// ---- SelectionForm ------------------------------------------------------

bool SelectionForm::coversByFullScreen() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

SelectionForm::SelectionForm(QWidget* owner)
    : QWidget(owner, selectionFormFlags()), textFont_(instructionFont()), sizeFont_(sizeFont(textFont_)) {
  // Where the recorder cannot take Esc from the whole desktop, the form
  // takes the keyboard to hear it.
  if (!coversByFullScreen()) setAttribute(Qt::WA_ShowWithoutActivating);
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  setMouseTracking(true);
  setWindowOpacity(1.0);
  for (auto& l : lines_) l = new SelectionLine(this);
  winId();  // the native window exists (hidden) from the start
}

SelectionForm::~SelectionForm() {
  // The lines go with the widget below this one, hiding as they go: by
  // then there is no form to tell.
  for (SelectionLine* l : lines_) l->form_ = nullptr;
}

void SelectionForm::setScreen(std::shared_ptr<platform::IScreen> screen) { screen_ = std::move(screen); }

void SelectionForm::setScreenArea(const QRect& area) {
  if (coversByFullScreen()) {
    if (area == mapping_.screen()) return;
    mapping_ = ScreenMapping(area, size());
  } else {
    mapping_ = ScreenMapping(area, area.size());
    setGeometry(area);
  }
  placeLinesAnew();
}

void SelectionForm::placeLine(int index, const QRect& screenRect) {
  if (index < 0 || index >= static_cast<int>(lines_.size())) return;
  lineAreas_[static_cast<std::size_t>(index)] = screenRect;
  lines_[static_cast<std::size_t>(index)]->setGeometry(mapping_.toWindow(screenRect));
}

void SelectionForm::placeLinesAnew() {
  // Until the last line is placed, the others still show where the old
  // mapping put them: that is no move of theirs.
  placingLines_ = true;
  for (int i = 0; i < static_cast<int>(lines_.size()); ++i) placeLine(i, lineAreas_[static_cast<std::size_t>(i)]);
  placingLines_ = false;
  linesChanged();
}

QRect SelectionForm::lineArea(int index) const {
  if (index < 0 || index >= static_cast<int>(lines_.size())) return {};
  return lineAreas_[static_cast<std::size_t>(index)];
}

void SelectionForm::resizeEvent(QResizeEvent*) {
  // The compositor chose the full-screen window's size: the lines keep
  // their place on the screen.
  if (!coversByFullScreen() || size() == mapping_.window()) return;
  mapping_ = ScreenMapping(mapping_.screen(), size());
  placeLinesAnew();
}

QWidget* SelectionForm::line(int index) const {
  if (index < 0 || index >= static_cast<int>(lines_.size())) return nullptr;
  return lines_[static_cast<std::size_t>(index)];
}

void SelectionForm::setLinesColorLime() {
  for (SelectionLine* l : lines_) l->setPenColor(kLineLime);
}

QRect SelectionForm::textsRect() const {
  const QFontMetrics fm(textFont_);
  const QRect a(kCancelPos, QSize(fm.horizontalAdvance(kCancelText), fm.height()));
  const QRect b(kConfirmPos, QSize(fm.horizontalAdvance(kConfirmText), fm.height()));
  return (a | b).adjusted(-2, -2, 2, 2);
}

void SelectionForm::drawTexts() {
  // The texts stay in the form's picture once drawn; a repaint is only
  // needed the first time.
  if (textsOn_) return;
  textsOn_ = true;
  update(textsRect());
}

void SelectionForm::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  // Until it turns translucent the form's colour covers the desktop whole.
  if (translucent_ && !tinted_.isNull()) {
    if (tinted_.size() == size()) {
      p.drawImage(e->rect().topLeft(), tinted_, e->rect());
    } else {
      // A full-screen window the compositor made another size than the
      // screen's picture.
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(rect(), tinted_);
    }
  }
  p.setPen(kTextColor);
  p.setBackgroundMode(Qt::TransparentMode);
  if (textsOn_) {
    p.setFont(textFont_);
    const QFontMetrics fm(textFont_);
    p.drawText(kCancelPos + QPoint(0, fm.ascent()), kCancelText);
    p.drawText(kConfirmPos + QPoint(0, fm.ascent()), kConfirmText);
  }
  if (!sizeLabel_.isNull()) {
    p.setFont(sizeFont_);
    p.drawText(sizeLabel_, Qt::AlignCenter, sizeText());
  }
}

void SelectionForm::setTranslucent() {
  if (translucent_) return;
  translucent_ = true;
  if (!tinted_.isNull()) update();
}

void SelectionForm::takeStillPicture() {
  still_ = QImage();
  tinted_ = QImage();
  const QRect area = mapping_.screen().isEmpty() ? geometry() : mapping_.screen();
  if (!screen_ || area.isEmpty()) return;
  platform::Image copy;
  if (!screen_->copy(area.x(), area.y(), area.width(), area.height(), false, copy) || !copy.complete()) return;
  // The copy's pixels are 0xffRRGGBB rows, as RGB32 has them; the image is
  // detached from the buffer before the buffer goes.
  still_ = QImage(reinterpret_cast<const uchar*>(copy.row(0)), copy.width, copy.height,
                  static_cast<qsizetype>(copy.view ? copy.viewStride : static_cast<std::size_t>(copy.width)) * 4,
                  QImage::Format_RGB32)
               .copy();
  tinted_ = tint(still_, palette().color(QPalette::Window), kTintAlpha);
}

void SelectionForm::showTopmost() {
  if (!isVisible()) {
    // Taken before the form covers the screen, so the picture is the
    // desktop and not the form.
    takeStillPicture();
    update();
    if (coversByFullScreen()) {
      // An opaque window of its own: a translucent one is drawn over black
      // where the compositor does not blend it (sway).
      showFullScreen();
      activateWindow();
    } else {
      show();
    }
  }
#ifndef LUMORA_OVERLAY_NOT_ON_TOP
  raise();
#endif
}

QString SelectionForm::sizeText() const {
  for (const SelectionLine* l : lines_)
    if (l == nullptr) return {};  // still being made
  if (lines_[2]->isHidden() || lines_[3]->isHidden()) return {};
  const int w = std::abs(lineAreas_[2].x() - lineAreas_[0].x());
  const int h = std::abs(lineAreas_[3].y() - lineAreas_[1].y());
  return QStringLiteral("%1 × %2").arg(w).arg(h);
}

QRect SelectionForm::sizeLabelRect() const {
  const QString text = sizeText();
  if (text.isEmpty()) return {};
  const QFontMetrics fm(sizeFont_);
  const QSize size(fm.horizontalAdvance(text) + 6, fm.height() + 2);
  // Beside the corner that moves, on the side away from the rectangle, and
  // on the other side where the screen ends.
  const QPoint corner(lines_[2]->x(), lines_[3]->y());
  const bool right = corner.x() >= lines_[0]->x();
  const bool below = corner.y() >= lines_[1]->y();
  int left = right ? corner.x() + kSizeOffset : corner.x() - kSizeOffset - size.width();
  int top = below ? corner.y() + kSizeOffset : corner.y() - kSizeOffset - size.height();
  if (left + size.width() > width()) left = corner.x() - kSizeOffset - size.width();
  if (left < 0) left = corner.x() + kSizeOffset;
  if (top + size.height() > height()) top = corner.y() - kSizeOffset - size.height();
  if (top < 0) top = corner.y() + kSizeOffset;
  return QRect(QPoint(left, top), size);
}

void SelectionForm::linesChanged() {
  if (placingLines_) return;
  // A line moved directly in form pixels: its place on the screen follows.
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i] == nullptr) return;  // still being made
    const QRect shown = lines_[i]->geometry();
    if (shown != mapping_.toWindow(lineAreas_[i]))
      lineAreas_[i] = QRect(mapping_.toScreen(shown.topLeft()), mapping_.toScreen(shown.bottomRight()));
  }
  const QRect now = sizeLabelRect();
  if (!sizeLabel_.isNull()) update(sizeLabel_);
  sizeLabel_ = now;
  if (!sizeLabel_.isNull()) update(sizeLabel_);
}

void SelectionForm::hideWindow() {
  if (isVisible()) hide();
}

void SelectionForm::hideEvent(QHideEvent*) {
  // Two pictures of the whole screen are not kept for a form nobody sees;
  // the next showing takes a new one anyway.
  still_ = QImage();
  tinted_ = QImage();
}

void SelectionForm::mousePressEvent(QMouseEvent* e) { forwardPress(e); }
void SelectionForm::mouseMoveEvent(QMouseEvent* e) { forwardMove(e); }
void SelectionForm::mouseReleaseEvent(QMouseEvent* e) { forwardRelease(e); }

QPoint SelectionForm::screenPoint(QMouseEvent* e) const {
  // The event's place in the form's own window: a Wayland window does not
  // know where on the screen it is.
  if (mapping_.screen().isEmpty()) return e->globalPosition().toPoint();
  return mapping_.toScreen(e->scenePosition());
}

void SelectionForm::forwardPress(QMouseEvent* e) {
  e->accept();
  if (onMouseDown) onMouseDown(e->button(), e->modifiers(), screenPoint(e));
}

void SelectionForm::forwardMove(QMouseEvent* e) {
  e->accept();
  if (onMouseMove) onMouseMove(screenPoint(e));
}

void SelectionForm::forwardRelease(QMouseEvent* e) {
  e->accept();
  if (onMouseUp) onMouseUp(e->button(), e->modifiers(), screenPoint(e));
}

void SelectionForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && onEscape) {
    e->accept();
    onEscape();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace lumora::overlay
