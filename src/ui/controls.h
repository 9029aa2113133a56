// SPDX-License-Identifier: GPL-3.0-or-later
// Small controls the two windows are built from, where a plain Qt widget
// behaves differently from what the handlers expect:
//
//  - AdvTrackBar: a slider that raises change() whenever a requested
//    position differs from the current one, also when the clamped result
//    equals it; lowering its maximum below the position moves the position
//    down, with a change. Its maximum is 10 until someone sets another.
//  - UpDown: arrows bound to an edit; each step writes plain decimal digits
//    into the edit; the range is 16-bit signed.
//  - RadioGroup: a group box with one radio button per item, laid out top to
//    bottom, with an item index and a click() when an item is chosen.
//  - Panel: a framed area with a centred caption (bevels, colour).
//  - ImageBox: shows a picture stretched to its size, or nothing.
//  - KeyPressHook: hands every typed character of a widget to a handler that
//    may swallow it by setting it to 0, as a character-level key filter.
//  - fitTabsToBar: a pager whose tabs all show, without scroll arrows.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QSlider>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QButtonGroup;
class QTabWidget;
class QRadioButton;
class QToolButton;

namespace lumora::ui {

class AdvTrackBar : public QSlider {
  Q_OBJECT
public:
  explicit AdvTrackBar(QWidget* parent = nullptr);

  int position() const { return value(); }
  // Stores `position` clamped to [minimum, maximum] and raises change()
  // when `position` differs from the current position.
  void setPosition(int position);
  // Sets the maximum; a position above it moves down to it with a change().
  void setMax(int maximum);
  int max() const { return maximum(); }

signals:
  // A new position (by the program or the user). Raised synchronously.
  void change();

private:
  void onValueChanged();
  bool internal_ = false;
};

class UpDown : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
  Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
  Q_PROPERTY(int position READ position WRITE setPosition)
public:
  explicit UpDown(QWidget* parent = nullptr);

  // The edit the arrows write into; Up and Down keys in it step too.
  void setAssociate(QLineEdit* edit);
  QLineEdit* associate() const { return edit_; }

  int minimum() const { return min_; }
  int maximum() const { return max_; }
  int position() const { return position_; }
  // The range is 16-bit signed: values are cut to that width.
  void setMinimum(int value);
  void setMaximum(int value);
  // Stores the position (clamped) and writes it into the edit.
  void setPosition(int value);

  // One step up (+1) or down (-1) from the edit's number, within the range.
  void step(int delta);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void writeEdit();
  QToolButton* up_;
  QToolButton* down_;
  QLineEdit* edit_ = nullptr;  // cleared when the edit goes
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
};

class RadioGroup : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QStringList items READ items WRITE setItems)
  Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex)
public:
  explicit RadioGroup(QWidget* parent = nullptr);

  QStringList items() const { return items_; }
  void setItems(const QStringList& items);
  // -1 when no item is selected.
  int itemIndex() const;
  void setItemIndex(int index);
  QRadioButton* button(int index) const;

signals:
  // An item became the selected one.
  void click();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void arrange();
  QStringList items_;
  std::vector<QRadioButton*> buttons_;
  QButtonGroup* group_;
  int requested_ = -1;
};

class Panel : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString caption READ caption WRITE setCaption)
  Q_PROPERTY(QColor color READ color WRITE setColor)
public:
  explicit Panel(QWidget* parent = nullptr);
  QString caption() const { return caption_; }
  void setCaption(const QString& caption);
  QColor color() const;
  void setColor(const QColor& color);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString caption_;
};

class ImageBox : public QWidget {
  Q_OBJECT
public:
  explicit ImageBox(QWidget* parent = nullptr);
  // Keeps a copy of `picture` (reusing the storage when the size and
  // format stay the same).
  void setPicture(const QImage& picture);
  void clearPicture();
  const QImage& picture() const { return picture_; }
  bool hasPicture() const { return !picture_.isNull(); }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QImage picture_;
};

class KeyPressHook : public QObject {
  Q_OBJECT
public:
  // Installs itself on `target` (and is deleted with it).
  KeyPressHook(QWidget* target, std::function<void(QChar& key)> handler);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::function<void(QChar&)> handler_;
};

// Narrows the space around the captions of `pager`'s tabs (never widens
// it) until every tab fits into the pager's width, so that no tab hides
// behind the scroll arrows. Call again when tabs are added.
void fitTabsToBar(QTabWidget* pager);

}  // namespace lumora::ui
