// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dialogs/user_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <cstdio>

#include "platform/main_thread/main_thread_calls.h"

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
  // A box closed without an answer (the program ends) answers No.
  bool yes = false;
  runOnMainThread([&] {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), displayText(text),
                    QMessageBox::Yes | QMessageBox::No, owner_.data());
    yes = box.exec() == QMessageBox::Yes;
  });
  return yes;
}

void QtQuestions::inform(const std::string& text, const std::string& caption) {
  const bool shown = runOnMainThread([&] {
    QMessageBox box(QMessageBox::Information, QString::fromStdString(caption), displayText(text), QMessageBox::Ok,
                    owner_.data());
    box.exec();
  });
  // The program ends: the terminal that started it, if any, still hears it.
  if (!shown) std::fprintf(stderr, "%s\n", text.c_str());
}

bool closeDialogs() {
  bool closed = false;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) {
      dialog->reject();
      closed = true;
    }
  }
  return closed;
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
