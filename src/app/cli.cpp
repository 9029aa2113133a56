// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli.h"

#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "app/cli_options.h"
#include "app/control_commands.h"
#include "app/display_loss.h"
#include "capture/camera.h"
#include "capture/computations.h"
#include "capture/output_format.h"
#include "overlay/layer_overlay.h"
#include "overlay/widget_overlay.h"
#include "platform/screen/backend.h"
#include "platform/screen/screen.h"
#include "platform/wayland/cast_parts.h"
#include "platform/wayland/portal_screen.h"
#include "platform/system/control_channel.h"
#include "platform/system/signal_watcher.h"
#include "platform/system/system.h"
#include "ui/session_name.h"

namespace lumora::app {

namespace {

using capture::TScreenCamera;

// --stop, --discard, --pause or --resume found no recording to act on.
constexpr int kExitNoRecording = 5;
// --pause found the recording paused already, --resume found it running:
// a shortcut that toggles can try one and then the other.
constexpr int kExitAlready = 6;

std::string oneLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

// Questions answered from the command line: Yes only with --yes.
class ConsoleQuestions final : public platform::IQuestions {
public:
  explicit ConsoleQuestions(bool yes) : yes_(yes) {}
  bool askYesNo(const std::string& text, const std::string&) override {
    std::lock_guard<std::mutex> lock(m_);
    std::cerr << "\n" << TerminalText(oneLine(text)) << " -> " << (yes_ ? "yes (--yes)" : "no (--yes answers yes)") << "\n";
    return yes_;
  }
  void inform(const std::string& text, const std::string& caption) override {
    // The window's success box; the command line says it in its own words.
    if (caption == "Information") return;
    std::lock_guard<std::mutex> lock(m_);
    std::cerr << "\n" << TerminalLines(text) << "\n";
  }

private:
  bool yes_;
  std::mutex m_;
};

class NoApplication final : public platform::IApplication {
public:
  void minimize() override {}
  void restore() override {}
};

// Whether this program can take Shift+Esc and Esc: another client holding
// either grab makes the grab fail. Tried on a connection of its own, which
// releases both when it goes.
bool hotKeysAvailable() {
  auto probe = platform::openX11HotKeys();
  if (!probe) return false;
  const std::int32_t keep = probe->addAtom("video_lumora probe Shift+Esc");
  const std::int32_t discard = probe->addAtom("video_lumora probe Esc");
  return probe->registerHotKey(keep, platform::MOD_SHIFT, platform::VK_ESCAPE) &&
         probe->registerHotKey(discard, 0, platform::VK_ESCAPE);
}

int listCodecs(TScreenCamera& cam) {
  cam.ListCompressors();
  for (int i = 0; i < cam.FCompressorCount; ++i) {
    const auto& info = cam.FCompressors[static_cast<std::size_t>(i)];
    std::cout << vfw::fourccText(info.fccHandler) << "\t" << capture::WideToUtf8(info.szName, 16) << "\t"
              << capture::WideToUtf8(info.szDescription, 128) << "\n";
  }
  return 0;
}

// The words --audio takes, each with what it records: the fixed choices,
// then the server's sources by name and description.
void printSources(std::ostream& out, const std::vector<platform::audio::SourceInfo>& sources) {
  out << "none\tНет\nmic\tМикрофон\ndesktop\tЗвук рабочего стола\nmic+desktop\tМикрофон и звук рабочего стола\n";
  for (const auto& s : sources) out << TerminalText(s.name) << "\t" << TerminalText(s.description) << "\n";
}

int listAudioSources() {
  auto system = platform::audio::pulseAudioSystem();
  std::vector<platform::audio::SourceInfo> sources;
  std::string error;
  if (!system->listSources(sources, error)) {
    std::cerr << "No sound server to ask (" << TerminalText(error) << ").\n";
    return 1;
  }
  printSources(std::cout, sources);
  return 0;
}

// A source named on the command line must exist before anything is
// recorded: a typing error would otherwise cost the recording its sound.
// The fixed choices are looked up when the recording starts, and their
// fate is told at its end.
bool namedSourceExists(const std::string& audio) {
  const auto choice = platform::audio::SourceChoice::parse(audio);
  if (choice.kind != platform::audio::SourceKind::Named) return true;
  std::vector<platform::audio::SourceInfo> sources;
  std::string error;
  if (!platform::audio::pulseAudioSystem()->listSources(sources, error)) {
    std::cerr << "video_lumora: the sound source '" << TerminalText(choice.name)
              << "' cannot be looked up: no sound server to ask (" << TerminalText(error) << ").\n";
    return false;
  }
  for (const auto& s : sources) {
    if (s.name == choice.name) return true;
  }
  std::cerr << "video_lumora: there is no sound source named '" << TerminalText(choice.name)
            << "'; --audio takes one of these:\n";
  printSources(std::cerr, sources);
  return false;
}

// The chosen file as an absolute path: the session's file and the final
// rename name it whatever the working directory.
std::string absolutePath(const std::string& file) {
  if (!file.empty() && file.front() == '/') return file;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return file;
  std::string dir(cwd);
  std::free(cwd);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + file;
}

int record(const CliOptions& o, TScreenCamera& cam, bool wayland) {
  // The compressor, chosen before anything is recorded.
  std::uint32_t fourcc = 0;
  ParseFourcc(o.codec, fourcc);
  cam.ListCompressors();
  int index = -1;
  for (int i = 0; i < cam.FCompressorCount; ++i) {
    if (cam.FCompressors[static_cast<std::size_t>(i)].fccHandler == fourcc) index = i;
  }
  if (index < 0) {
    std::cerr << "Unknown compressor '" << o.codec << "' (not installed, or it refuses this screen's frames); see --list-codecs.\n";
    return 2;
  }
  // The file's type, by its name: refused now when it cannot carry the
  // compressor's video, rather than after the recording.
  const capture::TOutputFormat format = capture::OutputFormatOf(o.file);
  if (!capture::FormatCarries(format, fourcc)) {
    const auto& info = cam.FCompressors[static_cast<std::size_t>(index)];
    std::cerr << "video_lumora: " << FormatRefusalText(o.file, o.codec, capture::WideToUtf8(info.szDescription, 128))
              << "\n";
    return 2;
  }
  if (format == capture::TOutputFormat::Gif && o.regionMode != capture::TRegionMode::Drawn) {
    const bool full = o.regionMode == capture::TRegionMode::FullScreen;
    const int w = full ? cam.FScreenWidth : o.width, h = full ? cam.FScreenHeight : o.height;
    if (capture::GifTooLarge(w, h)) std::cerr << GifSizeNoteText(w, h) << "\n";
  }
  cam.Settings.FCompressorIndex = index;
  cam.Settings.FRegionMode = o.regionMode;
  cam.FLeft = o.left;
  cam.FTop = o.top;
  cam.FWidth = o.width;
  cam.FHeight = o.height;
  cam.Settings.FRecordInterval = o.intervalMs;
  cam.Settings.FPlaybackRate = o.fps;
  cam.Settings.FQuality = o.quality;
  cam.Settings.FKeyFrameEvery = o.keyFrames;
  cam.Settings.FRecordCursor = o.cursor;
  cam.Settings.FColorFilter = o.invert ? 1 : 0;
  cam.Settings.FCompress = o.compress;
  cam.Settings.FShowFrame = o.frame;
  cam.Settings.FDrawCross = false;
  cam.Settings.FMinimizeOnStart = false;
  cam.Settings.FRestoreAfter = false;
  cam.Settings.FThreadPriority = o.priority;
  cam.Settings.FSoundSource = platform::audio::SourceChoice::parse(o.audio);
  std::mutex noticeLock;
  cam.FOnNotice = [&](TScreenCamera*, const std::string& m) {
    std::lock_guard<std::mutex> lock(noticeLock);
    std::cerr << "\n" << TerminalLines(m) << "\n";
  };
  if (o.durationSeconds > 0) {
    cam.Settings.FDuration = {true, static_cast<std::uint8_t>(o.durationSeconds / 3600),
                     static_cast<std::uint8_t>((o.durationSeconds / 60) % 60),
                     static_cast<std::uint8_t>(o.durationSeconds % 60)};
  }
  std::string lastError;
  cam.FOnError = [&](TScreenCamera*, const std::string& m) { lastError = m; };
  const bool tty = isatty(STDERR_FILENO) != 0;
  std::atomic<int> savePercent{-1};
  cam.FOnSaveProgress = [&](TScreenCamera*, std::int32_t p, bool&) { savePercent = p; };

  // Ctrl+C, SIGTERM and SIGHUP end the recording and keep it.
  sys::SignalWatcher terminationSignals([&](int) {
    if (cam.FState.recording()) cam.StopRecording();
  });
  // So do `video_lumora --stop` (and --discard, which throws it away);
  // --pause and --resume pause it and let it go on.
  sys::ControlServer control([&](sys::ControlCommand c) { return AnswerControl(cam, c); });
  if (!control.ok()) {
    std::cerr << "--stop, --discard, --pause and --resume cannot reach this recording: " << oneLine(control.error())
              << "\n";
  }

  // Saved as the window saves: under a session name in the chosen file's
  // folder, renamed over the chosen name only once it is complete. A file
  // already there is never deleted or truncated by Esc, a failure or a
  // cancel.
  const std::string target = absolutePath(o.file);
  const std::string folder = target.substr(0, target.rfind('/') + 1);
  cam.Settings.FSaveTarget.SaveFileName = target;
  cam.Settings.FSaveTarget.SessionFileName =
      ui::sessionName(QDateTime::currentDateTime(), QStringLiteral(".")).toStdString() + capture::FormatExtension(format);
  cam.StartRecording(folder + cam.Settings.FSaveTarget.SessionFileName);
  if (!cam.SessionBusy()) {
    std::cerr << "The recording could not be started" << (lastError.empty() ? "" : ": " + TerminalText(oneLine(lastError)))
              << ".\n";
    return 1;
  }

  // The display went away: Qt's X11 platform is about to end the process.
  // The recording does not need the display to be saved: it ends as
  // Shift+Esc ends it, is saved, and its path printed, before the end.
  OnDisplayLost([&] { EndSessionAfterDisplayLoss(cam, target, o.file, lastError); });

  QTimer status;
  QObject::connect(&status, &QTimer::timeout, [&] {
    if (tty) {
      char line[160];
      if (savePercent >= 0) {
        std::snprintf(line, sizeof line, "\rsaving %3d%%                                        ", savePercent.load());
      } else {
        const double gap = cam.Session->FLastFrameGap;
        std::snprintf(line, sizeof line, "\rrecording %s  frames %d  dropped %d  fps %.2f      ",
                      cam.FElapsedText.empty() ? "0:0:0" : cam.FElapsedText.c_str(), cam.Session->FFramesWritten.load(),
                      cam.Counts().dropped(), gap > 0 ? 1000.0 / gap : 0.0);
      }
      std::cerr << line << std::flush;
    }
    if (!cam.SessionBusy()) QCoreApplication::quit();
  });
  status.start(tty ? 250 : 50);
  QCoreApplication::exec();
  OnDisplayLost(nullptr);
  if (tty) std::cerr << "\n";
  if (cam.DisplayLost()) {
    std::cerr << (wayland ? "The desktop ended the screen cast: the recording was ended.\n"
                          : "The X display went away: the recording was ended.\n");
  }

  // What the save did decides, not what keys were pressed meanwhile: an Esc
  // during the save neither stops nor undoes it.
  // The closing line says what the file lacks, for the sound chosen.
  const std::string& saved = cam.SavedFile();
  const std::string missingSound = cam.Session->FSoundMissing;
  const std::string soundLine = missingSound.empty() ? std::string() : " " + TerminalText(oneLine(missingSound));
  if (saved == target) {
    std::cerr << "Saved " << TerminalText(o.file) << " (" << cam.Session->FFramesWritten << " frames, "
              << cam.Counts().dropped() << " dropped)." << soundLine << "\n";
    if (format == capture::TOutputFormat::Gif && capture::GifTooLong((cam.Session->FCurrentFrame + 1.0) / o.fps)) {
      std::cerr << "Note: a GIF longer than 60 seconds gets very large; an MP4 (.mp4) holds the same far smaller.\n";
    }
    return 0;
  }
  if (!saved.empty()) {
    std::cerr << "The recording was saved as " << TerminalText(saved) << ", but it could not be renamed to "
              << TerminalText(o.file) << "." << soundLine << "\n";
    return 1;
  }
  if (cam.StopMode() == capture::TStopMode::Discard && lastError.empty()) {
    std::cerr << "Recording discarded (Esc).\n";
    return 3;
  }
  std::string why = lastError.empty() ? "the recording was not saved" : lastError;
  std::cerr << "Recording failed: " << TerminalText(oneLine(why)) << "\n";
  if (!cam.KeptRecording().empty()) {
    std::cerr << "The recorded frames are kept in " << TerminalText(cam.KeptRecording()) << "\n";
  }
  return 1;
}

// What --stop, --discard, --pause and --resume say when they did it, and
// when the recording was that way already.
struct ControlTexts {
  sys::ControlCommand command;
  const char* done;
  const char* already;
};
constexpr ControlTexts kControlTexts[] = {
    {sys::ControlCommand::Stop, "The recording was ended; it is being saved.\n", ""},
    {sys::ControlCommand::Discard, "The recording was ended and thrown away.\n", ""},
    {sys::ControlCommand::Pause, "The recording is paused; video_lumora --resume goes on with it.\n",
     "video_lumora: the recording is paused already; video_lumora --resume goes on with it.\n"},
    {sys::ControlCommand::Resume, "The recording goes on.\n",
     "video_lumora: the recording is not paused; video_lumora --pause pauses it.\n"},
};

// --stop, --discard, --pause and --resume: the running recording of this
// user's, in whichever copy of the program runs it.
int controlRunningRecording(sys::ControlCommand command, char* programName) {
  int qtArgc = 1;
  char* qtArgv[] = {programName, nullptr};
  QCoreApplication app(qtArgc, qtArgv);
  const ControlTexts* texts = &kControlTexts[0];
  for (const ControlTexts& t : kControlTexts) {
    if (t.command == command) texts = &t;
  }
  std::string detail;
  switch (sys::sendControl(command, detail)) {
    case sys::ControlAnswer::Done:
      std::cout << texts->done;
      return 0;
    case sys::ControlAnswer::Already:
      std::cerr << texts->already;
      return kExitAlready;
    case sys::ControlAnswer::NoRecording:
    case sys::ControlAnswer::NoProgram:
      std::cerr << "video_lumora: no recording is running.\n";
      return kExitNoRecording;
    case sys::ControlAnswer::Failed: break;
  }
  std::cerr << "video_lumora: " << oneLine(detail) << ".\n";
  return 1;
}

}  // namespace

bool WantsCommandLine(int argc, char** argv) {
  // --backend alone chooses the window's way of reading the screen.
  std::string error;
  const auto parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
  return argc > 1 && !(parsed && parsed->action == CliOptions::Action::Gui);
}

int RunCommandLine(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto parsed = ParseCommandLine(args, error);
  if (!parsed) {
    std::cerr << "video_lumora: " << error << "\n";
    return 2;
  }
  const CliOptions& o = *parsed;
  if (o.action == CliOptions::Action::Help) {
    std::cout << UsageText();
    return 0;
  }
  if (o.action == CliOptions::Action::Version) {
    std::cout << "video_lumora " LUMORA_VERSION "\n"
                 "Copyright 2026 The lumora video developers.\n"
                 "License GPL-3.0-or-later: GNU GPL version 3 or later <https://www.gnu.org/licenses/gpl.html>.\n"
                 "This is free software: you are free to change and redistribute it.\n"
                 "There is NO WARRANTY, to the extent permitted by law.\n";
    return 0;
  }
  if (o.action == CliOptions::Action::ListAudioSources) return listAudioSources();
  if (o.action == CliOptions::Action::Stop) return controlRunningRecording(sys::ControlCommand::Stop, argv[0]);
  if (o.action == CliOptions::Action::Discard) return controlRunningRecording(sys::ControlCommand::Discard, argv[0]);
  if (o.action == CliOptions::Action::Pause) return controlRunningRecording(sys::ControlCommand::Pause, argv[0]);
  if (o.action == CliOptions::Action::Resume) return controlRunningRecording(sys::ControlCommand::Resume, argv[0]);

  if (o.action == CliOptions::Action::Record) {
    // Before anything is recorded: a recording that could not be saved at
    // the end would only have wasted the user's time.
    const sys::TargetCheck check = sys::checkNewFileTarget(o.file);
    if (check.problem != sys::TargetProblem::Usable) {
      std::cerr << "video_lumora: " << TargetProblemText(o.file, check.problem, check.folder,
                                                         check.error ? sys::errnoText(check.error) : std::string())
                << "\n";
      return 2;
    }
    const sys::PrivateFolder& temp = sys::privateFolder();
    if (temp.dir.empty()) {
      std::cerr << "video_lumora: no folder for the temporary recording can be made in " << TerminalText(temp.problem)
                << "; set TMPDIR to a writable folder on disk.\n";
      return 1;
    }
    if (!namedSourceExists(o.audio)) return 2;
  }

  // In a Wayland session an X11 copy reads black: there the desktop casts
  // the screen, unless the user forced X11.
  const platform::SessionFacts session = platform::readSessionFacts();
  const platform::ScreenBackend backend = platform::chooseBackend(o.backend, session);
  const bool wayland = backend == platform::ScreenBackend::Wayland;
  std::unique_ptr<platform::IScreen> screen;
  if (!wayland) {
    std::string screenError;
    screen = platform::openX11Screen(&screenError);
    if (!screen) {
      std::cerr << "video_lumora needs an X11 display to record (" << TerminalText(screenError)
                << "); try it under a virtual one: xvfb-run -s \"-screen 0 1280x1024x24\" video_lumora --record out.avi\n";
      return 4;
    }
    if (platform::isWayland(session)) {
      std::cerr << "This is a Wayland session: through X11 only Xwayland's windows can be seen, the rest is recorded "
                   "black (leave out --backend x11 to record through the desktop's screen cast).\n";
    }
  }

  // Qt's own windows (the red frame) go where the session's are.
  setenv("QT_QPA_PLATFORM", wayland && std::getenv("WAYLAND_DISPLAY") != nullptr ? "wayland" : "xcb", 0);
  // Overlay windows are placed in screen pixels: no scaling.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  // Qt gets the program's name only: an argument of ours that looks like
  // one of Qt's (a file named -platform) must not reach its parser.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  // Widgets only for the red frame; everything else runs without them.
  const bool widgets = o.action != CliOptions::Action::ListCodecs && o.frame;
  std::unique_ptr<QCoreApplication> app;
  if (widgets) {
    app = std::make_unique<QApplication>(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);
  } else {
    app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
  }
  QCoreApplication::setApplicationName("video_lumora");

  if (wayland && o.action == CliOptions::Action::Record) {
    // Asked before anything is recorded: without a picture of the screen
    // there is nothing to record, and a black video would only lie.
    platform::wayland::CastRequest cast;
    cast.recordCursor = o.cursor;
    cast.restoreTokenFile = platform::wayland::restoreTokenFile();
    std::string castError;
    screen = platform::wayland::openPortalScreen(cast, &castError);
    if (!screen) {
      std::cerr << "video_lumora cannot record this Wayland session: " << TerminalText(oneLine(castError)) << ".\n";
      return 2;
    }
    // Only a cast that tells the pointer's place lets the region follow it.
    if (o.regionMode == capture::TRegionMode::FollowMouse && !screen->tellsPointer()) {
      std::cerr << "video_lumora: a Wayland desktop does not tell where the mouse is, so the region cannot follow it; "
                   "give --region X,Y,W,H or --full-screen.\n";
      return 2;
    }
  } else if (wayland) {
    // The cast always delivers 32-bit pixels; listing the compressors
    // needs no picture.
    screen = std::make_unique<platform::PushedScreen>(1, 1);
  }

  capture::Services services;
  services.screen = std::move(screen);
  if (!wayland) {
    std::string hotkeyError;
    services.hotkeys = platform::openX11HotKeys(&hotkeyError);
    if (o.action == CliOptions::Action::Record && !hotKeysAvailable()) {
      std::cerr << "Shift+Esc and Esc are in use by another program: stop with Ctrl+C, --duration or "
                   "video_lumora --stop\n";
    }
  } else if (o.action == CliOptions::Action::Record) {
    // Where the desktop's portal binds global shortcuts, Shift+Esc and Esc
    // come through it.
    services.hotkeys = platform::openPortalHotKeys();
    if (!services.hotkeys) {
      std::cerr << "A Wayland desktop lets no program take Shift+Esc and Esc: stop with Ctrl+C, --duration, or "
                   "video_lumora --stop (bind it to a key in the desktop's keyboard settings).\n";
    }
  }
  services.questions = std::make_shared<ConsoleQuestions>(o.yes);
  services.app = std::make_shared<NoApplication>();
  services.clock = std::make_shared<sys::SystemClock>();
  services.audio = platform::audio::pulseAudioSystem();
  if (widgets && wayland) {
    // Qt cannot place a window on Wayland: the compositor shows the frame.
    std::string noFrame;
    services.overlay = overlay::makeLayerOverlay(overlay::makeNoOverlay(), &noFrame);
    if (!services.overlay) {
      std::cerr << "No red frame can be shown on this desktop (" << TerminalText(noFrame) << "); recorded is "
                << (o.regionMode == capture::TRegionMode::FullScreen
                        ? std::string("the whole screen")
                        : "the region " + std::to_string(o.left) + "," + std::to_string(o.top) + " " +
                              std::to_string(o.width) + "x" + std::to_string(o.height))
                << ".\n";
    }
  } else if (widgets) {
    services.overlay = overlay::makeWidgetOverlay();
  }

  TScreenCamera cam(nullptr, services);
  if (o.action == CliOptions::Action::ListCodecs) return listCodecs(cam);
  return record(o, cam, wayland);
}

}  // namespace lumora::app
