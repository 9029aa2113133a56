// One recording session: compressor choice, the temporary file, the frame
// loop, the final file and the clean-up.
#include <QDateTime>
#include <QMetaObject>
#include <cstring>

#include "capture/camera.h"
#include "capture/computations.h"
#include "overlay/flashing_wnd.h"
#include "platform/vfw/icm.h"

namespace lumora::capture {

namespace {

constexpr const char* kTooOld = "Ошибка: версия Video for Windows слишком старая!";
constexpr const char* kNoCodecChosen = "Вы не выбрали кодек, использовать кодек по умолчанию?";
constexpr const char* kCannotOpenCodec =
    "Ошибка: нельзя записать AVI файл, использую данный кодек.\r\nИспользовать кодек по умолчанию? ";
constexpr const char* kCodecRefuses =
    "Ошибка: ошибка в работе данного кодека...\r\nИспользовать кодек по умолчанию? ";
constexpr const char* kCannotWriteWithCodec =
    "Ошибка: нельзя записать AVI файл, используя данный кодек.\r\nИспользовать кодек по умолчанию? ";
constexpr const char* kAborted = "Прервано пользователем!";
constexpr const char* kCreateFile = "Ошибка создания AVI файла.";
constexpr const char* kCreateStream = "Ошибка создания AVI.";
constexpr const char* kCompress = "ошибка при сжатии AVI.";
constexpr const char* kSetFormat = "Ошибка при установке AVI формата.";
constexpr const char* kWrite = "Ошибка записи данных AVI в поток.";
constexpr const char* kMsvcFailed = "Ошибка создания AVI файла с кодеком Microsoft Video.";

const vfw::BITMAPINFOHEADER& headerOf(const std::uint8_t* frame) {
  return *reinterpret_cast<const vfw::BITMAPINFOHEADER*>(frame);
}

std::uint32_t formatBytes(const std::uint8_t* frame) {
  return headerOf(frame).biSize + 4 * headerOf(frame).biClrUsed;
}

}  // namespace

void TScreenCamera::takeDefaultCompressor() {
  FCompressorHandler = HandlerMSVC;
  FCompressorName = DefaultCompressorName;
}

// Asks whether to take the default compressor instead; No gives up.
bool TScreenCamera::offerDefaultCompressor(const char* question, std::uint8_t*& probeFrame) {
  if (askQuestion(question)) {
    takeDefaultCompressor();
    return true;
  }
  raiseError(kAborted);
  giveUp(probeFrame);
  return false;
}

void TScreenCamera::stopTrackAndHideFrame() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (FPreviewOn) return;
        FTrackTimer->stop();
        FFlashingWnd->hideWindow();
      },
      Qt::QueuedConnection);
}

void TScreenCamera::giveUp(std::uint8_t*& probeFrame) {
  FRecording = false;
  if (!FPreviewOn) stopTrackAndHideFrame();
  FreeFrame(probeFrame);
}

void TScreenCamera::startClockTimer() {
  QTimer* t = FClockTimer;
  QMetaObject::invokeMethod(t, [t] { if (!t->isActive()) t->start(); }, Qt::QueuedConnection);
}

void TScreenCamera::stopClockTimer() {
  QTimer* t = FClockTimer;
  QMetaObject::invokeMethod(t, [t] { t->stop(); }, Qt::QueuedConnection);
}

// A recording that could not be finished stays on disk under a name of its
// own, and the user is told where: frames already recorded are never thrown
// away without a word.
void TScreenCamera::keepFailedRecording(const std::string& why) {
  if (!sys::fileExists(TempVideoFile)) return;
  const std::string dir = TempVideoFile.substr(0, TempVideoFile.rfind('/') + 1);
  const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
  std::string kept = dir + "recording-" + stamp + ".avi";
  for (int n = 2; sys::fileExists(kept); ++n) kept = dir + "recording-" + stamp + "-" + std::to_string(n) + ".avi";
  if (!sys::renameFile(TempVideoFile, kept)) kept = TempVideoFile;
  keptRecording_ = kept;
  std::string text = why + " Записанные кадры сохранены в файле:\n" + kept;
  // The sound goes with its video.
  if (sys::fileExists(TempAudioFile)) {
    std::string keptSound = kept.substr(0, kept.size() - 4) + ".wav";
    if (kept == TempVideoFile || !sys::renameFile(TempAudioFile, keptSound)) keptSound = TempAudioFile;
    text += "\nЗвук записи: " + keptSound;
  }
  if (services_.questions) services_.questions->inform(text, "Notice");
}

