// SPDX-License-Identifier: GPL-3.0-or-later
// The capture engine: one camera object that holds every recording setting
// and the state of the running session.
//
// Threads. The main thread creates, configures and destroys the camera and
// runs start, stop, the hot keys, the clock and the tracking tick. One
// recording thread (TRecordAVIThread) per session runs RecordAVI: it grabs
// frames on time and hands them to the frame pipeline, whose encoder thread
// compresses and writes them in index order (capture/frame_pipeline.h).
//
// Every group of fields says at its declaration which thread writes it and
// which reads it. Nothing is called back with a lock held.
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
#include <optional>
#include <string>
#include <vector>

#include "capture/computations.h"
#include "capture/media_timeline.h"
#include "capture/preview_mailbox.h"
#include "capture/region_mode.h"
#include "capture/session_state.h"
#include "capture/services.h"
#include "capture/shared_text.h"
#include "capture/sound_recorder.h"
#include "platform/media/convert.h"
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
// The elapsed clock's tick.
inline constexpr int kClockTickMs = 1000;
inline constexpr int TestFrameWidth = 88;
inline constexpr int TestFrameHeight = 72;


// What one run of RecordAVI came to.
enum class TRecordResult : std::int32_t {
  RepeatWithDefault = -1,  // run again: the user took the default compressor
  GaveUp = 0,              // refused or failed
  Done = 1,                // recorded (and saved or discarded as told)
};

inline constexpr vfw::FOURCC HandlerMSVC = vfw::mmioFOURCC('M', 'S', 'V', 'C');
// One name for a compressor wherever it is shown: the catalogue's
// description, which the options dialog lists.
inline constexpr const char* DefaultCompressorName = "Microsoft Video 1";

// What the window lends the final save: the chosen path, the session's
// bare file name (in the chosen path's folder), and a way to set the start
// button's caption on the main thread. Written by the main thread while no
// session runs; read by the recording thread.
struct TSaveTarget {
  std::string SaveFileName;
  std::string SessionFileName;
  std::function<void(const std::string& caption)> SetStartCaption;
};

// Releases a frame made by GrabFrame and sets the pointer to null.
void FreeFrame(std::uint8_t*& Frame);

// What one session did, for the window and the command line to show: made
// when the session starts and kept until the next one starts.
struct TSessionRecord {
  // FStartTime, FCurrentFrame, FFramesGrabbed, FFramesDroppedLate and
  // FFramesDroppedFull are written by the recording thread, FFramesWritten
  // and FLastFrameGap by the encoder thread; read by any.
  std::atomic<std::uint32_t> FStartTime{0};
  std::atomic<double> FLastFrameGap{0};
  std::atomic<std::int32_t> FCurrentFrame{0};
  std::atomic<std::int32_t> FFramesWritten{0};
  std::atomic<std::int32_t> FFramesGrabbed{0};
  std::atomic<std::int32_t> FFramesDroppedLate{0};
  std::atomic<std::int32_t> FFramesDroppedFull{0};
  // The session's media time, shared by its frames and its sound: started
  // by the recording thread with the frame loop; read by any.
  MediaTimeline FTimeline;
  // Written by the sound's end on the recording thread; read by it for the
  // save and by any thread once the session ended.
  std::atomic<bool> FHasAudio{false};
  // The sound the file lacks and why, said with the success message;
  // empty when it lacks none. Written by the recording and the sound
  // thread; read by any.
  SharedText FSoundMissing;
};

// What the user set for the recordings. The atomics are written by the
// main thread and read by the main and the recording thread; the rest as
// each says.
struct TCameraSettings {
  std::atomic<std::int32_t> FRecordInterval{100};
  std::atomic<std::int32_t> FPlaybackRate{10};
  std::atomic<std::int32_t> FKeyFrameEvery{8};
  std::atomic<std::int32_t> FQuality{9000};
  std::atomic<std::int32_t> FCompressorIndex{-1};
  std::atomic<std::int32_t> FColorFilter{0};
  std::atomic<std::int32_t> FThreadPriority{0};
  std::atomic<TRegionMode> FRegionMode{TRegionMode::FollowMouse};
  std::atomic<bool> FRecordCursor{true};
  std::atomic<bool> FShowFrame{true};
  std::atomic<bool> FDrawCross{true};
  std::atomic<bool> FMinimizeOnStart{true};
  std::atomic<bool> FRestoreAfter{true};
  std::atomic<bool> FCompress{false};
  // Main thread only (the clock reads it).
  TDurationLimit FDuration{};
  // The sound of the next session: main thread, while no session runs;
  // the recording thread reads it when the frame loop starts.
  platform::audio::SourceChoice FSoundSource;
  // Where the next session's save goes: main thread, while no session runs.
  TSaveTarget FSaveTarget;
};

