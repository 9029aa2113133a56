// SPDX-License-Identifier: GPL-3.0-or-later
// Where a session's frames go while it records, and how a kept recording
// becomes the user's file. Today that is a temporary AVI file saved with
// AVISaveV; another container sits beside it as another implementation,
// without touching the frame loop or that save.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/vfw/vfw_types.h"

namespace lumora::capture {

class TScreenCamera;

enum class SaveOutcome {
  Nothing,       // there was nothing to save
  Done,          // the user's file is complete
  Failed,        // the save failed (the recording was kept) or was cancelled
  ReopenFailed,  // the recording could not be read back (it was kept)
};

class IRecordingOutput {
public:
  virtual ~IRecordingOutput() = default;
  // Recording thread: makes the recording for frames whose format is
  // `format` (a packed DIB's header and colour table, `formatBytes` long),
  // compressed as the camera's options say. AVIERR_OK, or the failure,
  // already reported to the user.
  virtual vfw::HRESULT open(const std::uint8_t* format, std::uint32_t formatBytes) = 0;
  // Encoder thread: writes the pixels of one frame at its index; 0 or the
  // failure code.
  virtual std::int32_t writeFrame(std::int32_t index, const std::uint8_t* pixels, std::int32_t bytes) = 0;
  // Recording thread: no frame comes any more; the recording is complete
  // on disk. Also after a failed open.
  virtual void close() = 0;
  // Recording thread, after close(): saves the kept recording (and its
  // sound, when the camera recorded some) as `fileName`.
  virtual SaveOutcome save(const std::string& fileName) = 0;
};

// The temporary AVI file of the camera (TempVideoFile), saved by
// SaveAviFile.
std::unique_ptr<IRecordingOutput> makeTemporaryAviOutput(TScreenCamera& camera);

// Rewrites the AVI file `video` with the WAV file `sound` (none when empty)
// into one AVI file at `video`'s path, the streams copied as they are, and
// removes `sound` once it is in. A file whose writer never finished comes
// out with a complete header and index. False leaves both as they were.
bool JoinIntoOneFile(const std::string& video, const std::string& sound);

// The disk under `path` has fewer than `needed` bytes left: the sentence
// that says so and names the folder (for a file, its folder), led by a
// blank; empty when there is room.
std::string FullDiskText(const std::string& path, std::int64_t needed);

}  // namespace lumora::capture
