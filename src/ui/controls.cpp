// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/controls.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ui/conversions.h"

namespace lumora::ui {

// ---- AdvTrackBar ---------------------------------------------------------

AdvTrackBar::AdvTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  // A drag by the user reaches change() through valueChanged and onValueChanged; setPosition and
  // setMax raise internal_ around their own calls and emit for themselves, so that one request
  // gives one change().
  setRange(0, 10);
  connect(this, &QSlider::valueChanged, this, &AdvTrackBar::onValueChanged);
}

void AdvTrackBar::onValueChanged() {
  // Changes made through setPosition/setMax report themselves.
  if (!internal_) emit change();
}

void AdvTrackBar::setPosition(int position) {
  // Tests the request before it is clamped: with the slider at its maximum of 10, asking for 15
  // alters no value and valueChanged stays silent, yet change() still goes out below.
  if (position == value()) return;
  internal_ = true;
  setValue(position);  // clamps
  internal_ = false;
  emit change();
}

void AdvTrackBar::setMax(int maximum) {
  const int before = value();
  internal_ = true;
  setMaximum(maximum);  // moves a position above it down
  internal_ = false;
  // From 8, a maximum of 5 pushes the slider down and gives one change(); a maximum of 9 gives
  // none.
  if (value() != before) emit change();
}

// ---- UpDown --------------------------------------------------------------

namespace {
// Keeps the low 16 bits and reads them as signed, so larger numbers wrap instead of stopping at
// the limit: 40000 becomes -25536.
int cut16(int value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF)); }
}  // namespace

UpDown::UpDown(QWidget* parent) : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  for (QToolButton* b : {up_, down_}) {
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(QSize(7, 5));
  }
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  connect(up_, &QToolButton::clicked, this, [this] { step(+1); });
  connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
  resize(18, 21);
}

void UpDown::resizeEvent(QResizeEvent*) {
  const int h = height() / 2;
  up_->setGeometry(0, 0, width(), h);
  down_->setGeometry(0, h, width(), height() - h);
}

void UpDown::setAssociate(QLineEdit* edit) {
  // Lets go of the old edit completely. Were its destroyed connection kept, the old edit's end
  // would clear edit_ while it already points to the new one.
  if (edit_) {
    edit_->removeEventFilter(this);
    disconnect(edit_, &QObject::destroyed, this, nullptr);
  }
  edit_ = edit;
  if (edit_) {
    edit_->installEventFilter(this);
    connect(edit_, &QObject::destroyed, this, [this] { edit_ = nullptr; });
  }
}

// Leaves position_ and the edit as they are; the new bound takes effect with the next setPosition
// or step.
void UpDown::setMinimum(int value) { min_ = cut16(value); }

void UpDown::setMaximum(int value) { max_ = cut16(value); }

void UpDown::setPosition(int value) {
  // The value wraps to 16 bits before it is clamped, so 65541 in a range of 0 to 100 gives 5, not
  // 100. std::clamp needs its lower bound first, so the bounds are sorted in case the minimum
  // exceeds the maximum.
  position_ = std::clamp(cut16(value), std::min(min_, max_), std::max(min_, max_));
  writeEdit();
}

void UpDown::writeEdit() {
  if (edit_) edit_->setText(QString::number(position_));
}

void UpDown::step(int delta) {
  if (!isEnabled()) return;
  // The edit's number is the position (as the common control reads its
  // buddy); text that is no number leaves the last position.
  if (edit_) {
    std::int32_t fromEdit = 0;
    if (strToInt(edit_->text(), fromEdit)) position_ = fromEdit;
  }
  const int lo = std::min(min_, max_);
  const int hi = std::max(min_, max_);
  // Clamps before the step as well as after it: with 250 typed and a range of 0 to 100, one step
  // down starts at 100 and gives 99.
  const int from = std::clamp(position_, lo, hi);
  const int to = std::clamp(from + delta, lo, hi);
  position_ = to;
  writeEdit();
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
  // A key that steps is consumed here and the edit doesn't see it; while the control is disabled,
  // Up and Down go on to the edit.
  if (event->type() == QEvent::KeyPress && watched == edit_ && isEnabled()) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Up) {
      step(+1);
      return true;
    }
    if (key->key() == Qt::Key_Down) {
      step(-1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- RadioGroup ----------------------------------------------------------

RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent), group_(new QButtonGroup(this)) {
  group_->setExclusive(true);
  // Choosing another button toggles two, the old one off and the new one on; passing on only the
  // checked one gives a single click().
  connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) emit click();
  });
}

void RadioGroup::setItems(const QStringList& items) {
  // Items are set again on a language change: the selection stays.
  const int keep = buttons_.empty() ? requested_ : itemIndex();
  // The index to keep is read before this, because deleted buttons leave group_ and the checked id
  // goes with them.
  for (QRadioButton* b : buttons_) delete b;
  buttons_.clear();
  items_ = items;
  for (int i = 0; i < items_.size(); ++i) {
    auto* b = new QRadioButton(items_[i], this);
    b->setObjectName(objectName() + QStringLiteral("Item") + QString::number(i));
    group_->addButton(b, i);
    buttons_.push_back(b);
    b->show();
  }
  arrange();
  if (keep >= 0 && keep < static_cast<int>(buttons_.size())) {
    // With group_ silent, putting the selection back raises no click().
    const QSignalBlocker quiet(group_);
    buttons_[keep]->setChecked(true);
  }
}

int RadioGroup::itemIndex() const { return buttons_.empty() ? requested_ : group_->checkedId(); }

