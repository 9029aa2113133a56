// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/output_format.h"

#include <cctype>

#include "capture/sound_recorder.h"

namespace lumora::capture {

// Turns a file name into an output format, and a format into its extension, display name, codec
// check and closing message. No state is kept. The lookup compares with FormatExtension, so each
// extension is spelled in one place, and AVI is the fallback.
TOutputFormat OutputFormatOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "/a.b/clip" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return TOutputFormat::Avi;
  std::string ext = path.substr(dot);
  // tolower is undefined for negative values, which bytes of non-ASCII names can be where char is
  // signed.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const TOutputFormat f : {TOutputFormat::Mp4, TOutputFormat::Matroska, TOutputFormat::Gif}) {
    if (ext == FormatExtension(f)) return f;
  }
  return TOutputFormat::Avi;
}

const char* FormatExtension(TOutputFormat format) {
  switch (format) {
    case TOutputFormat::Avi: break;
    case TOutputFormat::Mp4: return ".mp4";
    case TOutputFormat::Matroska: return ".mkv";
    case TOutputFormat::Gif: return ".gif";
  }
  return ".avi";
}

const char* FormatName(TOutputFormat format) {
  switch (format) {
    case TOutputFormat::Avi: break;
    case TOutputFormat::Mp4: return "MP4";
    case TOutputFormat::Matroska: return "Matroska";
    case TOutputFormat::Gif: return "GIF";
  }
  return "AVI";
}

bool FormatCarries(TOutputFormat format, vfw::FOURCC handler) {
  if (format != TOutputFormat::Mp4) return true;
  // The codes are compared exactly, so a lower-case 'h264' is refused.
  return handler == vfw::mmioFOURCC('H', '2', '6', '4') || handler == vfw::mmioFOURCC('F', 'M', 'P', '4') ||
         handler == vfw::mmioFOURCC('M', 'J', 'P', 'G');
}

// Either side alone is enough: 1280x720 passes, 720x1280 is too large.
bool GifTooLarge(int width, int height) { return width > kGifMaxWidth || height > kGifMaxHeight; }

bool GifTooLong(double seconds) { return seconds > kGifMaxSeconds; }

std::string GifNoSoundText() { return "Файл без звука: GIF не хранит звук."; }

std::string SavedFormatText(TOutputFormat format, const std::string& missingSound, double seconds) {
  if (format == TOutputFormat::Avi) return SavedSuccessText(missingSound);
  std::string text = std::string(FormatName(format)) + " файл удачно создан!";
  if (!missingSound.empty()) text += "\n" + missingSound;
  // Exactly 60 s adds no warning, nor does the 0 that TemporaryAviOutput::save passes when the
  // length is unknown.
  if (format == TOutputFormat::Gif && GifTooLong(seconds)) {
    text += "\nКлип длиннее 60 с: GIF такой длины получается очень большим, для него лучше подходит MP4.";
  }
  return text;
}

}  // namespace lumora::capture
