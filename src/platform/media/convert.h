// SPDX-License-Identifier: GPL-3.0-or-later
// A finished recording (the temporary AVI, and the WAV beside it when sound
// was recorded) written into a file people share: MP4 or Matroska with the
// video copied as it is, or an animated GIF.
#pragma once

#include <functional>
#include <string>

namespace lumora::platform::media {

enum class TOutputFormat { Avi, Mp4, Matroska, Gif };

enum class ConvertResult {
  Done,
  Cancelled,    // the progress callback asked to stop
  ReadFailed,   // the recording could not be read
  WriteFailed,  // the output could not be written (a full disk, ...)
  Unsupported,  // the format cannot carry the recording's video
};

struct ConvertJob {
  std::string video;   // the recording's AVI
  std::string sound;   // its WAV, or empty; a GIF leaves it out
  std::string output;  // written from its start; the caller owns the name
  TOutputFormat format = TOutputFormat::Mp4;
};

// Called with 0..99 as the work goes; false stops it.
using ConvertProgress = std::function<bool(int percent)>;

// Any thread; one call at a time per output. `detail` gets the library's
// words for a failure. A stopped or failed conversion leaves whatever it
// wrote at job.output: the caller removes it.
ConvertResult convertRecording(const ConvertJob& job, const ConvertProgress& progress, std::string& detail);

}  // namespace lumora::platform::media
