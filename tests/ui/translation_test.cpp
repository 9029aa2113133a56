// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts in Russian: the save dialog, the edit menu, the buttons of
// message boxes and dialogs, and what Qt's catalogue leaves out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "ui/qt_translation.h"

namespace lumora::ui {
namespace {

TEST(QtTranslation, FallbackCoversOnlyTheFileDialogsMissingTexts) {
  const struct {
    const char* context;
    const char* source;
    const char* russian;
  } cases[] = {
      {"QAbstractFileIconProvider", "Folder", "Папка"},
      {"QAbstractFileIconProvider", "Drive", "Диск"},
      {"QAbstractFileIconProvider", "Unknown", "Неизвестно"},
      {"QAbstractFileIconProvider", "Nothing of ours", ""},
      {"QFileDialog", "Folder", ""},  // another context: Qt's catalogue answers
      {nullptr, "Folder", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fileDialogFallback(c.context, c.source).toStdString(), c.russian) << c.source;
}

TEST(QtTranslation, QtsDialogsAndMenusSpeakRussian) {
  QCoreApplication* app = QCoreApplication::instance();
  ASSERT_NE(app, nullptr);
  const QLocale before;
  const bool installed = installQtRussian(*app);
  EXPECT_EQ(QLocale().language(), QLocale::Russian);
  EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder").toStdString(), "Папка");
  if (installed) {
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As").toStdString(), "Сохранить как");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:").toStdString(), "&Имя файла:");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Отмена");
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy").toStdString(), "&Копировать");
  } else {
    ADD_FAILURE() << "Qt's Russian translations are not installed in "
                  << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()
                  << " (Debian: qt6-translations-l10n)";
  }
  // Our own forms' texts are not Qt's to change.
  EXPECT_EQ(QCoreApplication::translate("TfrmOption", "Cancel").toStdString(), "Cancel");

  // The other tests of this program run without them.
  for (QTranslator* t : app->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly)) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  QLocale::setDefault(before);
}

}  // namespace
}  // namespace lumora::ui
