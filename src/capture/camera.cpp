// SPDX-License-Identifier: GPL-3.0-or-later
// The camera object: construction and destruction.
#include "capture/camera.h"

#include <cstdlib>

#include "capture/record_thread.h"
#include "capture/recording_output.h"

namespace lumora::capture {

void FreeFrame(std::uint8_t*& Frame) {
  if (Frame == nullptr) return;
  std::free(Frame);
  Frame = nullptr;
}

namespace {

constexpr const char* kInterruptedRecording = "Найдена запись, прерванная при прошлом запуске программы.";
constexpr std::size_t kLeftoversListed = 5;

// Many files found at once: how many, the first few, and where the rest
// lie (the folder of the session folders).
std::string LeftoversSummary(const std::vector<std::string>& files, const std::string& ownDir) {
  std::string text = "Найдены файлы записей, прерванных при прошлых запусках программы: " +
                     std::to_string(files.size()) + ". Они сохранены:";
  for (std::size_t i = 0; i < files.size() && i < kLeftoversListed; ++i) text += "\n" + files[i];
  if (files.size() > kLeftoversListed) {
    std::string folder = ownDir.substr(0, ownDir.find_last_not_of('/') + 1);
    folder = folder.substr(0, folder.rfind('/') + 1);
    text += "\nи ещё " + std::to_string(files.size() - kLeftoversListed) + " в папках session-* в " + folder;
  }
  return text;
}

}  // namespace

TScreenCamera::TScreenCamera(QObject* Owner, Services services) : services_(std::move(services)) {
  if (!services_.overlay) services_.overlay = overlay::makeNoOverlay();
  FOwner = Owner;
  QObject* timerOwner = Owner ? Owner : static_cast<QObject*>(this);

  // Temporary files: a folder of our own, never shared with another copy.
  // Without a usable folder the names stay empty and every start is
  // refused with the reason (never a file in the root folder).
  std::string dir = services_.tempDir.empty() ? sys::privateTempDir() : services_.tempDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  tempVideoFile_ = dir.empty() ? std::string() : dir + sys::kTempVideoName;
  tempAudioFile_ = dir.empty() ? std::string() : dir + sys::kTempAudioName;
  // The folder is this copy's alone: a recording in it now was left by a
  // copy of the program that did not end normally. It is kept, not deleted.
  if (sys::fileExists(tempVideoFile_)) keepFailedRecording(kInterruptedRecording);
  dropStaleDiscarded();
  if (services_.tempDir.empty() && !dir.empty()) announceLeftovers(dir);

  // Screen depth and size, measured once.
  if (services_.screen) {
    FScreenBitCount = services_.screen->bitsPerPixel();
    FScreenWidth = services_.screen->width();
    FScreenHeight = services_.screen->height();
  }

  FClockTimer = new QTimer(timerOwner);
  FClockTimer->setInterval(kClockTickMs);
  FClockTimer->setTimerType(Qt::PreciseTimer);
  connect(FClockTimer, &QTimer::timeout, this, [this] { ClockTimerTick(); });

  // The frame window and the selection screen, hidden; the selection
  // screen's mouse goes to the selection handlers, and its four cross
  // lines are the camera's.
  flashingWnd_ = services_.overlay->createRegionFrame(Owner);
  FFlashingWnd = flashingWnd_.get();
  FFlashingWnd->hideWindow();
  selectionForm_ = services_.overlay->createSelectionScreen(Owner);
  FSelectionForm = selectionForm_.get();
  FSelectionForm->setMouseHandlers(
      [this](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint at) { SelectionMouseDown(b, m, at.x(), at.y()); },
      [this](QPoint at) { SelectionMouseMove(at.x(), at.y()); },
      [this](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint at) { SelectionMouseUp(b, m, at.x(), at.y()); });
  FSelectionForm->setEscapeHandler([this] { EscapePressed(); });
  FSelectionForm->hideWindow();
  for (int i = 0; i < 4; ++i) {
    FCrossLines[i] = FSelectionForm->line(i);
    FCrossLines[i]->hide();
  }

  ListCompressors();

  // The frame window does not go down with the application.
  if (Owner) services_.overlay->watchMinimize(Owner, [this] { AppMinimize(); });

  // The keys themselves are taken from the desktop only while they can act
  // (SyncHotKeys): an idle recorder leaves Esc to everyone else.
  if (services_.hotkeys) {
    services_.hotkeys->setHandler([this](std::int32_t id) {
      TMessage m;
      m.Msg = WM_HOTKEY;
      m.WParam = id;
      HotKeyWndProc(m);
    });
    FHotKey1 = services_.hotkeys->addAtom("FHotKey1");
    FHotKey2 = services_.hotkeys->addAtom("FHotKey2");
    FHotKeyPause = services_.hotkeys->addAtom("FHotKeyPause");
    FHotKeyShiftPause = services_.hotkeys->addAtom("FHotKeyShiftPause");
  }

  FTrackTimer = new QTimer(timerOwner);
  FTrackTimer->setInterval(20);
  FTrackTimer->setTimerType(Qt::PreciseTimer);
  connect(FTrackTimer, &QTimer::timeout, this, [this] { TrackTick(); });
}

// Recordings in the folders of other copies that are no longer running are
// rescued into one playable file each (their sound in it), and the user
// told where they went, in one message however many there are.
void TScreenCamera::announceLeftovers(const std::string& dir) {
  std::vector<std::string> files;
  for (const sys::RescuedRecording& r : sys::rescueLeftoverRecordings(dir)) {
    if (r.video.empty()) {
      files.push_back(r.sound);
    } else if (JoinIntoOneFile(r.video, r.sound) || r.sound.empty()) {
      files.push_back(r.video);
    } else {
      files.push_back(r.video);
      files.push_back(r.sound);
    }
  }
  if (!services_.questions) return;
  if (files.size() == 1) {
    services_.questions->inform(
        std::string(kInterruptedRecording) + " Записанные кадры сохранены в файле:\n" + files.front(), "Notice");
  } else if (!files.empty()) {
    services_.questions->inform(LeftoversSummary(files, dir), "Notice");
  }
  for (const std::string& skipped : sys::privateFolder().passedOver) {
    services_.questions->inform("В папке " + skipped + " имя " + sys::kTempVideoName + " или " +
                                    sys::kTempAudioName + " занято папкой; временные файлы записываются в " + dir,
                                "Notice");
  }
}

TScreenCamera::~TScreenCamera() {
  // Never leave a recording thread running on a destroyed camera.
  if (FRecordThread) FinishAndWait();

  if (services_.hotkeys) {
    services_.hotkeys->unregisterHotKey(FHotKey1);
    services_.hotkeys->unregisterHotKey(FHotKey2);
    services_.hotkeys->unregisterHotKey(FHotKeyPause);
    services_.hotkeys->unregisterHotKey(FHotKeyShiftPause);
    services_.hotkeys->setHandler(nullptr);
  }
  hotKeysTaken_ = false;
  dropDiscarded();
  if (sys::fileExists(tempVideoFile_)) sys::deleteFile(tempVideoFile_);
  if (sys::fileExists(tempAudioFile_)) sys::deleteFile(tempAudioFile_);
  // The tracking timer goes with its owner, but it must not tick into a
  // destroyed camera.
  delete FClockTimer;
  FClockTimer = nullptr;
  if (FOwner) services_.overlay->watchMinimize(FOwner, nullptr);
  FCrossLines = {};
  FSelectionForm->setMouseHandlers(nullptr, nullptr, nullptr);
  selectionForm_.reset();
  FSelectionForm = nullptr;
  flashingWnd_.reset();
  FFlashingWnd = nullptr;
  if (FTrackTimer) {
    FTrackTimer->stop();
    if (FTrackTimer->parent() == this) delete FTrackTimer;
  }
}

void TScreenCamera::raiseError(const std::string& message) {
  if (FOnError) FOnError(this, message);
}

bool TScreenCamera::askQuestion(const std::string& text) {
  if (!services_.questions) return false;
  return services_.questions->askYesNo(text, "Notice");
}

}  // namespace lumora::capture
