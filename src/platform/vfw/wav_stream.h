// SPDX-License-Identifier: GPL-3.0-or-later
// A PCM WAV file read as an audio stream of the AVIFile layer: the
// temporary sound of a recording, merged into the final file beside the
// video. Internal to the vfw layer.
#pragma once

#include <memory>
#include <string>

#include "platform/vfw/streams.h"

struct AVCodecParameters;

namespace lumora::vfw::detail {

// True when the file starts like a RIFF WAVE file.
bool isWavFile(const std::string& path);

// Opens a 16-bit PCM WAV file. A data size that the header does not give
// (a file whose writer was killed) is taken from the file's length, in whole
// sample frames. AVIERR_FILEOPEN / AVIERR_FILEREAD / AVIERR_BADFORMAT.
HRESULT openWavStream(const std::string& path, std::shared_ptr<StreamObject>& out);

// Codec parameters of an audio stream format, for a muxer.
bool waveToCodecParameters(const WaveFormat& wave, AVCodecParameters* par);

}  // namespace lumora::vfw::detail
