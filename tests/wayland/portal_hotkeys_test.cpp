// SPDX-License-Identifier: GPL-3.0-or-later
// Hot keys through the desktop's global shortcuts portal: the real
// xdg-desktop-portal on a private session bus, in front of the tests'
// shortcuts backend, which grants what a case says and presses keys when
// told to.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/hotkeys/hotkeys.h"
#include "support/process.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

using namespace lumora::platform;
using namespace std::chrono_literals;
using lumora::testing::ChildProcess;

namespace {

const char* const kPortalProgram = "/usr/libexec/xdg-desktop-portal";
const QString kBackendName = QStringLiteral("org.freedesktop.impl.portal.desktop.lumoratest");

bool busHas(const QString& name) {
  return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private session bus for the whole program: Qt connects to the session
// bus once, so every case shares it, with a portal and backend of its own.
class PortalBus {
public:
  PortalBus() {
    if (!std::ifstream(kPortalProgram).good()) {
      missing = "xdg-desktop-portal is not installed";
      return;
    }
    const std::string socket = dir.path() + "/bus";
    bus_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
    if (!lumora::testing::waitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, 20s)) {
      missing = "dbus-daemon did not start";
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    static int argc = 1;
    static char name[] = "wayland_portal_hotkeys";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
    if (!QDBusConnection::sessionBus().isConnected()) missing = "the private session bus cannot be reached";
  }

  lumora::testing::TempDir dir;
  std::string missing;  // why the cases cannot run; empty when they can

private:
  ChildProcess bus_;
  std::unique_ptr<QCoreApplication> app_;
};

PortalBus& portalBus() {
  static PortalBus bus;
  return bus;
}

// The portal's frontend and, unless `grant` is empty, the tests' backend
// granting the ids in it ("*" for whatever is asked).
class Desktop {
public:
  explicit Desktop(std::optional<std::string> grant) {
    PortalBus& bus = portalBus();
    const std::string portals = bus.dir.path() + "/portals";
    log = bus.dir.path() + "/shortcuts.log";
    std::remove(log.c_str());
    lumora::testing::run("rm -rf " + lumora::testing::quote(portals) + " && mkdir " + lumora::testing::quote(portals));
    if (grant) {
      std::ofstream(portals + "/lumoratest.portal")
          << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.lumoratest\n"
             "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=lumoratest;\n";
      std::vector<std::string> argv{FAKE_SHORTCUTS_PORTAL, log};
      if (*grant != "*") argv.insert(argv.end(), {"--grant", *grant});
      backend_ = ChildProcess(argv);
      backendUp = lumora::testing::waitProcessingEvents([] { return busHas(kBackendName); }, 20s);
    }
    portal_ = ChildProcess({kPortalProgram}, {{"XDG_DESKTOP_PORTAL_DIR", portals}, {"XDG_CURRENT_DESKTOP", "lumoratest"}},
                           bus.dir.path() + "/portal.log");
    portalUp = lumora::testing::waitProcessingEvents(
        [] { return busHas(QStringLiteral("org.freedesktop.portal.Desktop")); }, 20s);
  }
  ~Desktop() {
    portal_.stop();
    backend_.stop();
    // The next case's portal takes the name again.
    lumora::testing::waitProcessingEvents([] { return !busHas(QStringLiteral("org.freedesktop.portal.Desktop")); },
                                          20s);
  }

  // The backend presses `id` in every session that has it bound; false
  // when none has.
  bool press(const QString& id) {
    QDBusMessage m = QDBusMessage::createMethodCall(kBackendName, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                    QStringLiteral("org.lumora.test.Shortcuts"),
                                                    QStringLiteral("Activate"));
    m << id;
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
  }
  std::string calls() const { return readFile(log); }

  std::string log;
  bool backendUp = true;
  bool portalUp = false;

private:
  ChildProcess backend_;
  ChildProcess portal_;
};

#define SKIP_WITHOUT_BUS()                                                      \
  do {                                                                          \
    if (!portalBus().missing.empty()) GTEST_SKIP() << portalBus().missing;      \
  } while (0)

struct GrantCase {
  const char* grant;  // what the desktop binds of what is asked
  bool keep;          // Shift+Esc held
  bool discard;       // Esc held
};

class PortalHotKeysGrant : public ::testing::TestWithParam<GrantCase> {};

TEST_P(PortalHotKeysGrant, HoldsWhatTheDesktopGrantedAndHearsItsPresses) {
  SKIP_WITHOUT_BUS();
  const GrantCase c = GetParam();
  Desktop desktop(std::string(c.grant));
  ASSERT_TRUE(desktop.backendUp && desktop.portalUp) << readFile(portalBus().dir.path() + "/portal.log");
  std::string error;
  auto keys = openPortalHotKeys(&error);
  ASSERT_TRUE(keys) << error;

  std::vector<std::int32_t> pressed;
  keys->setHandler([&](std::int32_t id) { pressed.push_back(id); });
  const std::int32_t keep = keys->addAtom("keep"), discard = keys->addAtom("discard"), pause = keys->addAtom("pause");
  EXPECT_NE(keep, discard);
  EXPECT_EQ(keys->addAtom("keep"), keep);
  EXPECT_TRUE(keys->registerHotKey(keep, MOD_SHIFT, VK_ESCAPE));
  EXPECT_TRUE(keys->registerHotKey(discard, 0, VK_ESCAPE));
  // Only the two keys of a recording are asked of the desktop.
  EXPECT_FALSE(keys->registerHotKey(pause, 0, VK_PAUSE));
  EXPECT_EQ(keys->held(keep), c.keep);
  EXPECT_EQ(keys->held(discard), c.discard);
  EXPECT_FALSE(keys->held(pause));
  // Both were asked for at once, with their keys in the desktop's syntax.
  const std::string calls = desktop.calls();
  EXPECT_NE(calls.find(" keep SHIFT+Escape "), std::string::npos) << calls;
  EXPECT_NE(calls.find(" discard Escape "), std::string::npos) << calls;
  EXPECT_EQ(calls.find("session "), calls.rfind("session ")) << "more than one binding:\n" << calls;

  for (const auto& [name, id, held] : {std::tuple{"keep", keep, c.keep}, std::tuple{"discard", discard, c.discard}}) {
    pressed.clear();
    EXPECT_EQ(desktop.press(QString::fromLatin1(name)), held) << name;
    if (held) {
      EXPECT_TRUE(lumora::testing::waitProcessingEvents([&] { return !pressed.empty(); }, 10s)) << name;
      EXPECT_EQ(pressed, std::vector<std::int32_t>{id}) << name;
    }
  }

  // Given back: the session that held them is closed.
  keys->unregisterHotKey(keep);
  keys->unregisterHotKey(discard);
  EXPECT_FALSE(keys->held(keep));
  EXPECT_FALSE(keys->held(discard));
  EXPECT_TRUE(lumora::testing::waitProcessingEvents(
      [&] { return desktop.calls().find("close ") != std::string::npos; }, 10s))
      << desktop.calls();
}

INSTANTIATE_TEST_SUITE_P(Grants, PortalHotKeysGrant,
                         ::testing::Values(GrantCase{"*", true, true}, GrantCase{"discard", false, true},
                                           GrantCase{"", false, false}));

TEST(PortalHotKeys, NoneWhereThePortalHasNoShortcuts) {
  SKIP_WITHOUT_BUS();
  Desktop desktop(std::nullopt);
  ASSERT_TRUE(desktop.portalUp) << readFile(portalBus().dir.path() + "/portal.log");
  std::string error;
  EXPECT_FALSE(openPortalHotKeys(&error));
  EXPECT_NE(error.find("org.freedesktop.portal.GlobalShortcuts"), std::string::npos) << error;
}

}  // namespace
