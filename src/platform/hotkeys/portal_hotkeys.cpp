// SPDX-License-Identifier: GPL-3.0-or-later
// Hot keys on a Wayland desktop, where no program may grab keys: the
// desktop's global shortcuts portal binds them for us and tells when one
// was pressed. A session of the portal holds the shortcuts bound in it, and
// a session takes one binding only: a new set of keys is a new session,
// and closing the session gives the keys back to everyone else.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <map>
#include <set>

#include "platform/hotkeys/hotkeys.h"
#include "platform/hotkeys/portal_shortcut.h"

namespace lumora::platform {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

constexpr unsigned kModNoRepeat = 0x4000;
constexpr int kCallMs = 10000;
// Binding may show the desktop's dialog where the user confirms or changes
// the keys.
constexpr int kBindMs = 120000;

enum class PortalAnswer : uint { Success = 0, Cancelled = 1, Other = 2 };

// The keys the portal is asked for: the ids stay the same from one run to
// the next, since the desktop keeps the user's choice of keys under them.
struct KnownShortcut {
  unsigned modifiers;
  unsigned virtualKey;
  const char* id;
  const char* trigger;  // in the freedesktop shortcuts syntax
  const char* description;
};
const KnownShortcut kKnownShortcuts[] = {
    {MOD_SHIFT, VK_ESCAPE, "keep", "SHIFT+Escape", "Закончить запись и сохранить её"},
    {0, VK_ESCAPE, "discard", "Escape", "Закончить запись без сохранения"},
};

const KnownShortcut* knownShortcut(unsigned modifiers, unsigned virtualKey) {
  for (const KnownShortcut& k : kKnownShortcuts)
    if (k.modifiers == (modifiers & ~kModNoRepeat) && k.virtualKey == virtualKey) return &k;
  return nullptr;
}

QString newToken() { return QStringLiteral("lumora%1").arg(QRandomGenerator::global()->generate()); }

}  // namespace

// Receives the portal's signals on the main thread.
class PortalShortcutSignals : public QObject {
  Q_OBJECT
public:
  std::function<void(uint, const QVariantMap&)> onResponse;
  std::function<void(const QString& session, const QString& shortcut)> onActivated;
  std::function<void()> onClosed;

public Q_SLOTS:
  void response(uint code, const QVariantMap& results) {
    if (onResponse) onResponse(code, results);
  }
  void activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong, const QVariantMap&) {
    if (onActivated) onActivated(session.path(), shortcut);
  }
  void closed() {
    if (onClosed) onClosed();
  }
};

namespace {

class PortalHotKeys final : public IHotKeys {
public:
  explicit PortalHotKeys(QDBusConnection bus) : bus_(std::move(bus)) {
    signals_.onActivated = [this](const QString& session, const QString& shortcut) { activated(session, shortcut); };
    signals_.onClosed = [this] {
      // The desktop ended the session: nothing is bound any more.
      watchClosed(false);
      session_.clear();
      granted_.clear();
    };
    bus_.connect(QString(), kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), &signals_,
                 SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    bindTimer_.setSingleShot(true);
    QObject::connect(&bindTimer_, &QTimer::timeout, &signals_, [this] { bind(); });
  }

  ~PortalHotKeys() override {
    *alive_ = false;
    bus_.disconnect(QString(), kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), &signals_,
                    SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    closeSession();
  }

  std::int32_t addAtom(const std::string& name) override {
    const auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    const auto id = static_cast<std::int32_t>(atoms_.size() + 1);
    atoms_.emplace(name, id);
    return id;
  }

  // The keys asked for one after the other go to the desktop together, from
  // the event loop or when held() asks: one binding, one dialog at most.
  bool registerHotKey(std::int32_t id, unsigned modifiers, unsigned virtualKey) override {
    const KnownShortcut* known = knownShortcut(modifiers, virtualKey);
    if (known == nullptr) return false;
    for (const Reg& r : regs_)
      if (r.shortcut == known) return false;  // already ours
    regs_.push_back(Reg{id, known});
    changed();
    return true;
  }

  void unregisterHotKey(std::int32_t id) override {
    const auto gone = std::remove_if(regs_.begin(), regs_.end(), [id](const Reg& r) { return r.id == id; });
    if (gone == regs_.end()) return;
    regs_.erase(gone, regs_.end());
    changed();
  }

  bool held(std::int32_t id) const override {
    // What the desktop granted: keys still waiting for the event loop are
    // asked for now.
    const_cast<PortalHotKeys*>(this)->bind();
    for (const Reg& r : regs_)
      if (r.id == id) return granted_.count(QString::fromLatin1(r.shortcut->id)) > 0;
    return false;
  }

  void setHandler(std::function<void(std::int32_t id)> handler) override { handler_ = std::move(handler); }

private:
  struct Reg {
    std::int32_t id;
    const KnownShortcut* shortcut;
  };

  void changed() {
    dirty_ = true;
    bindTimer_.start(0);
  }

  // Gives the desktop the keys wanted now, in a session of their own.
  void bind() {
    if (binding_ || !dirty_) return;
    binding_ = true;
    dirty_ = false;
    const std::shared_ptr<bool> alive = alive_;
    closeSession();
    if (!regs_.empty()) openSession(alive);
    if (!*alive) return;
    binding_ = false;
    // Keys asked for or given back while the desktop answered.
    if (dirty_) bindTimer_.start(0);
  }

