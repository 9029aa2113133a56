// The camera object: fields, unit globals, construction and destruction.
#include "capture/camera.h"

#include <cstdlib>

#include "capture/record_thread.h"

namespace lumora::capture {

std::atomic<std::uint8_t> StopMode{0};
std::string TempVideoFile;
std::string TempAudioFile;
std::string OutputFileName;
std::atomic<bool> SelectionPending{false};
std::atomic<bool> RestoreAfterCopy{true};
bool SelectionDragging = false;
bool SelectionDrawn = false;
std::atomic<std::int32_t> ClockSeconds{0};
std::atomic<std::int32_t> ClockMinutes{0};
std::atomic<std::int32_t> ClockHours{0};
std::int32_t SelX1 = 0, SelY1 = 0, SelX2 = 0, SelY2 = 0;
TScreenCamera* SaveProgressCamera = nullptr;
MainWindowLink MainWindow;

void FreeFrame(std::uint8_t*& Frame) {
  if (Frame == nullptr) return;
  std::free(Frame);
  Frame = nullptr;
}

namespace {

constexpr const char* kInterruptedRecording = "Найдена запись, прерванная при прошлом запуске программы.";

}  // namespace

TScreenCamera::TScreenCamera(QObject* Owner, Services services) : services_(std::move(services)) {
  if (!services_.overlay) services_.overlay = overlay::makeNoOverlay();
  // 1. Owner.
  FOwner = Owner;
  QObject* timerOwner = Owner ? Owner : static_cast<QObject*>(this);

  // 2. Temporary files: a folder of our own, never shared with another copy.
  // Without a usable folder the names stay empty and every start is
  // refused with the reason (never a file in the root folder).
  std::string dir = services_.tempDir.empty() ? sys::privateTempDir() : services_.tempDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  TempVideoFile = dir.empty() ? std::string() : dir + sys::kTempVideoName;
  TempAudioFile = dir.empty() ? std::string() : dir + sys::kTempAudioName;
  // The folder is this copy's alone: a recording in it now was left by a
  // copy of the program that did not end normally. It is kept, not deleted.
  if (sys::fileExists(TempVideoFile)) keepFailedRecording(kInterruptedRecording);
  if (services_.tempDir.empty() && !dir.empty()) {
    // So are those in the folders of other copies that are no longer
    // running.
    for (const std::string& kept : sys::rescueLeftoverRecordings(dir)) {
      if (services_.questions) {
        services_.questions->inform(
            std::string(kInterruptedRecording) + " Записанные кадры сохранены в файле:\n" + kept, "Notice");
      }
    }
    for (const std::string& skipped : sys::privateFolder().passedOver) {
      if (services_.questions) {
        services_.questions->inform("В папке " + skipped + " имя " + sys::kTempVideoName +
                                        " или " + sys::kTempAudioName +
                                        " занято папкой; временные файлы записываются в " + dir,
                                    "Notice");
      }
    }
  }

  // 3.
  FRecording = false;

  // 4. Screen depth and size, measured once.
  if (services_.screen) {
    FScreenBitCount = services_.screen->bitsPerPixel();
    FScreenWidth = services_.screen->width();
    FScreenHeight = services_.screen->height();
  }

  // 5. The default compressor.
  FCompressorHandler = HandlerMSVC;
  FCompressorNames.clear();
  FCompressorName = DefaultCompressorName;

  // 6.
  ClockSeconds = 0;
  ClockMinutes = 0;
  ClockHours = 0;
  SelectionPending = false;
  SelX1 = SelY1 = SelX2 = SelY2 = 0;
  FDuration = TDurationLimit{};

  // 7. Settings.
  FRecordInterval = 100;
  FPlaybackRate = 10;
  FKeyFrameEvery = 8;
  FQuality = 9000;
  FCompressorCount = 0;
  FCompressorIndex = -1;
  FHasAudio = false;
  FRecordCursor = true;
  FShowFrame = true;
  FDrawCross = true;
  FCompress = false;
  FFollowMouse = false;
  FMinimizeOnStart = true;
  FRestoreAfter = true;
  RestoreAfterCopy = true;
  FRegionMode = 1;
  FSelectAtStart = false;
  FFullScreen = false;
  FLeft = 0;
  FTop = 0;
  FWidth = 300;
  FHeight = 200;

  // 8. The elapsed clock.
  FClockTimer = new QTimer(timerOwner);
  FClockTimer->setInterval(1000);
  FClockTimer->setTimerType(Qt::PreciseTimer);
  connect(FClockTimer, &QTimer::timeout, this, [this] { ClockTimerTick(); });

  // 9.
  FColorFilter = 0;

  // 10.
  FPreviewBitmap = QImage();

  // 11. The frame window, hidden.
  flashingWnd_ = services_.overlay->createRegionFrame(Owner);
  FFlashingWnd = flashingWnd_.get();
  FFlashingWnd->hideWindow();

  // 12. The selection form, hidden; its mouse goes to the selection handlers.
  selectionForm_ = services_.overlay->createSelectionScreen(Owner);
  FSelectionForm = selectionForm_.get();
  FSelectionForm->setMouseHandlers(
      [this](Qt::MouseButton b, Qt::KeyboardModifiers m) { SelectionMouseDown(b, m); },
      [this] { SelectionMouseMove(); },
      [this](Qt::MouseButton b, Qt::KeyboardModifiers m) { SelectionMouseUp(b, m); });
  FSelectionForm->hideWindow();

  // 13.
  SelectionDragging = false;
  SelectionDrawn = false;

  // 14. The four cross lines belong to the selection form.
  for (int i = 0; i < 4; ++i) {
    FCrossLines[i] = FSelectionForm->line(i);
    FCrossLines[i]->hide();
  }

  // 15. The compressor catalogue.
  ListCompressors();

  // 16. The application's minimise event.
  if (Owner) services_.overlay->watchMinimize(Owner, [this] { AppMinimize(); });

  // 17, 18. The hot-key receiver and the keys' identifiers. The keys
  // themselves are taken from the desktop only while they can act
  // (SyncHotKeys): an idle recorder leaves Esc to everyone else.
  if (services_.hotkeys) {
    FHotKeyWindow = true;
    services_.hotkeys->setHandler([this](std::int32_t id) {
      TMessage m;
      m.Msg = WM_HOTKEY;
      m.WParam = id;
      HotKeyWndProc(m);
    });
    FHotKey1 = services_.hotkeys->addAtom("FHotKey1");
    FHotKey2 = services_.hotkeys->addAtom("FHotKey2");
  }

  // 19.
  StopMode = 0;
  FFollowMouse = false;
  FRecordThread = nullptr;

  // 20. The tracking tick.
  FTrackTimer = new QTimer(timerOwner);
  FTrackTimer->setInterval(20);
  FTrackTimer->setTimerType(Qt::PreciseTimer);
  connect(FTrackTimer, &QTimer::timeout, this, [this] { TrackTick(); });
}

TScreenCamera::~TScreenCamera() {
  // Never leave a recording thread running on a destroyed camera.
  if (FRecordThread) FinishAndWait();

  // 1. Hot keys.
  if (services_.hotkeys) {
    services_.hotkeys->unregisterHotKey(FHotKey1);
    services_.hotkeys->unregisterHotKey(FHotKey2);
  }
  hotKeysTaken_ = false;
  // 2. Leftover temporary files.
  if (sys::fileExists(TempVideoFile)) sys::deleteFile(TempVideoFile);
  if (sys::fileExists(TempAudioFile)) sys::deleteFile(TempAudioFile);
  // 3. The hot-key receiver.
  if (services_.hotkeys) services_.hotkeys->setHandler(nullptr);
  FHotKeyWindow = false;
  // 4. What the camera created. The tracking timer goes with its owner,
  // but it must not tick into a destroyed camera.
  FCompressorNames.clear();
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
