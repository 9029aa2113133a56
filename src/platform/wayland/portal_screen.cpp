// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/portal_screen.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/wayland/cast_parts.h"
#include "platform/wayland/layer_picture.h"
#include "platform/wayland/pipewire_cast.h"
#include "platform/wayland/portal_reply.h"

namespace lumora::platform::wayland {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

// The source types of SelectSources.
constexpr uint kMonitor = 1;
// persist_mode: kept until the user revokes it.
constexpr uint kPersistUntilRevoked = 2;

enum class PortalAnswer : uint { Success = 0, Cancelled = 1, Other = 2 };

QString newToken() { return QStringLiteral("lumora%1").arg(QRandomGenerator::global()->generate()); }

// One conversation with the portal on the session bus.
class Portal {
public:
  explicit Portal(QDBusConnection bus) : bus_(std::move(bus)) {}

  // A property of the ScreenCast interface; invalid with `error` set when
  // it cannot be read.
  QVariant property(const QString& name, QDBusError& error) {
    QDBusMessage m = QDBusMessage::createMethodCall(kPortal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m << kScreenCast << name;
    const QDBusMessage reply = bus_.call(m, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      error = QDBusError(reply);
      return {};
    }
    return reply.arguments().first().value<QDBusVariant>().variant();
  }

  // Calls a ScreenCast method that answers through a Request object and
  // waits for its Response. `options` is the call's last argument. When the
  // portal, or a backend of it, ends before the answer came, no answer will
  // come: the wait ends at once and ended() names what went.
  bool request(const QString& method, QList<QVariant> args, QVariantMap options, int timeoutMs, uint& code,
               QVariantMap& results, std::string& error) {
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    PortalReply reply;
    QEventLoop wait;
    bool answered = false;
    reply.onResponse = [&](uint c, const QVariantMap& r) {
      if (!ended_.isEmpty()) return;
      answered = true;
      code = c;
      results = r;
      wait.quit();
    };
    // The frontend may go with the request, or a backend with its chooser
    // open (the frontend then answers for it, but only with a failure).
    reply.onNameLost = [&](const QString& name) {
      if (answered || !ended_.isEmpty() || !isPortalName(name)) return;
      ended_ = name;
      wait.quit();
    };
    // Listened to before the call: the answer may come before the call returns.
    listen(path, reply, true);
    QDBusMessage m = QDBusMessage::createMethodCall(kPortal, kPortalPath, kScreenCast, method);
    args.append(options);
    m.setArguments(args);
    const QDBusMessage sent = bus_.call(m, QDBus::Block, 10000);
    if (sent.type() == QDBusMessage::ReplyMessage && !answered && ended_.isEmpty()) {
      QTimer::singleShot(timeoutMs, &wait, &QEventLoop::quit);
      wait.exec();
    }
    listen(path, reply, false);
    if (!ended_.isEmpty()) {
      error = "the desktop's screen cast portal (" + ended_.toStdString() + ") ended before it answered " +
              method.toStdString();
      return false;
    }
    if (sent.type() != QDBusMessage::ReplyMessage) {
      error = "the desktop's screen cast portal refused " + method.toStdString() + " (" +
              sent.errorMessage().toStdString() + ")";
      return false;
    }
    if (!answered) {
      error = "the desktop's screen cast portal did not answer " + method.toStdString();
      return false;
    }
    return true;
  }

  // The bus name of the portal's part that ended while a request waited;
  // empty while all of it runs.
  const QString& ended() const { return ended_; }

  bool openPipeWireRemote(const QString& session, int& fd, std::string& error) {
    QDBusMessage m = QDBusMessage::createMethodCall(kPortal, kPortalPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    m << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap();
    const QDBusMessage reply = bus_.call(m, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      error = "the desktop gave no PipeWire connection for the screen cast (" + reply.errorMessage().toStdString() + ")";
      return false;
    }
    const auto remote = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    fd = remote.isValid() ? fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0) {
      error = "the desktop gave no PipeWire connection for the screen cast";
      return false;
    }
    return true;
  }

  void closeSession(const QString& session) {
    if (session.isEmpty()) return;
    QDBusMessage m = QDBusMessage::createMethodCall(kPortal, session, QStringLiteral("org.freedesktop.portal.Session"),
                                                    QStringLiteral("Close"));
    // A portal that ended took its sessions with it: a new one is not
    // started only to be told of one it never had.
    m.setAutoStartService(false);
    bus_.call(m, QDBus::NoBlock);
  }

  QDBusConnection& bus() { return bus_; }

private:
  // Whether the name is the portal's or one of its backends', which answer
  // a request between them.
  static bool isPortalName(const QString& name) {
    return name == kPortal || name.startsWith(QStringLiteral("org.freedesktop.impl.portal."));
  }

  // The request's Response and the bus's NameOwnerChanged, to `reply`.
  void listen(const QString& path, PortalReply& reply, bool on) {
    const QString request = QStringLiteral("org.freedesktop.portal.Request"), response = QStringLiteral("Response");
    const QString dbus = QStringLiteral("org.freedesktop.DBus"), dbusPath = QStringLiteral("/org/freedesktop/DBus");
    const QString owner = QStringLiteral("NameOwnerChanged");
    if (on) {
      bus_.connect(QString(), path, request, response, &reply, SLOT(response(uint, QVariantMap)));
      bus_.connect(dbus, dbusPath, dbus, owner, &reply, SLOT(nameOwnerChanged(QString, QString, QString)));
    } else {
      bus_.disconnect(QString(), path, request, response, &reply, SLOT(response(uint, QVariantMap)));
      bus_.disconnect(dbus, dbusPath, dbus, owner, &reply, SLOT(nameOwnerChanged(QString, QString, QString)));
    }
  }

  QDBusConnection bus_;
  QString ended_;
};

// The first stream of a Start answer: its PipeWire node.
bool firstStreamNode(const QVariantMap& results, uint& node) {
  const QVariant streams = results.value(QStringLiteral("streams"));
  if (!streams.canConvert<QDBusArgument>()) return false;
  const QDBusArgument arg = streams.value<QDBusArgument>();
  arg.beginArray();
  bool found = false;
  while (!arg.atEnd()) {
    uint id = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> id >> props;
    arg.endStructure();
    if (!found) node = id, found = true;
  }
  arg.endArray();
  return found;
}

// One cast: the portal's session and its PipeWire stream.
struct Cast {
  QString session;
  std::unique_ptr<PipeWireCast> stream;
  PushedScreen* pictures = nullptr;  // owned by stream
  // The stream tells the pointer and its picture, and the recorder draws
  // it; the pictures never hold it.
  bool cursorMeta = false;
};

bool openCast(QDBusConnection bus, const CastRequest& request, Cast& out, std::string& why);

// A screen fed by the cast; the portal's session ends with it.
class PortalScreen final : public IScreen {
public:
  PortalScreen(QDBusConnection bus, const CastRequest& request, Cast cast)
      : portal_(std::move(bus)), request_(request), cast_(std::move(cast)) {
    // The user stopped sharing in the desktop's menu: the cast is over.
    closed_.onClosed = [this] { cast_.stream->streamEnded(); };
    watchClosed(true);
  }
  ~PortalScreen() override { endCast(); }
  int width() const override { return cast_.pictures->width(); }
  int height() const override { return cast_.pictures->height(); }
  int bitsPerPixel() const override { return 32; }
  bool copy(int left, int top, int width, int height, bool invert, Image& dst) override {
    return cast_.pictures->copy(left, top, width, height, invert, dst);
  }
  bool copiesInPlace() const override { return cast_.pictures->copiesInPlace(); }
  std::unique_ptr<ScreenMemory> makeMemory(std::size_t bytes) override { return cast_.pictures->makeMemory(bytes); }
  bool copyInPlace(ScreenMemory& memory, std::size_t offset, int left, int top, int width, int height) override {
    return cast_.pictures->copyInPlace(memory, offset, left, top, width, height);
  }
  bool cursor(CursorInfo& out) override { return cast_.pictures->cursor(out); }
  bool cursorPos(int& x, int& y) override { return cast_.pictures->cursorPos(x, y); }
  // Only the metadata places the pointer; xdg-desktop-portal-wlr, for one,
  // offers none, and its cast draws the cursor in or leaves it out.
  bool tellsPointer() const override { return cast_.cursorMeta; }
  bool connectionLost() const override { return cast_.pictures->connectionLost(); }