// Looks for a frame size the compressor accepts: the region as it is, then
// aligned to 2, 4 and 8 pixels. An accepted aligned size becomes the
// region's. ProbeFrame is grabbed again for every size tried.
bool TScreenCamera::probeAlignment(vfw::HIC hic, std::uint8_t*& ProbeFrame, bool& grabFailed) {
  auto accepts = [&] {
    return vfw::ICSendMessage(hic, vfw::ICM_COMPRESS_QUERY, reinterpret_cast<std::intptr_t>(ProbeFrame), 0) ==
           vfw::ICERR_OK;
  };
  grabFailed = false;
  std::int32_t d = 1;
  std::int32_t cw = FWidth, ch = FHeight;
  bool accepted = accepts();
  while (!accepted) {
    d *= 2;
    if (d > 8) break;
    cw = AlignedCandidate(FWidth, d, FScreenWidth);
    ch = AlignedCandidate(FHeight, d, FScreenHeight);
    FreeFrame(ProbeFrame);
    ProbeFrame = GrabFrame(FLeft, FTop, cw, ch, FColorFilter);
    if (ProbeFrame == nullptr) {
      grabFailed = true;
      return false;
    }
    accepted = accepts();
  }
  if (accepted && d > 1) {
    FWidth = cw;
    FHeight = ch;
  }
  return accepted;
}

