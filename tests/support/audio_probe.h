// Reading sound back through ffprobe and ffmpeg: the streams of a file and
// its first audio stream's samples.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lumora::testing::audio {

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Runs a shell command and returns its stdout; status in *status.
inline std::string capture(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  std::array<char, 65536> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

struct StreamDesc {
  std::string type;   // "video" or "audio"
  std::string codec;  // e.g. "pcm_s16le"
  int sampleRate = 0;
  int channels = 0;
  double duration = -1;
};

// The streams of a file as ffprobe sees them (empty when it cannot read it).
inline std::vector<StreamDesc> streams(const std::string& path) {
  int status = -1;
  const std::string out = capture("ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,channels,duration "
                                  "-of csv=p=0 " + shellQuote(path), &status);
  std::vector<StreamDesc> r;
  if (status != 0) return r;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) f.push_back(field);
    if (f.size() < 2) continue;
    StreamDesc d;
    d.codec = f[0];
    d.type = f[1];
    // Audio: codec,type,sample_rate,channels,duration; video: codec,type,duration.
    if (d.type == "audio" && f.size() >= 4) {
      d.sampleRate = std::atoi(f[2].c_str());
      d.channels = std::atoi(f[3].c_str());
      if (f.size() >= 5) d.duration = std::atof(f[4].c_str());
    } else if (f.size() >= 3) {
      d.duration = std::atof(f.back().c_str());
    }
    r.push_back(d);
  }
  return r;
}

// The first audio stream decoded to mono 16-bit samples at `rate`.
inline std::vector<std::int16_t> monoSamples(const std::string& path, int rate = 48000) {
  const std::string out = capture("ffmpeg -v error -i " + shellQuote(path) + " -map 0:a:0 -ac 1 -ar " +
                                  std::to_string(rate) + " -f s16le -");
  std::vector<std::int16_t> s(out.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(out[2 * i]) | (static_cast<std::uint8_t>(out[2 * i + 1]) << 8));
  }
  return s;
}

// The index of the first sample whose magnitude reaches `threshold`, or -1.
inline long onset(const std::vector<std::int16_t>& s, int threshold = 4000, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] >= threshold || s[i] <= -threshold) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace lumora::testing::audio
