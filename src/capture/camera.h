// The capture engine: one camera object that holds every recording setting
// and the state of the running session.
//
// Threads. The main thread creates, configures and destroys the camera and
// runs start, stop, the hot keys, the clock and the tracking tick. One
// recording thread (TRecordAVIThread) per session runs RecordAVI: it grabs
// frames on time and hands them to the frame pipeline, whose encoder thread
// compresses and writes them in index order (capture/frame_pipeline.h).
//
// Who writes and who reads each group of fields (M main thread, R the
// recording thread, E the encoder thread, "any" means every thread):
//
//   settings: FRecordInterval, FPlaybackRate, FKeyFrameEvery, FQuality,
//     FCompressorIndex, FColorFilter, FThreadPriority and the Boolean
//     switches                      written by M; read by M and R (atomics)
//   region: FLeft, FTop, FWidth, FHeight
//                                   written by M (tracking tick, controls)
//                                   and R (follow-mouse recentring, the
//                                   compressor's alignment); read by both;
//                                   each an atomic read and written whole
//   FRecording, StopMode            written by M (start, stop, hot keys) and
//                                   by R only to end its own session (a
//                                   refusal, a failed write, a lost display);
//                                   read by both (atomics)
//   FCompressorHandler              written by R during a session, by M
//                                   otherwise; read by both (atomic)
//   FCompressorName                 written by R during a session, by M
//                                   otherwise; read by any (SharedText: whole
//                                   copies under its own lock)
//   FStartTime, FCurrentFrame, FFramesGrabbed, FFramesDroppedLate
//                                   written by R; read by any (atomics)
//   FFramesWritten, FLastFrameGap   written by E (and reset by R before the
//                                   encoder starts); read by any (atomics)
//   FFramesDroppedFull              written by R; read by any (atomic)
//   the catalogue: FCompressors, FCompressorCount, FCompressorNames
//                                   written and read by M only; a session
//                                   gets its catalogue entry handed when it
//                                   starts, and ListCompressors leaves the
//                                   catalogue as it is while a session runs
//   FDuration, FElapsedText, FPreviewBitmap, the timers, the windows,
//     FRecordThread, FHotKey1/2     main thread only
//   the events                      assigned by M while no session runs;
//                                   raised as the event table says
//   OutputFileName                  written by M before the thread runs,
//                                   read by R
//   KeptRecording()                 written by R during a session; read by M
//                                   only once the session's thread has ended
//
// Nothing is called back with a lock held.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/computations.h"
#include "capture/services.h"
#include "capture/shared_text.h"
#include "capture/sound_recorder.h"
#include "platform/screen/screen.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/icm.h"
#include "platform/vfw/vfw_types.h"

class QWidget;