std::int32_t TScreenCamera::RecordAVI(const std::string& FileName) {
  sys::IClock& clock = *services_.clock;
  std::uint8_t* ProbeFrame = nullptr;
  const bool repeatWithDefault = repeatWithDefault_;
  repeatWithDefault_ = false;
  keptRecording_.clear();

  // 1. Version.
  if ((vfw::VideoForWindowsVersion() >> 16) < 0x010A) {
    raiseError(kTooOld);
    giveUp(ProbeFrame);
    return 0;
  }

  // 2. The probe frame.
  ProbeFrame = GrabFrame(FLeft, FTop, FWidth, FHeight, FColorFilter);
  if (ProbeFrame == nullptr) {
    giveUp(ProbeFrame);
    return 0;
  }

  // 3. The compressor.
  const std::int32_t index = FCompressorIndex;
  if (repeatWithDefault) {
    takeDefaultCompressor();
  } else if (index == -1) {
    if (!offerDefaultCompressor(kNoCodecChosen, ProbeFrame)) return 0;
  } else {
    vfw::HIC hic = nullptr;
    vfw::ICINFO entry{};
    if (index >= 0 && index < FCompressorCount) {
      entry = FCompressors[static_cast<std::size_t>(index)];
      hic = vfw::ICOpen(entry.fccType, entry.fccHandler, vfw::ICMODE_QUERY);
    }
    if (hic == nullptr) {
      if (!offerDefaultCompressor(kCannotOpenCodec, ProbeFrame)) return 0;
    } else {
      bool grabFailed = false;
      const bool accepted = probeAlignment(hic, ProbeFrame, grabFailed);
      vfw::ICClose(hic);
      if (grabFailed) {
        giveUp(ProbeFrame);
        return 0;
      }
      if (accepted) {
        FCompressorHandler = entry.fccHandler;
        FCompressorName = WideToUtf8(entry.szName, 16);
      } else {
        if (!offerDefaultCompressor(kCodecRefuses, ProbeFrame)) return 0;
        // The stream's format must describe the frames the loop writes,
        // which keep the region's own size.
        FreeFrame(ProbeFrame);
        ProbeFrame = GrabFrame(FLeft, FTop, FWidth, FHeight, FColorFilter);
        if (ProbeFrame == nullptr) {
          giveUp(ProbeFrame);
          return 0;
        }
      }
    }
  }

  // The default compressor codes whole 4 x 4 blocks: a region it refuses is
  // widened the same way as for a chosen compressor, rather than failing
  // the whole recording.
  if (FCompressorHandler == HandlerMSVC) {
    if (vfw::HIC hic = vfw::ICOpen(vfw::ICTYPE_VIDEO, HandlerMSVC, vfw::ICMODE_QUERY)) {
      bool grabFailed = false;
      probeAlignment(hic, ProbeFrame, grabFailed);
      vfw::ICClose(hic);
      if (grabFailed) {
        giveUp(ProbeFrame);
        return 0;
      }
    }
  }

  // Every frame of this session has the probe frame's size, whatever the
  // region's size fields say later: the stream's format cannot change.
  const std::int32_t frameWidth = headerOf(ProbeFrame).biWidth;
  const std::int32_t frameHeight = headerOf(ProbeFrame).biHeight;

  vfw::PAVIFILE file = nullptr;
  vfw::PAVISTREAM stream = nullptr;
  vfw::PAVISTREAM compressed = nullptr;
  vfw::AVICOMPRESSOPTIONS options{};
  bool optionsFilled = false;
  vfw::HRESULT lastResult = vfw::AVIERR_OK;
  bool writeFailed = false;

  // 4. The temporary file.
  vfw::AVIFileInit();
  if (sys::fileExists(TempVideoFile)) sys::deleteFile(TempVideoFile);
  lastResult = vfw::AVIFileOpenA(&file, TempVideoFile.c_str(), vfw::OF_WRITE | vfw::OF_CREATE, nullptr);
  if (lastResult != 0) {
    raiseError(kCreateFile);
  } else {
    // 5. The stream.
    vfw::AVISTREAMINFOA info{};
    info.fccType = vfw::streamtypeVIDEO;
    info.fccHandler = 0;
    info.dwFlags = 12;
    info.dwScale = 1;
    info.dwRate = static_cast<std::uint32_t>(FPlaybackRate.load());
    info.dwSuggestedBufferSize = headerOf(ProbeFrame).biSizeImage;
    info.rcFrame = {0, 0, headerOf(ProbeFrame).biWidth, headerOf(ProbeFrame).biHeight};
    lastResult = vfw::AVIFileCreateStreamA(file, &stream, &info);
    if (lastResult != 0) {
      raiseError(kCreateStream);
    } else {
      // 6. The compressing stream.
      FillCompressOptions(options);
      optionsFilled = true;
      lastResult = vfw::AVIMakeCompressedStream(&compressed, stream, &options, nullptr);
      if (lastResult != 0) {
        raiseError(kCompress);
      } else {
        // 7. The format.
        lastResult = vfw::AVIStreamSetFormat(compressed, 0, ProbeFrame, static_cast<std::int32_t>(formatBytes(ProbeFrame)));
        if (lastResult != 0) {
          raiseError(kSetFormat);
        } else {
          FreeFrame(ProbeFrame);

          // 8. The frame loop.
          std::int32_t LastIndex = 0;
          std::uint32_t LastWriteTime = 0;
          std::uint32_t LastUpdateTime = 0;
          FFramesWritten = 0;
          FLastFrameGap = 0;
          startSound();
          FStartTime = clock.nowMs();
          setSoundOrigin(FStartTime);
          if (FOnRecordStart) FOnRecordStart(this);
          startClockTimer();

          while (FRecording) {
            const std::uint32_t Now = clock.nowMs() - FStartTime;
            if (FFollowMouse && services_.screen) {
              int x = 0, y = 0;
              if (services_.screen->cursorPos(x, y)) {
                FLeft = x - frameWidth / 2;
                FTop = y - frameHeight / 2;
              }
            }
            loopFrame_ = GrabFrame(FLeft, FTop, frameWidth, frameHeight, FColorFilter);
            const std::int32_t interval = FRecordInterval;
            FCurrentFrame = FrameIndexFor(Now, interval);
            const std::int32_t current = FCurrentFrame;
            // Index 0 is written once: a second frame there would go back
            // in time.
            const bool due = (current == 0 && FFramesWritten == 0) || current > LastIndex;
            if (loopFrame_ != nullptr && due) {
              const auto& h = headerOf(loopFrame_);
              lastResult = vfw::AVIStreamWrite(compressed, current, 1, loopFrame_ + formatBytes(loopFrame_),
                                               static_cast<std::int32_t>(h.biSizeImage), 0, nullptr, nullptr);
              if (lastResult != 0) {
                raiseError(kWrite);
                writeFailed = true;
                FreeFrame(loopFrame_);
                break;
              }
              ++FFramesWritten;
              FLastFrameGap = static_cast<double>(Now - LastWriteTime);
              LastWriteTime = Now;
              LastIndex = current;
            }
            FreeFrame(loopFrame_);
            if (Now > LastUpdateTime + 250) {
              LastUpdateTime = Now;
              if (FOnUpdate) FOnUpdate(this);
            }
            // Pacing, in slices so that a stop is seen quickly. Each slice
            // ends at a deadline counted from the end of the work, so the
            // small overshoot of every sleep does not pile up into a pass
            // longer than the interval.
            const std::uint32_t workEnd = clock.nowMs();
            const std::uint32_t Work = workEnd - FStartTime - Now;
            const PacingPlan plan = PacingFor(interval, Work);
            std::uint32_t deadline = workEnd;
            for (std::int32_t i = 0; i < plan.slices; ++i) {
              deadline += static_cast<std::uint32_t>(plan.sliceMs);
              clock.sleepUntilMs(deadline);
              if (!FRecording) break;
            }
            if (FRecording && plan.remainderMs > 0) clock.sleepUntilMs(deadline + static_cast<std::uint32_t>(plan.remainderMs));
            RestoreAfterCopy = FRestoreAfter.load();
          }
          finishSound(clock.nowMs());
          if (FOnRecordStop) FOnRecordStop(this);
        }
      }
    }
  }

  // 9. Release.
  stopClockTimer();
  if (optionsFilled) {
    vfw::AVICOMPRESSOPTIONS* p = &options;
    vfw::AVISaveOptionsFree(1, &p);
  }
  if (stream) vfw::AVIStreamRelease(stream);
  if (compressed) vfw::AVIStreamRelease(compressed);
  if (file) vfw::AVIFileRelease(file);
  FreeFrame(ProbeFrame);
  FreeFrame(loopFrame_);

  // A write that failed part-way leaves a file that ends where the disk
  // allowed: keep it for the user instead of deleting it below.
  if (writeFailed && FFramesWritten > 0) keepFailedRecording();

  // 10. The final file.
  if (lastResult == 0 && StopMode == 1) {
    std::array<vfw::PAVISTREAM, 2> streams{nullptr, nullptr};
    try {
      streams[0] = OpenEditableStream(TempVideoFile);
    } catch (...) {
      if (streams[0]) vfw::AVIStreamRelease(streams[0]);
      throw;
    }
    // Sound that cannot be read back does not cost the video.
    try {
      if (FHasAudio) streams[1] = OpenEditableStream(TempAudioFile);
    } catch (const std::exception& e) {
      tellUser(SoundMergeFailedText(e.what()));
    }
    const int count = streams[1] != nullptr ? 2 : 1;
    lastSaveResult_ = vfw::AVIERR_OK;
    if (FCompress) {
      vfw::AVICOMPRESSOPTIONS saveOptions{};
      FillCompressOptions(saveOptions);
      if (streams[0] || streams[1]) SaveAviFile(FileName, count, streams, &saveOptions);
      vfw::AVICOMPRESSOPTIONS* p = &saveOptions;
      vfw::AVISaveOptionsFree(1, &p);
    } else if (streams[0] || streams[1]) {
      SaveAviFile(FileName, count, streams, nullptr);
    }
    if (streams[0]) vfw::AVIStreamRelease(streams[0]);
    if (streams[1]) vfw::AVIStreamRelease(streams[1]);
    // A save that failed for any reason but the user's own cancel keeps
    // the recording.
    if (lastSaveResult_ != vfw::AVIERR_OK && lastSaveResult_ != vfw::AVIERR_USERABORT) keepFailedRecording();
  }

  // 11.
  vfw::AVIFileExit();
  if (sys::fileExists(TempVideoFile)) sys::deleteFile(TempVideoFile);
  if (sys::fileExists(TempAudioFile)) sys::deleteFile(TempAudioFile);

  // 12. Result.
  if (lastResult == 0) return 1;
  if (FCompressorHandler == HandlerMSVC) {
    raiseError(kMsvcFailed);
    giveUp(ProbeFrame);
    return 0;
  }
  if (!offerDefaultCompressor(kCannotWriteWithCodec, ProbeFrame)) return 0;
  repeatWithDefault_ = true;
  return -1;
}

}  // namespace lumora::capture