  void openSession(const std::shared_ptr<bool>& alive) {
    uint code = 0;
    QVariantMap results;
    if (!request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), newToken()}}, kCallMs,
                 code, results) ||
        !*alive || code != static_cast<uint>(PortalAnswer::Success))
      return;
    const QString session = results.value(QStringLiteral("session_handle")).toString();
    if (session.isEmpty()) return;
    session_ = session;
    watchClosed(true);

    PortalShortcuts wanted;
    for (const Reg& r : regs_) {
      wanted.append(PortalShortcut{QString::fromLatin1(r.shortcut->id),
                                   {{QStringLiteral("description"), QString::fromUtf8(r.shortcut->description)},
                                    {QStringLiteral("preferred_trigger"), QString::fromLatin1(r.shortcut->trigger)}}});
    }
    const QList<QVariant> args{QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(wanted), QString()};
    if (!request(QStringLiteral("BindShortcuts"), args, {}, kBindMs, code, results) || !*alive) return;
    // The session may have ended while the desktop asked the user.
    if (session_ != session || code != static_cast<uint>(PortalAnswer::Success)) return;
    for (const PortalShortcut& s : portalShortcutsIn(results.value(QStringLiteral("shortcuts"))))
      granted_.insert(s.id);
  }

  void closeSession() {
    granted_.clear();
    if (session_.isEmpty()) return;
    watchClosed(false);
    bus_.call(QDBusMessage::createMethodCall(kPortal, session_, kSessionInterface, QStringLiteral("Close")),
              QDBus::NoBlock);
    session_.clear();
  }

  void watchClosed(bool on) {
    const QString name = QStringLiteral("Closed");
    if (on) {
      bus_.connect(QString(), session_, kSessionInterface, name, &signals_, SLOT(closed()));
    } else {
      bus_.disconnect(QString(), session_, kSessionInterface, name, &signals_, SLOT(closed()));
    }
  }

  // Calls a method of the portal that answers through a Request object and
  // waits for its Response. `options` is the call's last argument.
  bool request(const QString& method, QList<QVariant> args, QVariantMap options, int timeoutMs, uint& code,
               QVariantMap& results) {
    // Only what lives on this frame is touched once the wait began: the
    // event loop may run anything meanwhile.
    QDBusConnection bus = bus_;
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    PortalShortcutSignals reply;
    QEventLoop wait;
    bool answered = false;
    reply.onResponse = [&](uint c, const QVariantMap& r) {
      answered = true;
      code = c;
      results = r;
      wait.quit();
    };
    // Listened to before the call: the answer may come before the call returns.
    bus.connect(QString(), path, kRequestInterface, QStringLiteral("Response"), &reply,
                SLOT(response(uint, QVariantMap)));
    QDBusMessage m = QDBusMessage::createMethodCall(kPortal, kPortalPath, kShortcutsInterface, method);
    args.append(options);
    m.setArguments(args);
    const QDBusMessage sent = bus.call(m, QDBus::Block, kCallMs);
    if (sent.type() == QDBusMessage::ReplyMessage && !answered) {
      QTimer::singleShot(timeoutMs, &wait, &QEventLoop::quit);
      wait.exec();
    }
    bus.disconnect(QString(), path, kRequestInterface, QStringLiteral("Response"), &reply,
                   SLOT(response(uint, QVariantMap)));
    return answered;
  }

  void activated(const QString& session, const QString& shortcut) {
    if (session.isEmpty() || session != session_ || granted_.count(shortcut) == 0 || !handler_) return;
    for (const Reg& r : regs_) {
      if (QString::fromLatin1(r.shortcut->id) != shortcut) continue;
      auto h = handler_;  // the handler may replace itself, unregister or destroy us
      h(r.id);
      return;
    }
  }

  QDBusConnection bus_;
  // All of the state is the main thread's: the portal's signals and the
  // engine's calls arrive there.
  PortalShortcutSignals signals_;
  QTimer bindTimer_;
  std::map<std::string, std::int32_t> atoms_;
  std::vector<Reg> regs_;         // the keys the engine wants
  QString session_;               // the portal's session holding them; empty when none
  std::set<QString> granted_;     // the shortcut ids the desktop bound in it
  bool dirty_ = false;            // regs_ changed since the last binding
  bool binding_ = false;          // waiting for the desktop's answer
  std::function<void(std::int32_t)> handler_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<IHotKeys> openPortalHotKeys(std::string* error) {
  auto fail = [error](const std::string& why) -> std::unique_ptr<IHotKeys> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  if (QCoreApplication::instance() == nullptr) return fail("hot keys need a running Qt application");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail("there is no session bus (D-Bus) to reach the desktop portal");
  QDBusMessage m = QDBusMessage::createMethodCall(kPortal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"));
  m << kShortcutsInterface << QStringLiteral("version");
  const QDBusMessage reply = bus.call(m, QDBus::Block, kCallMs);
  if (reply.type() != QDBusMessage::ReplyMessage)
    return fail("the desktop portal offers no global shortcuts (org.freedesktop.portal.GlobalShortcuts)");
  registerPortalShortcutTypes();
  return std::make_unique<PortalHotKeys>(bus);
}

}  // namespace lumora::platform

#include "portal_hotkeys.moc"
