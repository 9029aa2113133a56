// SPDX-License-Identifier: GPL-3.0-or-later
// A shortcut as the desktop's global shortcuts portal passes it on D-Bus:
// its id and a dictionary of properties, signature (sa{sv}).
#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace lumora::platform {

struct PortalShortcut {
  QString id;
  QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& shortcut);

// Makes PortalShortcuts and the portal's signal arguments known to QtDBus;
// call before the first message or signal connection.
void registerPortalShortcutTypes();

// The shortcuts in a variant that holds an a(sa{sv}); empty for anything
// else.
PortalShortcuts portalShortcutsIn(const QVariant& value);

}  // namespace lumora::platform

Q_DECLARE_METATYPE(lumora::platform::PortalShortcut)
Q_DECLARE_METATYPE(lumora::platform::PortalShortcuts)
