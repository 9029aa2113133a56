// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hotkeys/portal_shortcut.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace lumora::platform {

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& shortcut) {
  arg.beginStructure();
  arg << shortcut.id << shortcut.properties;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& shortcut) {
  arg.beginStructure();
  arg >> shortcut.id >> shortcut.properties;
  arg.endStructure();
  return arg;
}

void registerPortalShortcutTypes() {
  // A slot named by its signature finds its argument types by name, and
  // QtDBus registers the name of this one only once a value was made.
  qRegisterMetaType<QDBusObjectPath>();
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<PortalShortcuts>();
}

PortalShortcuts portalShortcutsIn(const QVariant& value) {
  PortalShortcuts out;
  if (value.metaType() == QMetaType::fromType<PortalShortcuts>()) return value.value<PortalShortcuts>();
  if (value.metaType() != QMetaType::fromType<QDBusArgument>()) return out;
  const QDBusArgument arg = value.value<QDBusArgument>();
  if (arg.currentSignature() != QLatin1String("a(sa{sv})")) return out;
  arg >> out;
  return out;
}

}  // namespace lumora::platform
