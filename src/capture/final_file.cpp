// SPDX-License-Identifier: GPL-3.0-or-later
// The final file: the temporary recording saved into the output file.
#include <cerrno>
#include <stdexcept>

#include "capture/camera.h"
#include "capture/computations.h"
#include "capture/output_format.h"
#include "capture/recording_session.h"

namespace lumora::capture {

namespace {
// The camera whose save runs on this thread: the save's progress callback
// has no room for it.
thread_local TScreenCamera* SaveProgressCamera = nullptr;
// Room a disk must have beyond a file's size not to count as full.
constexpr std::int64_t kFullDiskMargin = 1 << 20;
}  // namespace

vfw::PAVISTREAM TScreenCamera::OpenEditableStream(const std::string& FileName) {
  if (!sys::fileExists(FileName)) return nullptr;
  vfw::PAVIFILE file = nullptr;
  const vfw::HRESULT r = vfw::AVIFileOpenA(&file, FileName.c_str(), vfw::OF_READ, nullptr);
  if (r != 0) throw std::runtime_error(OpenErrorText(r));
  vfw::PAVISTREAM source = nullptr;
  if (vfw::AVIFileGetStream(file, &source, 0, 0) != 0) {
    vfw::AVIFileRelease(file);
    throw std::runtime_error("Unable to get AVI stream");
  }
  vfw::PAVISTREAM editable = nullptr;
  if (vfw::CreateEditableStream(&editable, source) != 0) {
    vfw::AVIStreamRelease(source);
    vfw::AVIFileRelease(file);
    throw std::runtime_error("Failed to create editable AVI file stream");
  }
  vfw::AVIStreamRelease(source);
  vfw::AVIFileRelease(file);
  return editable;
}

vfw::HRESULT TScreenCamera::SaveAviFile(const std::string& FileName, int StreamCount, std::array<vfw::PAVISTREAM, 2> Streams,
                                vfw::AVICOMPRESSOPTIONS* Options) {
  bool Continue = true;
  SaveProgressCamera = this;
  std::array<vfw::PAVISTREAM, 2> copy = Streams;
  vfw::PAVISTREAM compressed = nullptr;

  // Recompression.
  if (Options != nullptr) {
    if (vfw::AVIMakeCompressedStream(&compressed, copy[0], Options, nullptr) != 0) {
      raiseError("Невозможно сжать AVI файл");
      return vfw::AVIERR_COMPRESSOR;
    }
    copy[0] = compressed;
  }

  std::string written;
  if (!claimNewFile(FileName, written)) {
    if (compressed) vfw::AVIStreamRelease(compressed);
    return vfw::AVIERR_FILEOPEN;
  }

  vfw::AVICOMPRESSOPTIONS* noOptions[2] = {nullptr, nullptr};
  const vfw::HRESULT result =
      vfw::AVISaveV(written.c_str(), nullptr, &TScreenCamera::SaveProgressProc, StreamCount, copy.data(), noOptions);

  SaveProgressCamera = nullptr;
  // The last progress call, whatever the outcome.
  if (FOnSaveProgress) FOnSaveProgress(this, 100, Continue);
  if (compressed) vfw::AVIStreamRelease(compressed);
  return endSave(result, written, SavedSuccessText(Session->FSoundMissing));
}

// The file is written under a name nothing else has: whatever lies at
// FileName already is not this session's and stays as it is. The new file
// is made here, so nothing can take the name before the save.
bool TScreenCamera::claimNewFile(const std::string& FileName, std::string& written) {
  written = FileName;
  const std::size_t dot = FileName.rfind('.');
  const std::size_t slash = FileName.rfind('/');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  for (int n = 2; !sys::createNewFile(written); ++n) {
    if (errno != EEXIST || n > 1000) {
      const std::string why = sys::errnoText(errno);
      raiseError(SaveErrorText(vfw::AVIERR_FILEOPEN) + " " + written + ": " + why);
      return false;
    }
    written = hasExtension ? FileName.substr(0, dot) + "-" + std::to_string(n) + FileName.substr(dot)
                           : FileName + "-" + std::to_string(n);
  }
  return true;
}

vfw::HRESULT TScreenCamera::endSave(vfw::HRESULT result, const std::string& written, const std::string& successText,
                                    const std::string& failureDetail) {
  const TSaveTarget& target = saveTarget();
  if (result == vfw::AVIERR_OK) {
    savedFile_ = written;
    if (services_.questions) services_.questions->inform(successText, "Information");
    if (!target.SessionFileName.empty() && !target.SaveFileName.empty()) {
      // Only a complete file replaces the one the user chose. When the
      // rename fails the file stays where it was written, and the user
      // learns where.
      if (sys::renameFile(written, target.SaveFileName)) {
        savedFile_ = target.SaveFileName;
      } else {
        const std::string why = sys::errnoText(errno);
        if (services_.questions) {
          services_.questions->inform("Файл не удалось переименовать в " + target.SaveFileName + " (" + why +
                                          "). Запись сохранена в файле:\n" + written,
                                      "Notice");
        }
      }
    }
    if (target.SetStartCaption) target.SetStartCaption("Старт");
    return result;
  }
  // The file is this save's own, made above, and incomplete: it must not
  // stay in the user's folder looking like a finished video. A full disk
  // is said as such, with the folder, before the space is given back.
  std::string text = SaveErrorText(result) + failureDetail;
  if (result == vfw::AVIERR_FILEWRITE) {
    // What the save wrote is given back below: the room it had counts.
    text += FullDiskText(written, sys::fileSize(tempVideoFile_) + kFullDiskMargin - sys::fileSize(written));
  }
  sys::deleteFile(written);
  raiseError(text);
  return result;
}

vfw::HRESULT TScreenCamera::SaveConvertedFile(const std::string& FileName, TOutputFormat format, bool withSound,
                                              double seconds) {
  bool Continue = true;
  std::string written;
  if (!claimNewFile(FileName, written)) return vfw::AVIERR_FILEOPEN;
  platform::media::ConvertJob job;
  job.video = tempVideoFile_;
  job.format = format;
  job.output = written;
  if (format == TOutputFormat::Gif) {
    if (withSound) Session->FSoundMissing = GifNoSoundText();
  } else if (withSound) {
    job.sound = tempAudioFile_;
  }
  auto progress = [this](int percent) {
    bool go = true;
    if (FOnSaveProgress) FOnSaveProgress(this, percent, go);
    return go;
  };
  std::string detail;
  const platform::media::ConvertResult converted = platform::media::convertRecording(job, progress, detail);
  // The last progress call, whatever the outcome.
  if (FOnSaveProgress) FOnSaveProgress(this, 100, Continue);

  vfw::HRESULT result = vfw::AVIERR_OK;
  switch (converted) {
    case platform::media::ConvertResult::Done: break;
    case platform::media::ConvertResult::Cancelled: result = vfw::AVIERR_USERABORT; break;
    case platform::media::ConvertResult::ReadFailed: result = vfw::AVIERR_FILEREAD; break;
    case platform::media::ConvertResult::WriteFailed: result = vfw::AVIERR_FILEWRITE; break;
    case platform::media::ConvertResult::Unsupported: result = vfw::AVIERR_UNSUPPORTED; break;
  }
  // A stop asked for is said as it is; a failure with the library's words.
  const std::string why = result == vfw::AVIERR_OK || result == vfw::AVIERR_USERABORT || detail.empty()
                              ? std::string()
                              : " (" + detail + ")";
  return endSave(result, written, SavedFormatText(format, Session->FSoundMissing, seconds), why);
}

std::string FullDiskText(const std::string& path, std::int64_t needed) {
  const std::int64_t left = sys::freeBytes(path);
  if (left < 0 || left >= needed) return {};
  const std::size_t cut = path.rfind('/');
  const std::string folder = cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : path.substr(0, cut);
  return " Диск заполнен: в папке " + folder + " не хватило места.";
}

// One AVI of `video` and `sound` (when not empty) at `video`'s place: the
// streams are copied as they are, and the sound file goes once it is in.
// A file whose writer was killed comes out with a complete header and index.
// False leaves both files as they were.
bool JoinIntoOneFile(const std::string& video, const std::string& sound) {
  const std::string part = video + ".part";
  if (!sys::createNewFile(part)) return false;
  AviStreamRef v, a;
  try {
    v.reset(TScreenCamera::OpenEditableStream(video));
    if (!sound.empty()) a.reset(TScreenCamera::OpenEditableStream(sound));
  } catch (const std::exception&) {
    v.reset();
    a.reset();
  }
  vfw::HRESULT r = vfw::AVIERR_FILEREAD;
  if (v && (sound.empty() || a)) {
    std::array<vfw::PAVISTREAM, 2> streams{v.get(), a.get()};
    vfw::AVICOMPRESSOPTIONS* noOptions[2] = {nullptr, nullptr};
    r = vfw::AVISaveV(part.c_str(), nullptr, nullptr, a ? 2 : 1, streams.data(), noOptions);
  }
  v.reset();
  a.reset();
  if (r != vfw::AVIERR_OK || !sys::renameFile(part, video)) {
    sys::deleteFile(part);
    return false;
  }
  if (!sound.empty()) sys::deleteFile(sound);
  return true;
}

std::int32_t TScreenCamera::SaveProgressProc(std::int32_t Percent) {
  TScreenCamera* camera = SaveProgressCamera;
  if (camera == nullptr || !camera->FOnSaveProgress) return 0;
  bool flag = true;
  camera->FOnSaveProgress(camera, Percent, flag);
  return flag ? 0 : -1;
}

}  // namespace lumora::capture
