// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstring>

namespace lumora::ui {

namespace {

// Consulted after Qt's catalogue: answers only what that leaves English.
class FallbackTranslator final : public QTranslator {
public:
  using QTranslator::QTranslator;
  // Context and source text decide alone; the disambiguation and the plural number are ignored. A
  // null string makes Qt go on to the next translator and at last to the source text.
  QString translate(const char* context, const char* sourceText, const char*, int) const override {
    return fileDialogFallback(context, sourceText);
  }
  // A QTranslator without a loaded file counts as empty; this one answers from a table in the code
  // and has to say otherwise.
  bool isEmpty() const override { return false; }
};

}  // namespace

QString fileDialogFallback(const char* context, const char* sourceText) {
  // strcmp needs two real strings.
  if (context == nullptr || sourceText == nullptr) return {};
  struct Entry {
    const char* context;
    const char* source;
    const char* russian;
  };
  // The file dialog's type column (a newer context than some catalogues).
  static constexpr Entry kEntries[] = {
      {"QAbstractFileIconProvider", "Folder", "Папка"},
      {"QAbstractFileIconProvider", "File Folder", "Папка"},
      {"QAbstractFileIconProvider", "Drive", "Диск"},
      {"QAbstractFileIconProvider", "Shortcut", "Ярлык"},
      {"QAbstractFileIconProvider", "Alias", "Псевдоним"},
      {"QAbstractFileIconProvider", "Unknown", "Неизвестно"},
  };
  // Both strings must match exactly, letter case included.
  for (const Entry& e : kEntries)
    if (std::strcmp(e.context, context) == 0 && std::strcmp(e.source, sourceText) == 0)
      return QString::fromUtf8(e.russian);
  return {};
}

bool installQtRussian(QCoreApplication& app) {
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  // Set before the catalogue is loaded, so locale and fallback texts stay Russian even when false
  // is returned.
  QLocale::setDefault(russian);
  // Installed first, consulted last.
  app.installTranslator(new FallbackTranslator(&app));
  auto* qt = new QTranslator(&app);
  if (!qt->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Not installed yet, so it can go now instead of lasting as long as its parent.
    delete qt;
    return false;
  }
  app.installTranslator(qt);
  return true;
}

}  // namespace lumora::ui