class TScreenCamera : public QObject {
  Q_OBJECT
public:
  // Main thread. `Owner` (the main window, or null) owns the timers and
  // windows the camera creates.
  TScreenCamera(QObject* Owner, Services services);
  ~TScreenCamera() override;

  // What the user set: written by the main thread; read by the main and the
  // recording thread as each member says.
  TCameraSettings Settings;

  // ---- The region ------------------------------------------------------
  // Written by the main thread (tracking tick, controls) and the recording
  // thread (follow-mouse recentring, the compressor's alignment); read by
  // both; each read and written whole.
  std::atomic<std::int32_t> FLeft{0};
  std::atomic<std::int32_t> FTop{0};
  std::atomic<std::int32_t> FWidth{300};
  std::atomic<std::int32_t> FHeight{200};
  // Follow the region mode (applyModeFlags, main thread); read by both.
  std::atomic<bool> FFollowMouse{false};
  std::atomic<bool> FFullScreen{false};
  std::atomic<bool> FSelectAtStart{false};
  std::atomic<bool> FPreviewOn{false};  // main thread writes; any reads

  // ---- The session -----------------------------------------------------
  // Recording, stopping (and how), saving or idle: see SessionStateCell for
  // who changes it.
  SessionStateCell FState;
  // How the last session was told to end (None before any was). Any thread.
  TStopMode StopMode() const { return FState.lastStop(); }
  // The session's compressor: written by the recording thread during a
  // session, by the main thread otherwise; read by any.
  std::atomic<vfw::FOURCC> FCompressorHandler{HandlerMSVC};
  SharedText FCompressorName{DefaultCompressorName};
  // What the running session (or, once it ended, the last one) did. Made
  // anew by StartRecording before the session's thread runs, and only then
  // replaced; the threads of the session use the record through this
  // pointer, which no one changes while they run.
  std::shared_ptr<TSessionRecord> Session = std::make_shared<TSessionRecord>();
  // The elapsed clock: main thread only.
  std::string FElapsedText;
  std::int32_t ClockSeconds = 0;
  std::int32_t ClockMinutes = 0;
  std::int32_t ClockHours = 0;

  // ---- The session's files ---------------------------------------------
  // Fixed at construction: this camera's own private folder.
  const std::string& TempVideoFile() const { return tempVideoFile_; }
  const std::string& TempAudioFile() const { return tempAudioFile_; }
  // Written by the main thread before the session's thread runs; read by
  // that thread.
  std::string OutputFileName;

  // ---- The selection screen (main thread) -------------------------------
  std::atomic<bool> SelectionPending{false};  // read by the recording thread too
  bool SelectionDragging = false;
  bool SelectionDrawn = false;
  // The corners of the rectangle being drawn.
  std::int32_t SelX1 = 0, SelY1 = 0, SelX2 = 0, SelY2 = 0;

  // ---- Screen (measured at construction and at each start; main thread) --
  std::int32_t FScreenBitCount = 0;
  std::int32_t FScreenWidth = 0;
  std::int32_t FScreenHeight = 0;

  // ---- The catalogue (main thread only) ----------------------------------
  // A session gets its catalogue entry handed when it starts, and
  // ListCompressors leaves the catalogue as it is while a session runs.
  std::int32_t FCompressorCount = 0;
  std::array<vfw::ICINFO, MaxCompressors> FCompressors{};
  std::vector<std::string> FCompressorNames;

  // ---- Events: assigned by the main thread while no session runs ---------
  // FOnUpdate, FOnRecordStart, FOnRecordStop, FOnSaveProgress: recording
  // thread; FOnError: the thread that failed; FOnPreview: main thread;
  // FOnNotice (something the user should learn that is no error, such as
  // the sound's fate): the recording or the sound thread.
  TNotifyEvent FOnUpdate;
  TNotifyEvent FOnRecordStart;
  TNotifyEvent FOnRecordStop;
  TErrorEvent FOnError;
  TPreviewEvent FOnPreview;
  TSaveProgressEvent FOnSaveProgress;
  TErrorEvent FOnNotice;

  // ---- Windows and timers the camera made (main thread) -------------------
  // Never null while the camera exists (services().overlay made them).
  overlay::IRegionFrame* FFlashingWnd = nullptr;
  overlay::ISelectionScreen* FSelectionForm = nullptr;
  std::array<overlay::ICrossLine*, 4> FCrossLines{};
  QTimer* FTrackTimer = nullptr;
  QTimer* FClockTimer = nullptr;
  QImage FPreviewBitmap;
  std::int32_t FHotKey1 = 0;  // Shift+Esc's identifier
  std::int32_t FHotKey2 = 0;  // Esc's identifier
  std::int32_t FHotKeyPause = 0;       // Pause's identifier
  std::int32_t FHotKeyShiftPause = 0;  // Shift+Pause's identifier
  // The thread of the running session (null when none runs).
  TRecordAVIThread* FRecordThread = nullptr;

