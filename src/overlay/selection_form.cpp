// SPDX-License-Identifier: GPL-3.0-or-later
#include "overlay/selection_form.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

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

void SelectionLine::mousePressEvent(QMouseEvent* e) { form_->forwardPress(e); }
void SelectionLine::mouseMoveEvent(QMouseEvent* e) { form_->forwardMove(e); }
void SelectionLine::mouseReleaseEvent(QMouseEvent* e) { form_->forwardRelease(e); }

// ---- SelectionForm ------------------------------------------------------

SelectionForm::SelectionForm(QWidget* owner) : QWidget(owner, selectionFormFlags()), textFont_(instructionFont()) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  setMouseTracking(true);
  setWindowOpacity(1.0);
  for (auto& l : lines_) l = new SelectionLine(this);
  winId();  // the native window exists (hidden) from the start
}

SelectionForm::~SelectionForm() = default;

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

void SelectionForm::paintEvent(QPaintEvent*) {
  if (!textsOn_) return;
  QPainter p(this);
  p.setFont(textFont_);
  p.setPen(kTextColor);
  p.setBackgroundMode(Qt::TransparentMode);
  const QFontMetrics fm(textFont_);
  p.drawText(kCancelPos + QPoint(0, fm.ascent()), kCancelText);
  p.drawText(kConfirmPos + QPoint(0, fm.ascent()), kConfirmText);
}

void SelectionForm::setTranslucent() {
  if (translucent_) return;
  translucent_ = true;
  setWindowOpacity(kTranslucentOpacity);
}

void SelectionForm::showTopmost() {
  if (!isVisible()) show();
#ifndef LUMORA_OVERLAY_NOT_ON_TOP
  raise();
#endif
}

void SelectionForm::hideWindow() {
  if (isVisible()) hide();
}

void SelectionForm::mousePressEvent(QMouseEvent* e) { forwardPress(e); }
void SelectionForm::mouseMoveEvent(QMouseEvent* e) { forwardMove(e); }
void SelectionForm::mouseReleaseEvent(QMouseEvent* e) { forwardRelease(e); }

void SelectionForm::forwardPress(QMouseEvent* e) {
  e->accept();
  if (onMouseDown) onMouseDown(e->button(), e->modifiers(), e->globalPosition().toPoint());
}

void SelectionForm::forwardMove(QMouseEvent* e) {
  e->accept();
  if (onMouseMove) onMouseMove(e->globalPosition().toPoint());
}

void SelectionForm::forwardRelease(QMouseEvent* e) {
  e->accept();
  if (onMouseUp) onMouseUp(e->button(), e->modifiers(), e->globalPosition().toPoint());
}

}  // namespace lumora::overlay
