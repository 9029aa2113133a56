#include "platform/dialogs/user_dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace lumora::platform {

namespace {

// Windows line breaks in the engine's texts become plain ones on screen.
QString displayText(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

// The application's own windows, not its overlays.
template <typename F>
void forEachAppWindow(F f) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Window && type != Qt::Dialog) continue;
    if (w->windowFlags() & Qt::WindowTransparentForInput) continue;
    f(w);
  }
}

}  // namespace

bool QtQuestions::askYesNo(const std::string& text, const std::string& caption) {
  bool yes = false;
  runOnMainThread([&] {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), displayText(text),
                    QMessageBox::Yes | QMessageBox::No, owner_.data());
    yes = box.exec() == QMessageBox::Yes;
  });
  return yes;
}

void QtQuestions::inform(const std::string& text, const std::string& caption) {
  runOnMainThread([&] {
    QMessageBox box(QMessageBox::Information, QString::fromStdString(caption), displayText(text), QMessageBox::Ok,
                    owner_.data());
    box.exec();
  });
}

void QtApplication::minimize() {
  postToMainThread([] {
    forEachAppWindow([](QWidget* w) {
      if (w->isVisible() && !w->isMinimized()) w->showMinimized();
    });
  });
}

void QtApplication::restore() {
  postToMainThread([] {
    forEachAppWindow([](QWidget* w) {
      if (w->isMinimized()) w->showNormal();
    });
  });
}

}  // namespace lumora::platform