  // The compositor draws the cursor into the pictures or leaves it out as
  // the cast was asked: another wish takes a new cast of the same screen
  // (the kept choice spares the chooser). When none can be had, the old
  // one goes on. A cast that tells the cursor needs none: the recorder
  // draws it or not.
  void setCursorRecorded(bool on) override {
    if (cast_.cursorMeta || on == request_.recordCursor) return;
    CastRequest next = request_;
    next.recordCursor = on;
    Cast fresh;
    std::string why;
    if (!openCast(portal_.bus(), next, fresh, why)) return;
    endCast();
    cast_ = std::move(fresh);
    request_ = next;
    watchClosed(true);
  }

private:
  void watchClosed(bool on) {
    const QString iface = QStringLiteral("org.freedesktop.portal.Session"), name = QStringLiteral("Closed");
    if (on) {
      portal_.bus().connect(QString(), cast_.session, iface, name, &closed_, SLOT(closed()));
    } else {
      portal_.bus().disconnect(QString(), cast_.session, iface, name, &closed_, SLOT(closed()));
    }
  }
  void endCast() {
    watchClosed(false);
    cast_.stream.reset();
    portal_.closeSession(cast_.session);
  }

  Portal portal_;          // main thread only
  CastRequest request_;    // main thread only
  PortalReply closed_;     // main thread only
  // Made and replaced by the main thread, only while no recording runs
  // (setCursorRecorded); read by the recording thread during a recording.
  Cast cast_;
};

struct Started {
  QString session;
  uint node = 0;
  QString restoreToken;
};

// CreateSession, SelectSources and Start, with the kept token when there is
// one. `refused` tells that the portal did not take the token.
bool startCast(Portal& portal, const CastRequest& request, uint cursorMode, uint version, const std::string& token,
               Started& out, bool& refused, std::string& error) {
  refused = false;
  uint code = 0;
  QVariantMap results;
  QVariantMap options{{QStringLiteral("session_handle_token"), newToken()}};
  if (!portal.request(QStringLiteral("CreateSession"), {}, options, 10000, code, results, error)) return false;
  out.session = results.value(QStringLiteral("session_handle")).toString();
  if (code != static_cast<uint>(PortalAnswer::Success) || out.session.isEmpty()) {
    error = "the desktop's screen cast portal would not open a session";
    return false;
  }
  const QVariant session = QVariant::fromValue(QDBusObjectPath(out.session));

  QVariantMap select{{QStringLiteral("types"), kMonitor}, {QStringLiteral("multiple"), false}};
  if (cursorMode != 0) select.insert(QStringLiteral("cursor_mode"), cursorMode);
  if (version >= 4 && !request.restoreTokenFile.empty()) {
    select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
    if (!token.empty()) select.insert(QStringLiteral("restore_token"), QString::fromStdString(token));
  }
  // xdg-desktop-portal-wlr asks its chooser here, not at Start: the user's
  // time to choose counts from now.
  if (!portal.request(QStringLiteral("SelectSources"), {session}, select, request.chooserMs, code, results, error)) {
    // The portal may refuse the call itself for a token it cannot read;
    // one that ended refused nothing.
    refused = !token.empty() && portal.ended().isEmpty();
    return false;
  }
  if (code != static_cast<uint>(PortalAnswer::Success)) {
    refused = !token.empty();
    error = "the desktop's screen cast portal refused the choice of a screen";
    return false;
  }

  if (!portal.request(QStringLiteral("Start"), {session, QString()}, {}, request.chooserMs, code, results, error))
    return false;
  if (code == static_cast<uint>(PortalAnswer::Cancelled) && token.empty()) {
    error = "no screen was chosen to be recorded";
    return false;
  }
  if (code != static_cast<uint>(PortalAnswer::Success) || !firstStreamNode(results, out.node)) {
    refused = !token.empty();
    error = "the desktop's screen cast portal did not start the cast";
    return false;
  }
  out.restoreToken = results.value(QStringLiteral("restore_token")).toString();
  return true;
}

bool openCast(QDBusConnection bus, const CastRequest& request, Cast& out, std::string& why) {
  auto fail = [&](const std::string& sentence) {
    why = sentence;
    return false;
  };
  if (!bus.isConnected()) return fail("there is no session bus (D-Bus) to reach the desktop's screen cast portal");
  Portal portal(bus);
  QDBusError dbusError;
  const QVariant modes = portal.property(QStringLiteral("AvailableCursorModes"), dbusError);
  if (!modes.isValid()) {
    if (dbusError.type() == QDBusError::ServiceUnknown || dbusError.type() == QDBusError::NoReply ||
        dbusError.type() == QDBusError::TimedOut)
      return fail("the desktop portal (xdg-desktop-portal) is not running on the session bus");
    return fail("the desktop portal offers no screen cast (org.freedesktop.portal.ScreenCast): install the portal "
                "backend of this desktop (xdg-desktop-portal-wlr, -gnome or -kde)");
  }
  const uint version = portal.property(QStringLiteral("version"), dbusError).toUInt();
  const uint cursorMode = cursorModeFor(request.recordCursor, modes.toUInt());

  std::string token = request.restoreTokenFile.empty() ? std::string() : readRestoreToken(request.restoreTokenFile);
  Started started;
  bool refused = false;
  if (!startCast(portal, request, cursorMode, version, token, started, refused, why)) {
    portal.closeSession(started.session);
    // A kept choice the desktop no longer takes: ask the user again.
    if (!refused) return fail(why);
    token.clear();
    started = Started{};
    if (!startCast(portal, request, cursorMode, version, token, started, refused, why)) {
      portal.closeSession(started.session);
      return fail(why);
    }
  }
  if (!started.restoreToken.isEmpty() && !request.restoreTokenFile.empty()) {
    std::string keepError;
    // Not keeping it only means the chooser comes back next time.
    writeRestoreToken(request.restoreTokenFile, started.restoreToken.toStdString(), &keepError);
  }

  int fd = -1;
  if (!portal.openPipeWireRemote(started.session, fd, why)) {
    portal.closeSession(started.session);
    return fail(why);
  }
  auto cast = std::make_unique<PipeWireCast>();
  const bool cursorMeta = cursorMode == static_cast<uint>(CursorMode::Metadata);
  if (!cast->start(fd, started.node, cursorMeta, why)) {
    cast.reset();
    portal.closeSession(started.session);
    return fail(why);
  }
  bool ended = false;
  // A compositor casts a picture only once something on the screen
  // changed, and only a change after the cast asked for its picture
  // counts. A still screen is made to send one: a transparent pixel put
  // above it for a moment changes nothing in the picture but counts as a
  // change, and it is put there again until the picture came.
  constexpr int kNudgeMs = 150;
  std::unique_ptr<LayerPicture> nudge;
  PushedScreen* pictures = nullptr;
  for (int waited = 0; pictures == nullptr && !ended && waited < request.firstPictureMs; waited += kNudgeMs) {
    pictures = cast->waitForFirstPicture(std::min(kNudgeMs, request.firstPictureMs - waited), ended);
    if (pictures != nullptr || ended) break;
    if (!nudge) nudge = LayerPicture::open(nullptr);
    if (nudge) {
      const std::uint32_t clear = 0;
      nudge->show(0, 0, 1, 1, &clear);
      nudge->hide();
    }
  }
  if (pictures == nullptr) {
    cast.reset();
    portal.closeSession(started.session);
    return fail(ended ? "the desktop ended the screen cast before it sent a picture"
                      : "the desktop's screen cast sent no picture within " +
                            std::to_string(request.firstPictureMs / 1000) + " s");
  }
  out.session = started.session;
  out.stream = std::move(cast);
  out.pictures = pictures;
  out.cursorMeta = cursorMeta;
  return true;
}

}  // namespace

std::unique_ptr<IScreen> openPortalScreen(const CastRequest& request, std::string* error) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  Cast cast;
  std::string why;
  if (!openCast(bus, request, cast, why)) {
    if (error) *error = why;
    return nullptr;
  }
  return std::make_unique<PortalScreen>(bus, request, std::move(cast));
}

}  // namespace lumora::platform::wayland