namespace lumora::capture {

class TScreenCamera;
class TRecordAVIThread;

using TNotifyEvent = std::function<void(TScreenCamera* Sender)>;
using TErrorEvent = std::function<void(TScreenCamera* Sender, const std::string& Message)>;
// Bitmap may be null; it stays the camera's and is only valid during the call.
using TPreviewEvent =
    std::function<void(TScreenCamera* Sender, const QImage* Bitmap, bool PreviewActive, bool Recording)>;
using TSaveProgressEvent = std::function<void(TScreenCamera* Sender, std::int32_t Percent, bool& Continue)>;

struct TDurationLimit {
  bool Enabled = false;
  std::uint8_t Hours = 0;
  std::uint8_t Minutes = 0;
  std::uint8_t Seconds = 0;
};

// A window message as the hot-key window receives it.
struct TMessage {
  std::uint32_t Msg = 0;
  std::intptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};
inline constexpr std::uint32_t WM_HOTKEY = 786;

inline constexpr int MaxCompressors = 32;
inline constexpr int TestFrameWidth = 88;
inline constexpr int TestFrameHeight = 72;

inline constexpr vfw::FOURCC HandlerMSVC = vfw::mmioFOURCC('M', 'S', 'V', 'C');
inline constexpr const char* DefaultCompressorName = "Microsoft Video Codec";

// ---- Unit globals of the capture unit ---------------------------------
extern std::atomic<std::uint8_t> StopMode;
extern std::string TempVideoFile;
extern std::string TempAudioFile;
extern std::string OutputFileName;
extern std::atomic<bool> SelectionPending;
extern std::atomic<bool> RestoreAfterCopy;
extern bool SelectionDragging;
extern bool SelectionDrawn;
extern std::atomic<std::int32_t> ClockSeconds;
extern std::atomic<std::int32_t> ClockMinutes;
extern std::atomic<std::int32_t> ClockHours;
extern std::int32_t SelX1, SelY1, SelX2, SelY2;
extern TScreenCamera* SaveProgressCamera;

// What the main window lends the final save: the chosen path, its folder,
// the session's bare file name, and a way to set the start button's
// caption on the main thread. Empty until a window fills it.
struct MainWindowLink {
  std::string SaveFileName;
  std::string SaveDirectory;
  std::string SessionFileName;
  std::function<void(const std::string& caption)> SetStartCaption;
  // Shows a message about a recording kept in the temporary folder.
  std::function<void(const std::string& text)> ShowNotice;
};
extern MainWindowLink MainWindow;

// Releases a frame made by GrabFrame and sets the pointer to null.
void FreeFrame(std::uint8_t*& Frame);

class TScreenCamera : public QObject {
  Q_OBJECT
public:
  // Main thread. `Owner` (the main window, or null) owns the timers and
  // windows the camera creates.
  TScreenCamera(QObject* Owner, Services services);
  ~TScreenCamera() override;

  // ---- Fields --------------------------------------------------------
  QPointer<QObject> FOwner;
  std::int32_t FScreenBitCount = 0;
  std::atomic<vfw::FOURCC> FCompressorHandler{HandlerMSVC};
  SharedText FCompressorName{DefaultCompressorName};
  std::atomic<bool> FRecording{false};
  std::int32_t FScreenWidth = 0;
  std::int32_t FScreenHeight = 0;
  std::atomic<std::uint32_t> FStartTime{0};
  std::atomic<double> FLastFrameGap{0};
  std::atomic<std::int32_t> FCurrentFrame{0};
  std::atomic<std::int32_t> FFramesWritten{0};
  // What became of the frames of the session (see FrameCounts).
  std::atomic<std::int32_t> FFramesGrabbed{0};
  std::atomic<std::int32_t> FFramesDroppedLate{0};
  std::atomic<std::int32_t> FFramesDroppedFull{0};
  TNotifyEvent FOnUpdate;
  TNotifyEvent FOnRecordStart;
  TNotifyEvent FOnRecordStop;
  TErrorEvent FOnError;
  TPreviewEvent FOnPreview;
  TSaveProgressEvent FOnSaveProgress;
  std::atomic<std::int32_t> FLeft{0};
  std::atomic<std::int32_t> FTop{0};
  std::atomic<std::int32_t> FWidth{300};
  std::atomic<std::int32_t> FHeight{200};
  std::atomic<std::int32_t> FThreadPriority{0};
  TRecordAVIThread* FRecordThread = nullptr;
  std::atomic<std::int32_t> FPlaybackRate{10};
  std::atomic<std::int32_t> FRecordInterval{100};
  std::atomic<std::int32_t> FKeyFrameEvery{8};
  std::atomic<std::int32_t> FCompressorIndex{-1};
  std::atomic<std::int32_t> FQuality{9000};
  std::int32_t FCompressorCount = 0;
  std::array<vfw::ICINFO, MaxCompressors> FCompressors{};
  std::atomic<std::int32_t> FColorFilter{0};
  // The overlay windows, made by services().overlay; never null while the
  // camera exists. Main thread.
  overlay::IRegionFrame* FFlashingWnd = nullptr;
  overlay::ISelectionScreen* FSelectionForm = nullptr;
  QTimer* FTrackTimer = nullptr;
  QTimer* FClockTimer = nullptr;
  std::atomic<bool> FFollowMouse{false};
  std::atomic<bool> FRecordCursor{true};
  std::atomic<bool> FHasAudio{false};
  std::atomic<bool> FShowFrame{true};
  std::atomic<bool> FDrawCross{true};
  std::atomic<bool> FMinimizeOnStart{true};
  std::atomic<bool> FRestoreAfter{true};
  std::atomic<bool> FFullScreen{false};
  std::atomic<bool> FPreviewOn{false};
  std::atomic<bool> FSelectAtStart{false};
  std::atomic<bool> FCompress{false};
  TDurationLimit FDuration{};
  std::string FElapsedText;
  bool FHotKeyWindow = false;  // the hot-key receiver exists
  std::int32_t FHotKey1 = 0;
  std::int32_t FHotKey2 = 0;
  QImage FPreviewBitmap;
  std::atomic<std::uint8_t> FRegionMode{1};
  std::array<overlay::ICrossLine*, 4> FCrossLines{};
  std::vector<std::string> FCompressorNames;
  // The sound of the next session: main thread, while no session runs;
  // the recording thread reads it when the frame loop starts.
  platform::audio::SourceChoice FSoundSource;
  // Something the user should learn that is no error (the sound's fate).
  // Called from the recording thread or the sound thread.
  TErrorEvent FOnNotice;
  // The peak level of the sound being recorded, 0..1 (any thread).
  float SoundLevel() const;

