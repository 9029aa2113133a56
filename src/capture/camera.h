// The capture engine: one camera object that holds every recording setting
// and the state of the running session.
//
// Threads: the camera is created, destroyed and configured on the main
// thread. A session runs on its own recording thread (TRecordAVIThread).
// FRecording and StopMode hand decisions between the two; the region and
// the counters are atomics read and written whole.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/services.h"
#include "capture/sound_recorder.h"
#include "platform/screen/screen.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/icm.h"
#include "platform/vfw/vfw_types.h"

namespace lumora::overlay {
class TFlashingWnd;
class SelectionForm;
}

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
  // Main thread. `Owner` owns the timers and windows the camera creates.
  TScreenCamera(QWidget* Owner, Services services);
  ~TScreenCamera() override;

  // ---- Fields --------------------------------------------------------
  QPointer<QWidget> FOwner;
  std::int32_t FScreenBitCount = 0;
  std::atomic<vfw::FOURCC> FCompressorHandler{HandlerMSVC};
  std::string FCompressorName = DefaultCompressorName;  // written by the recording thread
  std::atomic<bool> FRecording{false};
  std::int32_t FScreenWidth = 0;
  std::int32_t FScreenHeight = 0;
  std::atomic<std::uint32_t> FStartTime{0};
  std::atomic<double> FLastFrameGap{0};
  std::atomic<std::int32_t> FCurrentFrame{0};
  std::atomic<std::int32_t> FFramesWritten{0};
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
  overlay::TFlashingWnd* FFlashingWnd = nullptr;
  overlay::SelectionForm* FSelectionForm = nullptr;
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
  std::array<QWidget*, 4> FCrossLines{};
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
  // Returns a packed DIB of the image at BitCount bits, or null.
  std::uint8_t* BitmapToDib(const platform::Image& Bitmap, std::uint32_t BitCount);
  // Main thread.
  QImage* GrabPreview(int Left, int Top, int Width, int Height, int ColorFilter);

  // ---- Codec catalogue (main thread; FillCompressOptions any) ----------
  const std::vector<std::string>& ListCompressors();
  void ShowCompressorConfig(std::uint8_t Index, QWidget* ParentWindow);
  void FillCompressOptions(vfw::AVICOMPRESSOPTIONS& Options);

  // ---- Recording session (recording thread) ---------------------------
  std::int32_t RecordAVI(const std::string& FileName);

  // ---- Final file (recording thread) ----------------------------------
  vfw::PAVISTREAM OpenEditableStream(const std::string& FileName);  // throws std::runtime_error
  void SaveAviFile(const std::string& FileName, int StreamCount, std::array<vfw::PAVISTREAM, 2> Streams,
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
  // Ends a running session keeping its video and waits, processing events,
  // until its thread has finished. Main thread.
  void FinishAndWait();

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

private:
  friend class TRecordAVIThread;
  void raiseError(const std::string& message);
  bool askQuestion(const std::string& text);
  void startClockTimer();
  void stopClockTimer();
  void stopTrackAndHideFrame();
  void giveUp(std::uint8_t*& probeFrame);
  void takeDefaultCompressor();
  bool offerDefaultCompressor(const char* question, std::uint8_t*& probeFrame);
  void applyModeFlags();
  void keepFailedRecording(const std::string& why = "Запись не удалось сохранить полностью.");
  bool probeAlignment(vfw::HIC hic, std::uint8_t*& ProbeFrame, bool& grabFailed);

  // The sound of a session (sound_session.cpp): started with the frame
  // loop, stopped after it; FHasAudio says whether the file holds sound.
  void startSound();
  void setSoundOrigin(std::uint32_t originMs);
  void finishSound(std::uint32_t endMs);
  void tellUser(const std::string& text);

  Services services_;
  SoundRecorder sound_;  // used by the recording thread; its level by any
  platform::Image previewImage_;  // main thread's buffer
  std::uint8_t* loopFrame_ = nullptr;
  bool repeatWithDefault_ = false;        // the next session takes "MSVC"
  vfw::HRESULT lastSaveResult_ = 0;       // result of the last SaveAviFile
  std::string keptRecording_;             // where a failed recording was kept

public:
  // The file a failed recording of the last session was kept in, or empty.
  const std::string& KeptRecording() const { return keptRecording_; }
};

}  // namespace lumora::capture
