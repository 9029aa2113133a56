// The final file: the temporary recording saved into the output file.
#include <stdexcept>

#include "capture/camera.h"
#include "capture/computations.h"

namespace lumora::capture {

vfw::PAVISTREAM TScreenCamera::OpenEditableStream(const std::string& FileName) {
  // 1.
  if (!sys::fileExists(FileName)) return nullptr;
  // 2.
  vfw::PAVIFILE file = nullptr;
  const vfw::HRESULT r = vfw::AVIFileOpenA(&file, FileName.c_str(), vfw::OF_READ, nullptr);
  if (r != 0) throw std::runtime_error(OpenErrorText(r));
  // 3.
  vfw::PAVISTREAM source = nullptr;
  if (vfw::AVIFileGetStream(file, &source, 0, 0) != 0) {
    vfw::AVIFileRelease(file);
    throw std::runtime_error("Unable to get AVI stream");
  }
  // 4.
  vfw::PAVISTREAM editable = nullptr;
  if (vfw::CreateEditableStream(&editable, source) != 0) {
    vfw::AVIStreamRelease(source);
    vfw::AVIFileRelease(file);
    throw std::runtime_error("Failed to create editable AVI file stream");
  }
  // 5.
  vfw::AVIStreamRelease(source);
  vfw::AVIFileRelease(file);
  return editable;
}

vfw::HRESULT TScreenCamera::SaveAviFile(const std::string& FileName, int StreamCount, std::array<vfw::PAVISTREAM, 2> Streams,
                                vfw::AVICOMPRESSOPTIONS* Options) {
  // 1.
  bool Continue = true;
  SaveProgressCamera = this;
  std::array<vfw::PAVISTREAM, 2> copy = Streams;
  vfw::PAVISTREAM compressed = nullptr;

  // 2. Recompression.
  if (Options != nullptr) {
    if (vfw::AVIMakeCompressedStream(&compressed, copy[0], Options, nullptr) != 0) {
      raiseError("Невозможно сжать AVI файл");
      return vfw::AVIERR_COMPRESSOR;
    }
    copy[0] = compressed;
  }

  // 3.
  if (sys::fileExists(FileName)) sys::deleteFile(FileName);

  // 4.
  vfw::AVICOMPRESSOPTIONS* noOptions[2] = {nullptr, nullptr};
  const vfw::HRESULT result =
      vfw::AVISaveV(FileName.c_str(), nullptr, &TScreenCamera::SaveProgressProc, StreamCount, copy.data(), noOptions);

  // 5. The last progress call, whatever the outcome.
  if (FOnSaveProgress) FOnSaveProgress(this, 100, Continue);

  // 6.
  if (compressed) vfw::AVIStreamRelease(compressed);

  // 7, 8.
  if (result == vfw::AVIERR_OK) {
    if (services_.questions) services_.questions->inform("Avi файл удачно создан!", "Information");
    if (!MainWindow.SessionFileName.empty() && !MainWindow.SaveFileName.empty()) {
      sys::renameFile(MainWindow.SaveDirectory + MainWindow.SessionFileName, MainWindow.SaveFileName);
    }
    if (MainWindow.SetStartCaption) MainWindow.SetStartCaption("Старт");
    return result;
  }
  raiseError(SaveErrorText(result));
  return result;
}

std::int32_t TScreenCamera::SaveProgressProc(std::int32_t Percent) {
  TScreenCamera* camera = SaveProgressCamera;
  if (camera == nullptr || !camera->FOnSaveProgress) return 0;
  bool flag = true;
  camera->FOnSaveProgress(camera, Percent, flag);
  return flag ? 0 : -1;
}

}  // namespace lumora::capture