  // ---- Frame grabber (any thread) -------------------------------------
  std::uint8_t* GrabFrame(int Left, int Top, int Width, int Height, int ColorFilter);
  // The same packed DIB written into `block` of `blockBytes` (at least
  // PackedDibBytes of the frame); false (and the error raised) when no
  // frame was made.
  bool GrabFrameInto(std::uint8_t* block, std::size_t blockBytes, int Left, int Top, int Width, int Height,
                     int ColorFilter);
  // Returns a packed DIB of the image at BitCount bits, or null.
  std::uint8_t* BitmapToDib(const platform::Image& Bitmap, std::uint32_t BitCount);
  // Main thread.
  QImage* GrabPreview(int Left, int Top, int Width, int Height, int ColorFilter);

  // ---- Codec catalogue (main thread; FillCompressOptions any) ----------
  // While a session runs (SessionBusy) the catalogue is left as it is and
  // the configure dialog is not shown: the session uses its entry.
  const std::vector<std::string>& ListCompressors();
  void ShowCompressorConfig(std::uint8_t Index, QWidget* ParentWindow);
  void FillCompressOptions(vfw::AVICOMPRESSOPTIONS& Options);

  // ---- Recording session (recording thread) ---------------------------
  std::int32_t RecordAVI(const std::string& FileName);

  // ---- Final file (recording thread) ----------------------------------
  vfw::PAVISTREAM OpenEditableStream(const std::string& FileName);  // throws std::runtime_error
  // Returns the result of the save (AVIERR_OK on success).
  vfw::HRESULT SaveAviFile(const std::string& FileName, int StreamCount, std::array<vfw::PAVISTREAM, 2> Streams,
                   vfw::AVICOMPRESSOPTIONS* Options);
  static std::int32_t SaveProgressProc(std::int32_t Percent);

