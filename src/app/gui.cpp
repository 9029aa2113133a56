// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/control_commands.h"
#include "app/cli_options.h"
#include "app/display_loss.h"
#include "capture/camera.h"
#include "capture/services.h"
#include "overlay/layer_overlay.h"
#include "overlay/widget_overlay.h"
#include "platform/dialogs/user_dialogs.h"
#include "platform/main_thread/main_thread_calls.h"
#include "platform/screen/backend.h"
#include "platform/screen/screen.h"
#include "platform/wayland/cast_parts.h"
#include "platform/wayland/portal_screen.h"
#include "platform/system/control_channel.h"
#include "platform/system/signal_watcher.h"
#include "platform/vfw/config_dialog.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/qt_translation.h"
#include "ui/settings_store.h"

namespace lumora::app {

namespace {

constexpr const char* kApplicationName = "video_lumora";

// Empty when an X11 display can be opened, else why not.
std::string missingDisplayReason() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "DISPLAY is not set";
  std::string error;
  if (!platform::openX11Screen(&error)) return "the display " + std::string(display) + " cannot be opened" +
                                               (error.empty() ? std::string() : " (" + error + ")");
  return {};
}

// Reads the screen through the desktop's screen cast; null with a box
// saying why when it cannot, and then nothing is recorded.
std::shared_ptr<platform::IScreen> openCastScreen(bool recordCursor) {
  platform::wayland::CastRequest cast;
  cast.recordCursor = recordCursor;
  cast.restoreTokenFile = platform::wayland::restoreTokenFile();
  std::string error;
  std::shared_ptr<platform::IScreen> screen = platform::wayland::openPortalScreen(cast, &error);
  if (!screen) {
    QMessageBox::warning(nullptr, QString::fromLatin1(kApplicationName),
                         QStringLiteral("Запись сеанса Wayland невозможна: %1.").arg(QString::fromStdString(error)));
  }
  return screen;
}

}  // namespace

int RunGui(int argc, char** argv) {
  // --backend is the window's one option (the command line checked it).
  std::string optionError;
  const auto options = ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), optionError);
  const platform::SessionFacts session = platform::readSessionFacts();
  const bool wayland = platform::chooseBackend(options ? options->backend : platform::BackendRequest::Automatic,
                                               session) == platform::ScreenBackend::Wayland;
  const std::string reason = wayland ? std::string() : missingDisplayReason();
  if (!reason.empty()) {
    std::fprintf(stderr,
                 "%s needs an X11 desktop, but %s; to try it without one, run it under a virtual X server: "
                 "xvfb-run -s \"-screen 0 1280x1024x24\" %s\n",
                 kApplicationName, reason.c_str(), argc > 0 && argv[0] ? argv[0] : kApplicationName);
    return 1;
  }

  // The windows belong where the screen is read: on X11 with X11 copies,
  // on Wayland with the screen cast (on Xwayland when there is no Wayland
  // display to reach).
  const bool qtOnWayland = wayland && qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
  qputenv("QT_QPA_PLATFORM", qtOnWayland ? "wayland" : "xcb");
  // Overlay windows are placed in screen pixels: no scaling.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  // Also the class of every X window (WM_CLASS) and the name on the task bar.
  QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  ui::installFormFonts();
  // The interface is Russian whatever the session's language: Qt's own
  // dialogs and menus speak it too.
  ui::installQtRussian(app);

  // What the user set last time.
  const QString settingsFile = ui::settingsFilePath();
  std::string error;
  capture::Services services;
  if (wayland) {
    // A Wayland desktop lets no program take keys: its portal binds them
    // where it can, elsewhere --stop and --discard end a recording.
    services.hotkeys = platform::openPortalHotKeys();
    // Cast as the kept setting wants the cursor; a change of it is asked
    // of the cast when a recording starts.
    services.screen = openCastScreen(ui::readSettings(settingsFile).recordCursor);
    if (!services.screen) return 1;
    services.clock = std::make_shared<sys::SystemClock>();
    services.audio = platform::audio::pulseAudioSystem();
  } else {
    services = capture::desktopServices(&error);
    if (!services.screen) {
      std::fprintf(stderr, "%s cannot read the screen: %s\n", kApplicationName, error.c_str());
      return 1;
    }
  }
  // What the engine shows and asks through widgets.
  services.questions = std::make_shared<platform::QtQuestions>();
  services.app = std::make_shared<platform::QtApplication>();
  services.overlay = overlay::makeWidgetOverlay(services.screen);
  if (qtOnWayland) {
    // Qt cannot place a window on Wayland: the compositor shows the frame
    // through its layer shell. Without one (GNOME) there is no frame rather
    // than a window the compositor would put anywhere, and record.
    std::string noLayerShell;
    auto layered = overlay::makeLayerOverlay(services.overlay, &noLayerShell);
    services.overlay = layered ? layered : overlay::makeFramelessOverlay(services.overlay);
  }
  vfw::installQtConfigDialogs();

  ui::TfrmMain mainWindow(services);
  ui::TfrmOption optionsDialog(&mainWindow);  // hidden until "Настройки"
  // What the user set last time, and what is set now when the window goes.
  ui::applySettings(ui::readSettings(settingsFile), mainWindow, optionsDialog);
  mainWindow.closing = [&] {
    if (!ui::writeSettings(ui::currentSettings(mainWindow, optionsDialog), settingsFile))
      std::fprintf(stderr, "%s cannot keep its settings in %s\n", kApplicationName, qPrintable(settingsFile));
  };
  mainWindow.show();

  // A termination signal (Ctrl+C in the terminal, logout, kill) closes the
  // window as the user would: a running recording ends and is saved first,
  // and the window goes once the session has ended. A box nobody answers
  // (one open when the signal comes, or any once a second signal came) is
  // closed, and no box is shown after it: the session's thread may be
  // waiting for that box, and nothing here may wait for the thread.
  int signalsSeen = 0;
  sys::SignalWatcher terminationSignals([&](int) {
    ++signalsSeen;
    if (platform::closeDialogs() || signalsSeen > 1) platform::endMainThreadCalls();
    mainWindow.close();
  });

  // `video_lumora --stop` and `--discard` from another process end a
  // recording as Shift+Esc and Esc do; `--pause` and `--resume` pause it.
  sys::ControlServer control([](sys::ControlCommand c) {
    return ui::Camera != nullptr ? AnswerControl(*ui::Camera, c) : sys::ControlReply::Idle;
  });

  // The display went away (a logout): the session is saved under the name
  // the user chose before the process ends.
  OnDisplayLost([&] {
    if (ui::Camera == nullptr || !ui::Camera->SessionBusy()) return;  // nothing to save
    const std::string target = ui::Camera->Settings.FSaveTarget.SaveFileName;
    EndSessionAfterDisplayLoss(*ui::Camera, target, target, mainWindow.sessionError().toStdString());
  });

  std::string waylandMessage;
  if (!wayland && platform::isWayland(session) && platform::isWaylandSession(&waylandMessage)) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kApplicationName),
                                QString::fromStdString(waylandMessage), QMessageBox::Ok, &mainWindow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  }

  const int status = app.exec();
  OnDisplayLost(nullptr);
  return status;
}

}  // namespace lumora::app
