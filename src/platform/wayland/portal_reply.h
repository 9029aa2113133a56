// SPDX-License-Identifier: GPL-3.0-or-later
// Receives the portal's signals: a request's Response, a session's Closed.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <functional>

namespace lumora::platform::wayland {

class PortalReply : public QObject {
  Q_OBJECT
public:
  std::function<void(uint, const QVariantMap&)> onResponse;
  std::function<void()> onClosed;

public Q_SLOTS:
  void response(uint code, const QVariantMap& results) {
    if (onResponse) onResponse(code, results);
  }
  void closed() {
    if (onClosed) onClosed();
  }
};

}  // namespace lumora::platform::wayland