  // ---- Session control (main thread) ----------------------------------
  void StartRecording(const std::string& FileName);
  void StopRecording();
  void HotKeyWndProc(TMessage& Message);
  void ClockTimerTick();
  void RecordThreadTerminate();
  // True while a recording thread exists (also while it still saves).
  bool SessionBusy() const { return FRecordThread != nullptr; }
  // The counters of the session, read together. Any thread.
  FrameCounts Counts() const;
  // The last session ended because the display went away (it was kept and
  // saved as Shift+Esc would). Any thread.
  bool DisplayLost() const { return displayLost_.load(); }
  // Ends a running session keeping its video and waits, processing events,
  // until its thread has finished. Main thread.
  void FinishAndWait();
  // For a main thread that can no longer run its event loop (its display
  // is gone): ends a running session keeping its video, as Shift+Esc does,
  // and waits for the recording thread to end. Only where the thread needs
  // nothing from the main thread to finish (the command line answers its
  // questions and progress on the recording thread; the window abandons
  // its main-thread calls first). Main thread.
  void FinishWithoutEventLoop();
  // True while both Shift+Esc and Esc are held for the camera; false while
  // they need not be (see SyncHotKeys) and when another program holds
  // either of them. Main thread.
  bool HotKeysHeld() const;
  // Takes the two hot keys when they can act and gives them back when they
  // cannot. Every change of the recording, the pending selection or the
  // preview calls it; the tracking tick too. Main thread.
  void SyncHotKeys();

  // ---- Tracking tick and preview (main thread) ------------------------
  void TrackTick();
  void SetPreview(bool On);
  void AppMinimize();

  // ---- Selection screen (main thread) ---------------------------------
  void ShowSelectionScreen();
  void SelectionMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift);
  void SelectionMouseMove();
  void SelectionMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift);

  const Services& services() const { return services_; }

signals:
  // The session's thread has ended and the camera is idle again (main
  // thread, after RecordThreadTerminate).
  void SessionEnded();

private:
  friend class TRecordAVIThread;
  friend class RecordingSession;
  void raiseError(const std::string& message);
  bool askQuestion(const std::string& text);
  void startClockTimer();
  void stopClockTimer();
  void stopTrackAndHideFrame();
  void applyModeFlags();
  void keepFailedRecording(const std::string& why = "Запись не удалось сохранить полностью.");
  bool grabWith(int Left, int Top, int Width, int Height, int ColorFilter,
                const std::function<bool(const platform::Image&)>& make);
  bool writeDib(const platform::Image& Bitmap, std::uint32_t BitCount, std::uint8_t* block);

  // The sound of a session (sound_session.cpp): started with the frame
  // loop, stopped after it; FHasAudio says whether the file holds sound.
  void startSound();
  void setSoundOrigin(std::uint32_t originMs);
  void finishSound(std::uint32_t endMs);
  void tellUser(const std::string& text);

  Services services_;
  SoundRecorder sound_;  // used by the recording thread; its level by any
  std::unique_ptr<overlay::IRegionFrame> flashingWnd_;      // FFlashingWnd
  std::unique_ptr<overlay::ISelectionScreen> selectionForm_;  // FSelectionForm
  platform::Image previewImage_;  // main thread's buffer
  // The catalogue entry of the session, handed over by StartRecording
  // before the thread runs (main thread writes, recording thread reads).
  struct SessionOrder {
    bool handed = false;
    std::int32_t compressorIndex = -1;
    bool entryValid = false;
    vfw::ICINFO entry{};
  };
  SessionOrder sessionOrder_;
  SessionOrder takeSessionOrder();
  // Recording thread only.
  bool repeatWithDefault_ = false;        // the next session takes "MSVC"
  bool sessionErrorEnded_ = false;        // the last session ended in an error
  std::atomic<bool> displayLost_{false};  // recording thread writes, any reads
  std::string keptRecording_;             // where a failed recording was kept
  std::string savedFile_;                 // where the last save's complete file lies
  bool hotKeysTaken_ = false;             // main thread: the keys were asked for

public:
  // The file a failed recording of the last session was kept in, or empty.
  const std::string& KeptRecording() const { return keptRecording_; }
  // Where the complete file of the last session's save lies: the chosen
  // name, or the session's name when it could not be renamed; empty when
  // nothing was saved. Written by the recording thread; read once the
  // session is no longer busy.
  const std::string& SavedFile() const { return savedFile_; }
};

}  // namespace lumora::capture
