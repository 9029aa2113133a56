// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the AVI reader over a file the way the final save does (open, first
// stream, editable stream, AVISaveV), optionally recompressing, and collects
// every result. Shared by the damaged-file tests and the fuzzer.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/vfw/avifile.h"

namespace lumora::vfwtest {

using namespace lumora::vfw;

// The codes a damaged or hostile file may legitimately produce.
inline const std::set<HRESULT>& acceptableReadResults() {
  // AVIERR_ERROR is not in this set, yet copy and recompress start with it, so test the entries of
  // `all` against the set, since those fields may never have been assigned.
  static const std::set<HRESULT> codes = {AVIERR_OK,          AVIERR_BADFORMAT, AVIERR_FILEREAD,
                                          AVIERR_FILEOPEN,    AVIERR_MEMORY,    AVIERR_UNSUPPORTED,
                                          AVIERR_NODATA,      AVIERR_NOCOMPRESSOR, AVIERR_BADPARAM};
  return codes;
}

struct Exercise {
  HRESULT open = AVIERR_OK;
  HRESULT copy = AVIERR_ERROR;       // AVISaveV without compression (when opened)
  HRESULT recompress = AVIERR_ERROR; // AVIMakeCompressedStream + AVISaveV (when asked)
  // One entry for each call that returns an HRESULT, in call order; an early return leaves the
  // list shorter.
  std::vector<HRESULT> all;
};

// A recompressWith of 0 skips the second save. The default maxPixels is 1048576, so 1024x1024 is
// still recompressed and 1025x1024 is not. Whatever was at `out` is lost, as it is removed after
// each save.
inline Exercise exerciseReader(const std::string& path, const std::string& out, FOURCC recompressWith = 0,
                               long long maxPixels = 1 << 20) {
  Exercise e;
  PAVIFILE file = nullptr;
  e.open = AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr);
  e.all.push_back(e.open);
  if (e.open != AVIERR_OK) return e;
  PAVISTREAM source = nullptr;
  HRESULT r = AVIFileGetStream(file, &source, 0, 0);
  e.all.push_back(r);
  PAVISTREAM editable = nullptr;
  if (r == AVIERR_OK) {
    r = CreateEditableStream(&editable, source);
    e.all.push_back(r);
    AVIStreamRelease(source);
  }
  // From here on only the editable stream is used, so the reader also has to work once the
  // caller's file and source references are gone.
  AVIFileRelease(file);
  // Null when either fetching the stream or making the editable one failed; both codes are already
  // in `all`.
  if (!editable) return e;

  AVISTREAMINFOA si{};
  e.all.push_back(AVIStreamInfoA(editable, &si, sizeof si));
  std::int32_t cb = 0;
  e.all.push_back(AVIStreamReadFormat(editable, 0, nullptr, &cb));
  // The first call asked only for the size. A size of zero or less still gets one byte, so data()
  // is not null.
  std::vector<unsigned char> fmt(static_cast<std::size_t>(cb > 0 ? cb : 1));
  e.all.push_back(AVIStreamReadFormat(editable, 0, fmt.data(), &cb));

  AVICOMPRESSOPTIONS* none[1] = {nullptr};
  PAVISTREAM list[1] = {editable};
  e.copy = AVISaveV(out.c_str(), nullptr, nullptr, 1, list, none);
  e.all.push_back(e.copy);
  std::remove(out.c_str());

  const long long pixels = static_cast<long long>(si.rcFrame.right - si.rcFrame.left) *
                           static_cast<long long>(si.rcFrame.bottom - si.rcFrame.top);
  if (recompressWith != 0 && pixels > 0 && pixels <= maxPixels) {
    AVICOMPRESSOPTIONS o{};
    o.fccType = streamtypeVIDEO;
    o.fccHandler = recompressWith;
    o.dwQuality = 7500;
    o.dwKeyFrameEvery = 5;
    o.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
    PAVISTREAM compressed = nullptr;
    r = AVIMakeCompressedStream(&compressed, editable, &o, nullptr);
    e.all.push_back(r);
    if (r == AVIERR_OK) {
      // The compression settings belong to this stream, so the save again gets null options.
      list[0] = compressed;
      e.recompress = AVISaveV(out.c_str(), nullptr, nullptr, 1, list, none);
      e.all.push_back(e.recompress);
      std::remove(out.c_str());
      AVIStreamRelease(compressed);
    } else {
      // No save took place, so the field carries the reason instead of its starting AVIERR_ERROR.
      e.recompress = r;
    }
  }
  AVIStreamRelease(editable);
  return e;
}

}  // namespace lumora::vfwtest
