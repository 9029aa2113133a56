// SPDX-License-Identifier: GPL-3.0-or-later
// Receives the portal's signals: a request's Response, a session's Closed,
// and the bus's word that a name lost its owner.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace lumora::platform::wayland {

class PortalReply : public QObject {
  Q_OBJECT
public:
  std::function<void(uint, const QVariantMap&)> onResponse;
  std::function<void()> onClosed;
  // A name on the bus has no owner any more (its process ended).
  std::function<void(const QString&)> onNameLost;

public Q_SLOTS:
  void response(uint code, const QVariantMap& results) {
    if (onResponse) onResponse(code, results);
  }
  void closed() {
    if (onClosed) onClosed();
  }
  void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    if (onNameLost && !oldOwner.isEmpty() && newOwner.isEmpty()) onNameLost(name);
  }
};

}  // namespace lumora::platform::wayland