  // The peak level of the sound being recorded, 0..1 (any thread).
  float SoundLevel() const;

  // ---- Frame grabber (any thread) -------------------------------------
  std::uint8_t* GrabFrame(int Left, int Top, int Width, int Height, int ColorFilter);
  // What a session needs of its first grab: the format of the frames the
  // region gives, with the grab itself proving that the screen gives them.
  // A block that GrabFrame's releases; the header alone where the depth
  // has no palette (nobody reads the pixels), else the whole packed DIB.
  std::uint8_t* GrabFormat(int Left, int Top, int Width, int Height, int ColorFilter);
  // The same packed DIB written into `block` of `blockBytes` (at least
  // PackedDibBytes of the frame); false (and the error raised) when no
  // frame was made. The frame loop's grab: with the preview on, the frame
  // is also handed to it. Rows go in `order`; where they go top row first
  // and the block lies in the screen's `memory`, a plain 32-bit copy lands
  // there straight from the screen and the cursor is drawn over it.
  bool GrabFrameInto(std::uint8_t* block, std::size_t blockBytes, int Left, int Top, int Width, int Height,
                     int ColorFilter, platform::RowOrder order = platform::RowOrder::BottomUp,
                     platform::ScreenMemory* memory = nullptr);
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
  TRecordResult RecordAVI(const std::string& FileName);

  // ---- Final file (recording thread) ----------------------------------
  static vfw::PAVISTREAM OpenEditableStream(const std::string& FileName);  // throws std::runtime_error
  // Returns the result of the save (AVIERR_OK on success).
  vfw::HRESULT SaveAviFile(const std::string& FileName, int StreamCount, std::array<vfw::PAVISTREAM, 2> Streams,
                   vfw::AVICOMPRESSOPTIONS* Options);
  static std::int32_t SaveProgressProc(std::int32_t Percent);
  // The kept recording (and its sound, `withSound`) written as `format`,
  // not AVI, into FileName, with the same progress, messages and care for
  // the user's files as SaveAviFile; `seconds` is the recording's length.
  vfw::HRESULT SaveConvertedFile(const std::string& FileName, platform::media::TOutputFormat format, bool withSound,
                                 double seconds);

  // ---- Session control (main thread) ----------------------------------
  void StartRecording(const std::string& FileName);
  void StopRecording();
  // Ends a running recording as Shift+Esc (Keep) or Esc (Discard) ends it,
  // for a request from elsewhere (another process). True when this call
  // decided how it ends. Main thread.
  bool EndRecording(TStopMode how);
  // Pauses (`pause`) or resumes the running recording: the pause button,
  // the Pause key, another process. While paused nothing is grabbed, the
  // clock stands still and the time is cut from the file. Main thread.
  PauseAnswer SetPaused(bool pause);
  // Pauses a recording that runs, resumes a paused one. Main thread.
  PauseAnswer TogglePause() { return SetPaused(!FState.paused()); }
  void HotKeyWndProc(TMessage& Message);
  // Esc: discards a running recording, or closes the selection screen and
  // starts nothing. Main thread.
  void EscapePressed();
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
  // X, Y: the pointer's position in screen pixels, as the form's mouse
  // event gives it.
  void SelectionMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  void SelectionMouseMove(int X, int Y);
  void SelectionMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

  const Services& services() const { return services_; }

  // The file a failed recording of the last session was kept in, or empty.
  // Written by the recording thread; read once the session is no longer
  // busy.
  const std::string& KeptRecording() const { return keptRecording_; }
  // Where the complete file of the last session's save lies: the chosen
  // name, or the session's name when it could not be renamed; empty when
  // nothing was saved. Written by the recording thread; read once the
  // session is no longer busy.
  const std::string& SavedFile() const { return savedFile_; }

