// SPDX-License-Identifier: GPL-3.0-or-later
// Reading media files back with ffprobe and ffmpeg: ffprobe's answer as
// sections of fields, the facts of the first video stream, the streams and
// packets of a file, and decoded pictures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumora::testing {

// One section of ffprobe's answer ("stream", "packet", "frame", "format")
// with its fields; tags are named "tag:NAME".
struct ProbeSection {
  std::string kind;
  std::map<std::string, std::string> fields;
  // The field's text, "" when absent.
  std::string text(const std::string& key) const;
  // The field as a number, `fallback` when absent or not a number.
  long number(const std::string& key, long fallback = -1) const;
  double real(const std::string& key, double fallback = -1) const;
};

struct ProbeAnswer {
  int status = -1;
  std::string errors;  // what ffprobe said on stderr
  std::vector<ProbeSection> sections;
  bool ok() const { return status == 0; }
  // The first section of a kind (an empty one when there is none).
  const ProbeSection& first(const std::string& kind) const;
  std::vector<ProbeSection> all(const std::string& kind) const;
};

// ffprobe -v error OPTIONS -show_entries ENTRIES FILE, e.g.
//   ffprobe(f, "stream=codec_name,width", "-select_streams v:0 -count_frames")
ProbeAnswer ffprobe(const std::string& file, const std::string& entries, const std::string& options = {});

// The first video stream.
struct VideoFacts {
  bool ok = false;  // ffprobe read the file and found a video stream
  std::string codec;
  int width = 0, height = 0;
  std::string rate;         // r_frame_rate, "10/1"
  long frames = -1;         // frames decoded
  long headerFrames = -1;   // nb_frames as the file's headers say
  double duration = -1;     // seconds, the stream's
};
VideoFacts probeVideo(const std::string& file);

// A file's streams.
struct StreamFacts {
  std::string type;   // "video" or "audio"
  std::string codec;  // e.g. "pcm_s16le"
  int sampleRate = 0;
  int channels = 0;
  double duration = -1;
};
// Empty when ffprobe cannot read the file.
std::vector<StreamFacts> streams(const std::string& file);

// A stored packet.
struct Packet {
  std::string pts, dts, size, flags;
  int stream = -1;
  long pos = -1;  // where it lies in the file
  bool key() const { return flags.find('K') != std::string::npos; }
  // The same stamp, size and key flags, wherever it lies.
  bool operator==(const Packet& o) const { return pts == o.pts && size == o.size && flags == o.flags; }
};
// The packets of the streams `select` picks ("v:0"; "" for all), in file
// order.
std::vector<Packet> packets(const std::string& file, const std::string& select = "v:0");

// Decodes every picture of the first video stream as top-down RGB24 of
// width x height. `cfr`: one picture per frame position (empty frames
// repeat the last picture); else one per stored frame. What ffmpeg said goes
// to `errors` when given.
std::vector<std::vector<std::uint8_t>> decodeRgb(const std::string& file, int width, int height, bool cfr = false,
                                                 std::string* errors = nullptr);

// The decoded frame of the first video stream with that index, RGB24 rows.
std::string frameRgb(const std::string& file, int index);

}  // namespace lumora::testing
