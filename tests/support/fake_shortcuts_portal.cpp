// SPDX-License-Identifier: GPL-3.0-or-later
// A global shortcuts backend for the tests' desktop, behind the real
// xdg-desktop-portal: it binds whatever it is asked for (or only the ids
// given with --grant), writes each call to a log the tests read, and
// presses a bound shortcut when told to:
//   dbus-send --dest=org.freedesktop.impl.portal.desktop.lumoratest
//     /org/freedesktop/portal/desktop org.lumora.test.Shortcuts.Activate string:ID
// usage: fake_shortcuts_portal LOG [--grant ID,ID...]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "platform/hotkeys/portal_shortcut.h"

using lumora::platform::PortalShortcut;
using lumora::platform::PortalShortcuts;

namespace {

// Answers global shortcuts calls on the session bus by matching raw D-Bus messages. main sets up
// the types, the object and the service name, then runs the event loop, which delivers calls to
// Backend::handleMessage. BindShortcuts stores the granted shortcuts in bound_ under the session's
// path; ListShortcuts and Activate read them there, and Close removes them.
const QString kName = QStringLiteral("org.freedesktop.impl.portal.desktop.lumoratest");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString kSession = QStringLiteral("org.freedesktop.impl.portal.Session");
const QString kControl = QStringLiteral("org.lumora.test.Shortcuts");

class Backend final : public QDBusVirtualObject {
public:
  // An absent grant list lets every shortcut through, while a list that is present but empty
  // refuses them all. The log is opened for appending, so lines from an earlier run stay.
  Backend(const QString& log, std::optional<QStringList> grant) : log_(log), grant_(std::move(grant)) {
    log_.open(QIODevice::Append | QIODevice::Text);
  }

  QString introspect(const QString&) const override { return {}; }

  // Each branch checks interface and member, and most also the argument count, then sends its own
  // reply and returns true. Returning false makes Qt answer the caller with an error.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    const QList<QVariant> a = m.arguments();
    const QString member = m.member();
    if (m.interface() == kShortcuts && member == QLatin1String("CreateSession") && a.size() == 4) {
      const QString session = a[1].value<QDBusObjectPath>().path();
      write(QStringLiteral("session %1").arg(session));
      // The leading 0 is the portal's response code for success. It has to be unsigned to match
      // the type the interface declares.
      bus.send(m.createReply({0u, QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(PortalShortcuts{})}}}));
      return true;
    }
    if (m.interface() == kShortcuts && member == QLatin1String("BindShortcuts") && a.size() == 5) {
      const QString session = a[1].value<QDBusObjectPath>().path();
      PortalShortcuts granted;
      for (const PortalShortcut& s : lumora::platform::portalShortcutsIn(a[2])) {
        const QString trigger = s.properties.value(QStringLiteral("preferred_trigger")).toString();
        // Logged before the grant check, so refused shortcuts show up too. With --grant a,b a
        // request for a, b and c logs three bind lines but binds only a and b.
        write(QStringLiteral("bind %1 %2 %3 %4")
                  .arg(session, s.id, trigger, s.properties.value(QStringLiteral("description")).toString()));
        if (grant_ && !grant_->contains(s.id)) continue;
        granted.append(PortalShortcut{s.id,
                                      {{QStringLiteral("description"), s.properties.value(QStringLiteral("description"))},
                                       {QStringLiteral("trigger_description"), trigger}}});
      }
      // A second bind for the same session replaces its earlier list rather than adding to it.
      bound_[session] = granted;
      bus.send(m.createReply({0u, QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(granted)}}}));
      return true;
    }
    if (m.interface() == kShortcuts && member == QLatin1String("ListShortcuts") && a.size() == 2) {
      // value() gives an empty list for an unknown session and does not add an entry for it.
      const PortalShortcuts bound = bound_.value(a[1].value<QDBusObjectPath>().path());
      bus.send(m.createReply({0u, QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}}}));
      return true;
    }
    if (m.interface() == kSession && member == QLatin1String("Close")) {
      // The session to close is the object path the call was sent to, not an argument.
      write(QStringLiteral("close %1").arg(m.path()));
      bound_.remove(m.path());
      bus.send(m.createReply());
      return true;
    }
    if (m.interface() == kControl && member == QLatin1String("Activate") && a.size() == 1) {
      // Pressed in every open session that has the shortcut bound.
      const QString id = a[0].toString();
      int sessions = 0;
      for (auto it = bound_.cbegin(); it != bound_.cend(); ++it) {
        for (const PortalShortcut& s : it.value()) {
          if (s.id != id) continue;
          // The signal comes from the portal's object path and names the session in its first
          // argument, so a shortcut bound in two sessions sends two signals and logs a count of 2.
          QDBusMessage signal = QDBusMessage::createSignal(kPath, kShortcuts, QStringLiteral("Activated"));
          signal << QVariant::fromValue(QDBusObjectPath(it.key())) << id
                 << static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
          bus.send(signal);
          ++sessions;
        }
      }
      write(QStringLiteral("activate %1 in %2").arg(id).arg(sessions));
      // Sent after the signals, so a caller that receives the plain reply knows they have already
      // gone out.
      bus.send(sessions > 0 ? m.createReply()
                            : m.createErrorReply(QStringLiteral("org.lumora.test.NotBound"), id + " is not bound"));
      return true;
    }
    if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("GetAll")) {
      bus.send(m.createReply(QVariantMap{{QStringLiteral("version"), 1u}}));
      return true;
    }
    if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
      // Get returns a single variant, hence the QDBusVariant wrapper; GetAll above returns a map
      // whose values are variants already.
      bus.send(m.createReply(QVariant::fromValue(QDBusVariant(1u))));
      return true;
    }
    return false;
  }

private:
  void write(const QString& line) {
    log_.write((line + QLatin1Char('\n')).toUtf8());
    // Flushed line by line so that a test can read the log while this process is still running.
    log_.flush();
  }

  QFile log_;
  std::optional<QStringList> grant_;
  QMap<QString, PortalShortcuts> bound_;  // the open sessions' bound shortcuts
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 2 && !(args.size() == 4 && args[2] == QLatin1String("--grant"))) {
    std::fprintf(stderr, "usage: fake_shortcuts_portal LOG [--grant ID,ID...]\n");
    return 2;
  }
  std::optional<QStringList> grant;
  if (args.size() == 4) grant = args[3].split(QLatin1Char(','), Qt::SkipEmptyParts);
  // Done before any message is served, because Qt can only marshal custom types that it knows.
  lumora::platform::registerPortalShortcutTypes();
  QDBusConnection bus = QDBusConnection::sessionBus();
  Backend backend(args[1], grant);
  // SubPath also routes calls for objects below kPath here, which the Close calls on session paths
  // need.
  if (!bus.registerVirtualObject(kPath, &backend, QDBusConnection::SubPath)) {
    std::fprintf(stderr, "fake_shortcuts_portal: cannot serve %s\n", qPrintable(kPath));
    return 1;
  }
  // The name is claimed last, so a client that sees it appear finds the object already in place.
  if (!bus.registerService(kName)) {
    std::fprintf(stderr, "fake_shortcuts_portal: the name %s is taken\n", qPrintable(kName));
    return 1;
  }
  return app.exec();
}
