// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vfw/ffutil.h"

#include <cerrno>
#include <mutex>

namespace lumora::vfw::detail {

// Codes not listed, such as AVERROR(EIO), fall through to AVIERR_FILEREAD.
HRESULT readError(int averr) {
  if (averr == AVERROR(ENOMEM)) return AVIERR_MEMORY;
  if (averr == AVERROR_INVALIDDATA || averr == AVERROR_EOF || averr == AVERROR_PATCHWELCOME) return AVIERR_BADFORMAT;
  if (averr == AVERROR_DECODER_NOT_FOUND || averr == AVERROR_DEMUXER_NOT_FOUND) return AVIERR_UNSUPPORTED;
  return AVIERR_FILEREAD;
}

// Unlike readError, this counts EINVAL as a format the writer refused, not as a file error.
HRESULT writeError(int averr) {
  if (averr == AVERROR(ENOMEM)) return AVIERR_MEMORY;
  if (averr == AVERROR(EINVAL) || averr == AVERROR_INVALIDDATA || averr == AVERROR_PATCHWELCOME) {
    return AVIERR_BADFORMAT;
  }
  return AVIERR_FILEWRITE;
}

void quietLogs() {
  // The level is global to the process and set on the first call only, so a level chosen later
  // stays.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace lumora::vfw::detail
