// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/media.h"

#include <cstdlib>
#include <sstream>

#include "support/process.h"

namespace lumora::testing {

namespace {

// Turns the output of ffprobe and ffmpeg into structs and pixel buffers. ffprobe() parses text
// into sections of fields; probeVideo, streams and packets request the entries they need through
// it and convert them with text, number and real. decodeRgb and frameRgb instead take raw picture
// bytes from ffmpeg's standard output. Splitting keeps empty parts between separators, but a
// separator at the end of a line adds none.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// The whole string has to be a number: "48000" passes, "N/A" and "12ms" do not. *value may be
// written even on failure, so it counts only when the result is true.
bool wholeNumber(const std::string& s, long* value) {
  if (s.empty()) return false;
  char* end = nullptr;
  *value = std::strtol(s.c_str(), &end, 10);
  return end && *end == '\0';
}

}  // namespace

std::string ProbeSection::text(const std::string& key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

long ProbeSection::number(const std::string& key, long fallback) const {
  long v = 0;
  return wholeNumber(text(key), &v) ? v : fallback;
}

double ProbeSection::real(const std::string& key, double fallback) const {
  const std::string t = text(key);
  // Checked separately because strtod on empty text also stops at the terminator and would pass
  // for a valid 0.
  if (t.empty()) return fallback;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  return end && *end == '\0' ? v : fallback;
}

const ProbeSection& ProbeAnswer::first(const std::string& kind) const {
  // Static, so the reference returned for a missing kind stays valid. Otherwise the reference
  // points into this answer, which must outlive it.
  static const ProbeSection none;
  for (const auto& s : sections) {
    if (s.kind == kind) return s;
  }
  return none;
}

std::vector<ProbeSection> ProbeAnswer::all(const std::string& kind) const {
  std::vector<ProbeSection> out;
  for (const auto& s : sections) {
    if (s.kind == kind) out.push_back(s);
  }
  return out;
}

// The entries and the file name are quoted for the shell, but options goes in as it is so that it
// can hold several flags.
ProbeAnswer ffprobe(const std::string& file, const std::string& entries, const std::string& options) {
  // compact: one line a section, "kind|key=value|key=value".
  const CommandResult r =
      run("ffprobe -v error " + options + " -show_entries " + quote(entries) + " -of compact " + quote(file));
  ProbeAnswer a;
  a.status = r.status;
  a.errors = r.err;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const auto parts = split(line, '|');
    if (parts.empty() || parts[0].empty()) continue;
    ProbeSection s;
    s.kind = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
      // Cut at the first '=', so a value may contain more of them: "tag:x=a=b" gives the field
      // "tag:x" the value "a=b". A part without '=' is dropped.
      const auto eq = parts[i].find('=');
      if (eq != std::string::npos) s.fields[parts[i].substr(0, eq)] = parts[i].substr(eq + 1);
    }
    a.sections.push_back(std::move(s));
  }
  return a;
}

VideoFacts probeVideo(const std::string& file) {
  const ProbeAnswer a =
      ffprobe(file, "stream=codec_name,width,height,r_frame_rate,nb_frames,nb_read_frames,duration",
              "-count_frames -select_streams v:0");
  const ProbeSection& s = a.first("stream");
  VideoFacts f;
  // A zero exit status does not prove there is a video stream. Without one no stream section comes
  // back, and first() returns a section with an empty kind.
  f.ok = a.ok() && !s.kind.empty();
  f.codec = s.text("codec_name");
  f.width = static_cast<int>(s.number("width", 0));
  f.height = static_cast<int>(s.number("height", 0));
  f.rate = s.text("r_frame_rate");
  // ffprobe fills this field because of -count_frames, which makes it decode the stream; nb_frames
  // is read without decoding.
  f.frames = s.number("nb_read_frames");
  f.headerFrames = s.number("nb_frames");
  f.duration = s.real("duration");
  return f;
}

std::vector<StreamFacts> streams(const std::string& file) {
  const ProbeAnswer a = ffprobe(file, "stream=codec_type,codec_name,sample_rate,channels,duration");
  std::vector<StreamFacts> out;
  if (!a.ok()) return out;
  for (const auto& s : a.all("stream")) {
    StreamFacts d;
    d.type = s.text("codec_type");
    d.codec = s.text("codec_name");
    d.sampleRate = static_cast<int>(s.number("sample_rate", 0));
    d.channels = static_cast<int>(s.number("channels", 0));
    d.duration = s.real("duration");
    out.push_back(d);
  }
  return out;
}

std::vector<Packet> packets(const std::string& file, const std::string& select) {
  const ProbeAnswer a =
      ffprobe(file, "packet=stream_index,pts,dts,size,pos,flags", select.empty() ? "" : "-select_streams " + select);
  std::vector<Packet> out;
  for (const auto& s : a.all("packet")) {
    Packet p;
    p.stream = static_cast<int>(s.number("stream_index"));
    // Stamps stay text, so a packet that has none keeps ffprobe's "N/A".
    p.pts = s.text("pts");
    p.dts = s.text("dts");
    p.size = s.text("size");
    p.pos = s.number("pos");
    p.flags = s.text("flags");
    out.push_back(p);
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> decodeRgb(const std::string& file, int width, int height, bool cfr,
                                                 std::string* errors) {
  const CommandResult r = run("ffmpeg -nostdin -v error -i " + quote(file) +
                              (cfr ? " -fps_mode cfr" : " -fps_mode passthrough") + " -f rawvideo -pix_fmt rgb24 -");
  if (errors) *errors = r.err;
  std::vector<std::vector<std::uint8_t>> frames;
  // Nothing scales the pictures, so width and height must be the file's own or the cuts fall in
  // the wrong places. The cast comes first so that the product is not computed in int.
  const std::size_t size = static_cast<std::size_t>(width) * height * 3;
  // A size of zero would never advance, hence the check. A 4x2 picture takes 24 bytes, so 50 bytes
  // give two frames and the last 2 bytes are dropped.
  for (std::size_t off = 0; size && off + size <= r.out.size(); off += size) {
    frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(off),
                        r.out.begin() + static_cast<std::ptrdiff_t>(off + size));
  }
  return frames;
}

std::string frameRgb(const std::string& file, int index) {
  // The backslash keeps the comma inside eq(), since a bare comma separates filters; index 3
  // becomes select=eq(n\,3). The quotes keep the shell from reading the brackets.
  return run("ffmpeg -nostdin -v error -i " + quote(file) + " -vf " +
             quote("select=eq(n\\," + std::to_string(index) + ")") + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -")
      .out;
}

}  // namespace lumora::testing