void RadioGroup::setItemIndex(int index) {
  if (buttons_.empty()) {
    requested_ = index;  // applied when the items arrive
    return;
  }
  if (index == itemIndex()) return;
  if (index >= 0 && index < static_cast<int>(buttons_.size())) {
    buttons_[index]->setChecked(true);
  } else if (QAbstractButton* b = group_->checkedButton()) {
    // An exclusive group doesn't let its checked button be unchecked, so exclusiveness is lifted
    // for the moment. An index out of range thus ends as no selection, without a click().
    group_->setExclusive(false);
    b->setChecked(false);
    group_->setExclusive(true);
  }
}

QRadioButton* RadioGroup::button(int index) const {
  return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[index] : nullptr;
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  arrange();
}

void RadioGroup::arrange() {
  // One column: the space under the caption's line is shared evenly, and
  // no item reaches into the box's title.
  if (buttons_.empty()) return;
  const int lineHeight = QFontMetrics(font()).height();
  const int count = static_cast<int>(buttons_.size());
  const int top = std::max(lineHeight + 1, contentsRect().top());
  // For a height of 107, a top of 17 and 4 items, room is 86: each button gets 21 pixels, and half
  // of the 2 left over moves the first one to 18. The last ends at 102.
  const int room = height() - top - 4;
  const int buttonHeight = std::max(1, room / count);
  const int topMargin = top + (room % count) / 2;
  for (int i = 0; i < count; ++i)
    buttons_[i]->setGeometry(8, topMargin + i * buttonHeight, std::max(1, width() - 10), buttonHeight);
}

// ---- Panel ---------------------------------------------------------------

Panel::Panel(QWidget* parent) : QFrame(parent) { setAutoFillBackground(true); }

void Panel::setCaption(const QString& caption) {
  caption_ = caption;
  update();
}

QColor Panel::color() const { return palette().color(QPalette::Window); }

void Panel::setColor(const QColor& color) {
  // Changes a copy, so the other palette colours stay; the Window colour is what the automatic
  // background fill paints.
  QPalette p = palette();
  p.setColor(QPalette::Window, color);
  setPalette(p);
}

void Panel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (caption_.isEmpty()) return;
  QPainter painter(this);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(contentsRect(), Qt::AlignCenter, caption_);
}

// ---- ImageBox ------------------------------------------------------------

ImageBox::ImageBox(QWidget* parent) : QWidget(parent) {}

void ImageBox::setPicture(const QImage& picture) {
  if (picture.isNull()) {
    clearPicture();
    return;
  }
  // Equal line lengths matter too, since the pixels are copied as one block, padding included.
  // bits() detaches first when the storage is shared, so a copy of picture_ held elsewhere keeps
  // its old pixels.
  if (picture_.size() == picture.size() && picture_.format() == picture.format() &&
      picture_.bytesPerLine() == picture.bytesPerLine()) {
    std::memcpy(picture_.bits(), picture.constBits(), static_cast<std::size_t>(picture.sizeInBytes()));
  } else {
    // A deep copy, so that the caller may reuse its buffer afterwards.
    picture_ = picture.copy();
  }
  update();
}

void ImageBox::clearPicture() {
  if (picture_.isNull()) return;
  picture_ = QImage();
  update();
}

void ImageBox::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(rect(), picture_);
}

// ---- KeyPressHook --------------------------------------------------------

KeyPressHook::KeyPressHook(QWidget* target, std::function<void(QChar&)> handler)
    : QObject(target), handler_(std::move(handler)) {
  target->installEventFilter(this);
}

bool KeyPressHook::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Only keys that type a character reach the handler: focus moves and the
  // delete key type none.
  switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
      return false;
    default:
      break;
  }
  const QString text = key->text();
  if (text.isEmpty()) return false;
  // One key event can carry several characters; as soon as the handler sets one to null, the whole
  // event is withheld from the target.
  for (QChar c : text) {
    handler_(c);
    if (c.isNull()) return true;  // swallowed
  }
  return false;
}

// ---- Tabs that fit their bar ------------------------------------------------

namespace {
// The application's style with another space around a tab's caption.
class TabSpacingStyle : public QProxyStyle {
public:
  explicit TabSpacingStyle(int space) : space_(space) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) return space_;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

private:
  int space_;
};
}  // namespace

void fitTabsToBar(QTabWidget* pager) {
  QTabBar* bar = pager->tabBar();
  const int count = bar->count();
  if (count == 0) return;
  // The width of all tabs changes by one pixel per tab with each pixel of
  // space: measured once with the style's own space.
  auto* spacing = dynamic_cast<TabSpacingStyle*>(bar->style());
  // A bar narrowed by an earlier call carries a TabSpacingStyle; its base style gives the space
  // before narrowing, so repeated calls don't add up.
  const int ownSpace = (spacing ? spacing->baseStyle() : bar->style())->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
  // The bar must let go of the old style before that is deleted, and the width below must be
  // measured without its narrowing.
  bar->setStyle(nullptr);
  delete spacing;
  const int needed = bar->sizeHint().width();
  const int room = pager->width();
  if (needed <= room) return;
  // Rounds the cut up: 5 tabs needing 430 pixels in a room of 400, with a space of 24, lose (30 +
  // 4) / 5 = 6 each, which leaves 18. The space stops at 0, so very long captions can still be too
  // wide.
  const int space = std::max(0, ownSpace - (needed - room + count - 1) / count);
  auto* style = new TabSpacingStyle(space);
  style->setParent(bar);  // goes with the bar
  bar->setStyle(style);
}

}  // namespace lumora::ui
