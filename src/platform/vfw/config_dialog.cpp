// SPDX-License-Identifier: GPL-3.0-or-later
// The compressors' own small settings dialogs, in Qt.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QThread>
#include <QVBoxLayout>

#include "platform/vfw/config_dialog.h"
#include "platform/vfw/drivers.h"

namespace lumora::vfw {

namespace {

// Shows the compressors' settings as modal Qt dialogs, reached through two function pointers that
// installQtConfigDialogs registers with the driver layer. Both first check for a QApplication and
// for its thread, as widgets work only there, and otherwise return ICERR_UNSUPPORTED without
// showing anything.
bool guiAvailable() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

// The cast is unchecked: the pointer must really be a QWidget*, not a native window handle. Null
// gives a dialog without a parent.
QWidget* parentWidget(void* parent) { return static_cast<QWidget*>(parent); }

LRESULT showNoSettings(void* parent, const std::u16string& compressor) {
  if (!guiAvailable()) return ICERR_UNSUPPORTED;
  const QString name = QString::fromStdU16String(compressor);
  QMessageBox box(QMessageBox::Information, name, QStringLiteral("У компрессора %1 нет настроек.").arg(name),
                  QMessageBox::Ok, parentWidget(parent));
  box.setObjectName(QStringLiteral("CompressorNoSettings"));
  box.exec();
  return ICERR_OK;
}

LRESULT showChoiceDialog(void* parent, const std::u16string& title, const std::u16string& label,
                         const std::vector<std::u16string>& items, int& current) {
  if (!guiAvailable()) return ICERR_UNSUPPORTED;
  QDialog dialog(parentWidget(parent));
  dialog.setObjectName(QStringLiteral("CompressorSettings"));
  dialog.setWindowTitle(QString::fromStdU16String(title));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QString::fromStdU16String(label), &dialog));
  auto* combo = new QComboBox(&dialog);
  combo->setObjectName(QStringLiteral("CompressorSetting"));
  for (const auto& item : items) combo->addItem(QString::fromStdU16String(item));
  // An index outside the list is ignored, which leaves the combo box on its first item.
  if (current >= 0 && current < combo->count()) combo->setCurrentIndex(current);
  layout->addWidget(combo);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // Cancel leaves `current` as it was and still returns ICERR_OK, so a caller sees a change only
  // by comparing the value.
  if (dialog.exec() == QDialog::Accepted) current = combo->currentIndex();
  return ICERR_OK;
}

}  // namespace

// Until this has run, the driver layer has no pointers to these two dialogs from here.
void installQtConfigDialogs() {
  detail::ConfigDialogs d;
  d.noSettings = &showNoSettings;
  d.choice = &showChoiceDialog;
  detail::setConfigDialogs(d);
}

}  // namespace lumora::vfw