  // A take ended with Esc is held in the private folder until the next
  // start of a recording or the camera's end, so that a stray Esc can be
  // undone. Main thread, while no session is busy.
  bool HasDiscardedRecording() const { return discarded_.has_value(); }
  // Saves the held take as a kept recording would have been saved, under
  // the name chosen for it, on a thread of its own (progress, cancel and
  // the end as for Shift+Esc). False when there is none or a session is
  // busy. Main thread.
  bool RestoreDiscarded();

signals:
  // The session's thread has ended and the camera is idle again (main
  // thread, after RecordThreadTerminate).
  void SessionEnded();
  // The running recording paused (true) or went on (false). Main thread.
  void PauseChanged(bool paused);

private:
  friend class TRecordAVIThread;
  friend class RecordingSession;
  friend class TemporaryAviOutput;
  void raiseError(const std::string& message);
  // The final save's beginning and end, whatever the format (final_file.cpp).
  bool claimNewFile(const std::string& FileName, std::string& written);
  vfw::HRESULT endSave(vfw::HRESULT result, const std::string& written, const std::string& successText,
                       const std::string& failureDetail = {});
  bool askQuestion(const std::string& text);
  void startClockTimer();
  void stopClockTimer();
  void stopTrackAndHideFrame();
  void applyModeFlags();
  void keepFailedRecording(const std::string& why = "Запись не удалось сохранить полностью.");
  // The discarded take (session.cpp): held by the recording thread at the
  // end of a session ended with Esc, saved by a thread of its own, dropped
  // by the main thread.
  void holdDiscarded(const std::string& fileName);
  void saveDiscarded();
  void dropDiscarded();
  void dropStaleDiscarded();
  void launchThread(TRecordAVIThread* thread);
  bool grabWith(int Left, int Top, int Width, int Height, int ColorFilter,
                const std::function<bool(const platform::Image&)>& make);
  bool writeDib(const platform::Image& Bitmap, std::uint32_t BitCount, std::uint8_t* block,
                platform::RowOrder order = platform::RowOrder::BottomUp);
  bool grabInPlace(std::uint8_t* block, platform::ScreenMemory& memory, int Left, int Top, int Width, int Height);
  void followRecordPriority();
  void announceLeftovers(const std::string& dir);

  // The sound of a session (sound_session.cpp): started with the frame
  // loop, stopped after it; FHasAudio says whether the file holds sound.
  void startSound();
  void setSoundOrigin(std::uint32_t originMs);
  void finishSound(std::uint32_t endMs);
  void soundNotSaved(const std::string& text);  // the sound could not go into the file
  void tellUser(const std::string& text);

  Services services_;
  QPointer<QObject> FOwner;     // the owner of the timers and windows
  std::string tempVideoFile_;   // "~vstream.avi" in the private folder, or empty
  std::string tempAudioFile_;   // "~astream.wav" beside it
  bool hotKeysTaken_ = false;       // main thread: the keys were asked for
  bool pauseKeysTaken_ = false;     // main thread: Pause and Shift+Pause were asked for
  // The elapsed clock across pauses (main thread): the session's thread has
  // asked for it to run, and what was left of its second when it paused.
  bool clockWanted_ = false;
  int clockLeftMs_ = kClockTickMs;
  SoundRecorder sound_;  // used by the recording thread; its level by any
  std::unique_ptr<overlay::IRegionFrame> flashingWnd_;      // FFlashingWnd
  std::unique_ptr<overlay::ISelectionScreen> selectionForm_;  // FSelectionForm
  platform::Image previewImage_;  // main thread's buffer
  PreviewMailbox preview_;        // the recording's frames for the preview
  // The catalogue entry of the session, handed over by StartRecording
  // before the thread runs (main thread writes, recording thread reads).
  struct SessionOrder {
    bool handed = false;
    std::int32_t compressorIndex = -1;
    bool entryValid = false;
    vfw::ICINFO entry{};
    TSaveTarget target;
  };
  SessionOrder sessionOrder_;
  SessionOrder takeSessionOrder();
  // Where the running session saves: the target handed with the session,
  // or, for a session run without StartRecording, the camera's own.
  const TSaveTarget& saveTarget() const { return sessionOrder_.handed ? sessionOrder_.target : Settings.FSaveTarget; }
  // Recording thread only (and the main thread once the thread ended).
  bool repeatWithDefault_ = false;        // the next session takes "MSVC"
  bool sessionErrorEnded_ = false;        // the last session ended in an error
  TStopMode sessionStop_ = TStopMode::None;  // how the frame loop was ended, read once when it ended
  std::atomic<bool> RestoreAfterCopy{true};  // recording thread writes, main reads
  std::atomic<bool> displayLost_{false};  // recording thread writes, any reads
  // The recording thread adds one as its very last act (release); the main
  // thread reads it where it learns that the thread ended (acquire), so
  // that all the thread did is seen there. Qt's queued signal carries the
  // news, but not in a way the thread checker can follow.
  std::atomic<std::uint32_t> threadsEnded_{0};
  std::string keptRecording_;             // where a failed recording was kept
  std::string savedFile_;                 // where the last save's complete file lies
  // The take the last session's Esc threw away, while it can be brought
  // back: written by the recording thread as the session ends and by the
  // main thread while no session is busy; read by the main thread.
  struct DiscardedTake {
    std::string video;     // in the private folder
    std::string sound;     // beside it, or empty
    std::string fileName;  // the session's file name, as handed to it
    TSaveTarget target;    // where its save was to go
  };
  std::optional<DiscardedTake> discarded_;
};

}  // namespace lumora::capture
