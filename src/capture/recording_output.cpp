// SPDX-License-Identifier: GPL-3.0-or-later
// The temporary AVI file a session records into, and its save into the
// user's file.
#include "capture/recording_output.h"

#include <array>
#include <exception>

#include "capture/camera.h"
#include "capture/output_format.h"
#include "capture/recording_session.h"
#include "capture/sound_recorder.h"

namespace lumora::capture {

namespace {

constexpr const char* kCreateFile = "Ошибка создания AVI файла.";
constexpr const char* kCreateStream = "Ошибка создания AVI.";
constexpr const char* kCompress = "ошибка при сжатии AVI.";
constexpr const char* kSetFormat = "Ошибка при установке AVI формата.";

// The flags the temporary stream's header has always carried (the
// compression options' key-frame and valid bits); readers ignore them.
constexpr std::uint32_t kTemporaryStreamFlags = vfw::AVICOMPRESSF_KEYFRAMES | vfw::AVICOMPRESSF_VALID;

}  // namespace

// Released in the order stream, compressing stream, file, after the
// options.
class TemporaryAviOutput final : public IRecordingOutput {
public:
  explicit TemporaryAviOutput(TScreenCamera& camera) : cam_(camera) {}
  ~TemporaryAviOutput() override { close(); }

  vfw::HRESULT open(const std::uint8_t* format, std::uint32_t formatBytes) override;
  std::int32_t writeFrame(std::int32_t index, const std::uint8_t* pixels, std::int32_t bytes) override {
    return vfw::AVIStreamWrite(compressed_.get(), index, 1, pixels, bytes, 0, nullptr, nullptr);
  }
  void close() override {
    stream_.reset();
    compressed_.reset();
    file_.reset();
    options_.release();
  }
  SaveOutcome save(const std::string& fileName) override;

private:
  TScreenCamera& cam_;
  CompressOptions options_;
  AviFileRef file_;
  AviStreamRef compressed_;
  AviStreamRef stream_;
};

std::unique_ptr<IRecordingOutput> makeTemporaryAviOutput(TScreenCamera& camera) {
  return std::make_unique<TemporaryAviOutput>(camera);
}

// The file, its stream, the compressing stream and its format.
vfw::HRESULT TemporaryAviOutput::open(const std::uint8_t* format, std::uint32_t formatBytes) {
  const std::string& temp = cam_.TempVideoFile();
  if (sys::fileExists(temp)) sys::deleteFile(temp);
  vfw::PAVIFILE file = nullptr;
  vfw::HRESULT r = vfw::AVIFileOpenA(&file, temp.c_str(), vfw::OF_WRITE | vfw::OF_CREATE, nullptr);
  file_.reset(file);
  if (r != vfw::AVIERR_OK) {
    cam_.raiseError(kCreateFile);
    return r;
  }

  const vfw::BITMAPINFOHEADER& header = DibHeaderOf(format);
  vfw::AVISTREAMINFOA info{};
  info.fccType = vfw::streamtypeVIDEO;
  info.fccHandler = 0;
  info.dwFlags = kTemporaryStreamFlags;
  info.dwScale = 1;
  info.dwRate = static_cast<std::uint32_t>(cam_.Settings.FPlaybackRate.load());
  info.dwSuggestedBufferSize = header.biSizeImage;
  info.rcFrame = {0, 0, header.biWidth, header.biHeight};
  vfw::PAVISTREAM stream = nullptr;
  r = vfw::AVIFileCreateStreamA(file_.get(), &stream, &info);
  stream_.reset(stream);
  if (r != vfw::AVIERR_OK) {
    cam_.raiseError(kCreateStream);
    return r;
  }

  options_.fill(cam_);
  vfw::PAVISTREAM compressed = nullptr;
  r = vfw::AVIMakeCompressedStream(&compressed, stream_.get(), options_.get(), nullptr);
  compressed_.reset(compressed);
  if (r != vfw::AVIERR_OK) {
    cam_.raiseError(kCompress);
    return r;
  }

  r = vfw::AVIStreamSetFormat(compressed_.get(), 0, format, static_cast<std::int32_t>(formatBytes));
  if (r != vfw::AVIERR_OK) {
    cam_.raiseError(kSetFormat);
    return r;
  }
  return vfw::AVIERR_OK;
}

// The temporary file saved into the output file.
SaveOutcome TemporaryAviOutput::save(const std::string& fileName) {
  AviStreamRef video, audio;
  try {
    video.reset(cam_.OpenEditableStream(cam_.TempVideoFile()));
  } catch (const std::exception& e) {
    cam_.raiseError(e.what());
    cam_.keepFailedRecording();
    return SaveOutcome::ReopenFailed;
  }
  // Sound that cannot be read back does not cost the video.
  try {
    if (cam_.Session->FHasAudio) audio.reset(cam_.OpenEditableStream(cam_.TempAudioFile()));
  } catch (const std::exception& e) {
    cam_.soundNotSaved(SoundMergeFailedText(e.what()));
  }
  if (!video && !audio) return SaveOutcome::Nothing;
  const std::array<vfw::PAVISTREAM, 2> streams{video.get(), audio.get()};
  const int count = audio ? 2 : 1;
  vfw::HRESULT r = vfw::AVIERR_OK;
  // The name the user chose says the file's type; the session's own name
  // carries the same extension.
  const std::string& chosen = cam_.saveTarget().SaveFileName;
  const TOutputFormat format = OutputFormatOf(chosen.empty() ? fileName : chosen);
  if (format != TOutputFormat::Avi) {
    // Files of other types are written from the recording as it lies on
    // disk, its pictures as the recording's compressor made them.
    vfw::AVISTREAMINFOA info{};
    double seconds = 0;
    if (video && vfw::AVIStreamInfoA(video.get(), &info, sizeof info) == vfw::AVIERR_OK && info.dwRate > 0) {
      seconds = static_cast<double>(info.dwLength) * info.dwScale / info.dwRate;
    }
    const bool withSound = audio != nullptr;
    video.reset();
    audio.reset();
    r = cam_.SaveConvertedFile(fileName, format, withSound, seconds);
  } else if (cam_.Settings.FCompress) {
    CompressOptions options;
    options.fill(cam_);
    r = cam_.SaveAviFile(fileName, count, streams, options.get());
  } else {
    r = cam_.SaveAviFile(fileName, count, streams, nullptr);
  }
  video.reset();
  audio.reset();
  if (r == vfw::AVIERR_OK) return SaveOutcome::Done;
  // A save that failed or was cancelled keeps the recording.
  if (r == vfw::AVIERR_USERABORT) {
    cam_.keepFailedRecording("Сохранение отменено.");
  } else {
    cam_.keepFailedRecording();
  }
  return SaveOutcome::Failed;
}

}  // namespace lumora::capture
