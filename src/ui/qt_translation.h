// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts (the save dialog, the edit menu, the message boxes'
// buttons, the compressors' settings dialogs) in Russian, like the rest of
// the interface, whatever the session's language.
#pragma once

#include <QString>

class QCoreApplication;

namespace lumora::ui {

// Loads Qt's Russian translations from Qt's translations folder (Debian:
// qt6-translations-l10n) and the few texts of the file dialog that they
// lack, and makes Russian the default locale of Qt's widgets (dates and
// file types in the file dialog). False when Qt's translations are not
// installed; the texts then stay English. Call once, after the application
// object exists; what it installs lives as long as the application.
bool installQtRussian(QCoreApplication& app);

// The Russian for a text of Qt's file dialog that Qt's own translations
// may lack; empty when there is none.
QString fileDialogFallback(const char* context, const char* sourceText);

}  // namespace lumora::ui
