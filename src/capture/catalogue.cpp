// SPDX-License-Identifier: GPL-3.0-or-later
// The codec catalogue and the compression options.
#include <cstring>

#include "capture/camera.h"
#include "capture/computations.h"
#include "platform/vfw/icm.h"

namespace lumora::capture {

const std::vector<std::string>& TScreenCamera::ListCompressors() {
  // A running session holds its own entry; the catalogue the window shows
  // stays as it is until the session has ended.
  if (SessionBusy()) return FCompressorNames;

  // The test frame: the top-left corner of the screen at its depth.
  std::uint8_t* testFrame = GrabFrame(0, 0, TestFrameWidth, TestFrameHeight, Settings.FColorFilter);

  FCompressorCount = 0;
  FCompressorNames.clear();

  if (testFrame != nullptr) {
    // Every catalogue index 0..31; a candidate that does not open or
    // refuses the frame stays in the free slot until the next overwrites it.
    for (std::uint32_t i = 0; i < MaxCompressors; ++i) {
      vfw::ICINFO& slot = FCompressors[static_cast<std::size_t>(FCompressorCount)];
      if (!vfw::ICInfo(vfw::ICTYPE_VIDEO, i, &slot)) continue;
      vfw::HIC hic = vfw::ICOpen(slot.fccType, slot.fccHandler, vfw::ICMODE_QUERY);
      if (hic == nullptr) continue;
      if (vfw::ICSendMessage(hic, vfw::ICM_COMPRESS_QUERY, reinterpret_cast<std::intptr_t>(testFrame), 0) ==
          vfw::ICERR_OK) {
        vfw::ICGetInfo(hic, &slot, sizeof(vfw::ICINFO));
        ++FCompressorCount;
      }
      vfw::ICClose(hic);
    }
    // The descriptions, in catalogue order.
    for (int i = 0; i < FCompressorCount; ++i) {
      FCompressorNames.push_back(WideToUtf8(FCompressors[static_cast<std::size_t>(i)].szDescription, 128));
    }
  }
  FreeFrame(testFrame);
  return FCompressorNames;
}

void TScreenCamera::ShowCompressorConfig(std::uint8_t Index, QWidget* ParentWindow) {
  // A compressor's settings do not change under a running session.
  if (SessionBusy()) return;
  if (Index >= FCompressorCount) return;
  const vfw::ICINFO& entry = FCompressors[Index];
  vfw::HIC hic = vfw::ICOpen(entry.fccType, entry.fccHandler, vfw::ICMODE_QUERY);
  if (hic == nullptr) return;
  vfw::ICSendMessage(hic, vfw::ICM_CONFIGURE, reinterpret_cast<std::intptr_t>(ParentWindow), 0);
  vfw::ICClose(hic);
}

void TScreenCamera::FillCompressOptions(vfw::AVICOMPRESSOPTIONS& Options) {
  std::memset(&Options, 0, sizeof Options);
  Options.fccType = vfw::streamtypeVIDEO;
  Options.fccHandler = FCompressorHandler;
  Options.dwKeyFrameEvery = static_cast<std::uint32_t>(Settings.FKeyFrameEvery.load());
  Options.dwQuality = static_cast<std::uint32_t>(Settings.FQuality.load());
  Options.dwBytesPerSecond = 0;
  Options.dwFlags = vfw::AVICOMPRESSF_KEYFRAMES | vfw::AVICOMPRESSF_VALID;
}

}  // namespace lumora::capture
