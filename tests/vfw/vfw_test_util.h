// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the vfw tests: synthetic DIB frames, writing AVI files through
// the AVIFile calls, and reading them back with ffprobe and ffmpeg (through
// the shared test support).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vfw/avifile.h"
#include "platform/vfw/icm.h"
#include "support/media.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace lumora::vfwtest {

using namespace lumora::vfw;

using testing::CommandResult;
using testing::decodeRgb;
using testing::packets;
using testing::quote;
using testing::run;
using testing::TempDir;
using PacketInfo = testing::Packet;

// ffprobe's view of the first video stream: key=value pairs (the format's
// duration as "format.duration"), and in "key_frames" one letter a stored
// frame: K for a key frame, _ else.
inline std::map<std::string, std::string> probe(const std::string& path) {
  // The -count_packets option makes ffprobe read through the file, so nb_read_packets counts the
  // packets really stored, while nb_frames is what the header claims.
  const auto a = testing::ffprobe(path,
                                  "stream=codec_name,codec_tag_string,width,height,nb_frames,nb_read_packets,"
                                  "r_frame_rate,duration,bits_per_coded_sample:format=format_name,duration:packet=flags",
                                  "-select_streams v:0 -count_packets");
  std::map<std::string, std::string> m;
  for (const auto& section : a.sections) {
    if (section.kind == "packet") {
      // Letters are appended in the order ffprobe lists the packets, so flags of "K__", "___",
      // "___" give "K__" in the map.
      m["key_frames"] += section.text("flags").find('K') != std::string::npos ? 'K' : '_';
      continue;
    }
    for (const auto& [key, value] : section.fields) {
      // Stream and format both report a duration. The stream's section has to come first for the
      // format's value to land under "format.duration"; a key seen only once, such as format_name,
      // keeps its plain name.
      if (section.kind == "format" && m.count(key)) m["format." + key] = value;
      else m[key] = value;
    }
  }
  // A failure is reported in the map itself. Looking up an absent key with [] yields an empty
  // string, so comparisons against expected values fail rather than crash.
  if (!a.ok()) m["error"] = "ffprobe failed";
  return m;
}

// Packet checksums with stream copy (ffmpeg's framemd5), header lines dropped.
inline std::string packetChecksums(const std::string& path) {
  // With -c copy the checksums cover the packets as stored, not decoded pictures, so two files
  // compare equal only if their compressed bytes and timing agree.
  const auto r = run("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:v -c copy -f framemd5 -");
  std::string out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') out += line + "\n";
  }
  return out;
}

// A packed DIB: header, colour table, pixels (bottom-up rows padded to 4).
struct Dib {
  std::vector<std::uint8_t> format;  // BITMAPINFOHEADER + colour table
  std::vector<std::uint8_t> bits;
  int width = 0, height = 0, bitCount = 0;

  // Valid only once format holds a whole header, as makeDib leaves it, and only until that vector
  // is resized.
  const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(format.data()); }
  // Rounds the bits of a row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 +
  // 31) / 32 = 4 words, so 16 bytes for 15 used.
  std::size_t stride() const { return ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4; }

  // The picture as top-down RGB24, as a decoder shows it.
  std::vector<std::uint8_t> rgb() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
    const std::uint8_t* pal = format.data() + sizeof(BITMAPINFOHEADER);
    for (int y = 0; y < height; ++y) {
      // Picture row 0 is stored last: with a height of 24 it is read from stored row 23. makeDib
      // writes with the same formula, and the two must stay in step.
      const std::uint8_t* row = bits.data() + static_cast<std::size_t>(height - 1 - y) * stride();
      for (int x = 0; x < width; ++x) {
        std::uint8_t* o = out.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        switch (bitCount) {
          case 8: {
            // Colour table entries take 4 bytes in the order blue, green, red, unused, hence the
            // swap to RGB.
            const std::uint8_t* c = pal + 4 * row[x];
            o[0] = c[2], o[1] = c[1], o[2] = c[0];
            break;
          }
          case 16: {
            const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
            const unsigned r5 = (v >> 10) & 31, g5 = (v >> 5) & 31, b5 = v & 31;
            // Repeating the top bits in the low ones spreads 5 bits over the full range: 31
            // becomes 248 | 7 = 255, 16 becomes 128 | 4 = 132, and 0 stays 0.
            o[0] = static_cast<std::uint8_t>((r5 << 3) | (r5 >> 2));
            o[1] = static_cast<std::uint8_t>((g5 << 3) | (g5 >> 2));
            o[2] = static_cast<std::uint8_t>((b5 << 3) | (b5 >> 2));
            break;
          }
          default: {
            const std::uint8_t* p = row + x * (bitCount / 8);
            o[0] = p[2], o[1] = p[1], o[2] = p[0];
            break;
          }
        }
      }
    }
    return out;
  }
};

// A picture that moves with `frame`: smooth gradients plus a moving square,
// so that lossy codecs reproduce it closely. `noise` makes it incompressible.
inline Dib makeDib(int width, int height, int bitCount, int frame, bool noise = false) {
  Dib d;
  d.width = width;
  d.height = height;
  d.bitCount = bitCount;
  // Only 8-bit pictures carry a colour table; for the other depths format is exactly the header.
  const int colours = bitCount == 8 ? 256 : 0;
  d.format.resize(sizeof(BITMAPINFOHEADER) + 4 * static_cast<std::size_t>(colours));
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<std::uint16_t>(bitCount);
  h.biCompression = BI_RGB;
  // stride() works from width and bitCount, so both must be set in d before this line.
  h.biSizeImage = static_cast<std::uint32_t>(d.stride() * height);
  h.biClrUsed = static_cast<std::uint32_t>(colours);
  std::memcpy(d.format.data(), &h, sizeof h);
  for (int i = 0; i < colours; ++i) {
    // The index is split as two bits red, three green, three blue. Index 176 is 2, 6, 0, which
    // gives red 170, green 216, blue 0. The pixel packing for 8 bits below depends on this split.
    std::uint8_t* c = d.format.data() + sizeof h + 4 * i;
    c[0] = static_cast<std::uint8_t>((i & 7) * 36);          // blue
    c[1] = static_cast<std::uint8_t>(((i >> 3) & 7) * 36);   // green
    c[2] = static_cast<std::uint8_t>(((i >> 6) & 3) * 85);   // red
    c[3] = 0;
  }
  // The zero fill also settles the padding bytes at the row ends, which the pixel loop doesn't
  // write.
  d.bits.assign(d.stride() * height, 0);
  // The seed depends on the frame number alone, so the same arguments always give the same noise.
  // Adding 1 keeps frame 0 from starting at zero.
  std::uint32_t seed = 0x9E3779B9u * static_cast<std::uint32_t>(frame + 1);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = d.bits.data() + static_cast<std::size_t>(height - 1 - y) * d.stride();
    for (int x = 0; x < width; ++x) {
      // Runs from 0 at the left edge to 255 at the right; the max keeps a picture one pixel wide
      // from dividing by zero.
      int r = (x * 255) / std::max(1, width - 1);
      int g = (y * 255) / std::max(1, height - 1);
      int b = ((x + y + frame * 4) * 2) & 255;
      // The left edge moves 2 pixels a frame and wraps at the width. At 640x480, frame 3 covers
      // columns 6 to 165 and rows 160 to 279. Near the right edge the square is cut off, not
      // continued on the left.
      const bool square = x >= frame * 2 % width && x < frame * 2 % width + width / 4 && y >= height / 3 &&
                          y < height / 3 + height / 4;
      if (square) r = 250, g = 250, b = 20;
      if (noise) {
        // The generator steps once a pixel in picture order, and the colours come from its upper
        // 24 bits, as the lowest bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        r = static_cast<int>(seed >> 24), g = static_cast<int>((seed >> 16) & 255), b = static_cast<int>((seed >> 8) & 255);
      }
      switch (bitCount) {
        // Inverse of the colour table above: the square's 250, 250, 20 becomes 2, 6, 0, index 176.
        // The stored colour is therefore coarser than the computed one, and rgb() returns the
        // stored one.
        case 8: row[x] = static_cast<std::uint8_t>(((r / 85) << 6) | ((g / 36) << 3) | (b / 36)); break;
        case 16: {
          const unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
          row[2 * x] = static_cast<std::uint8_t>(v);
          row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
          break;
        }
        default: {
          std::uint8_t* p = row + x * (bitCount / 8);
          p[0] = static_cast<std::uint8_t>(b), p[1] = static_cast<std::uint8_t>(g), p[2] = static_cast<std::uint8_t>(r);
          if (bitCount == 32) p[3] = 0;
          break;
        }
      }
    }
  }
  return d;
}

// With a scale of 1 the rate is plainly frames per second. Fields not set here stay zero.
inline AVISTREAMINFOA videoHeader(int width, int height, std::uint32_t rate, std::uint32_t bufferSize) {
  AVISTREAMINFOA si{};
  si.fccType = streamtypeVIDEO;
  si.dwFlags = 12;
  si.dwScale = 1;
  si.dwRate = rate;
  si.dwSuggestedBufferSize = bufferSize;
  si.rcFrame = RECT{0, 0, width, height};
  return si;
}

// Quality is on the 0 to 10000 scale of Video for Windows. keyEvery counts only because
// AVICOMPRESSF_KEYFRAMES is among the flags.
inline AVICOMPRESSOPTIONS compressOptions(FOURCC handler, std::uint32_t quality = 9000, std::uint32_t keyEvery = 8) {
  AVICOMPRESSOPTIONS o{};
  o.fccType = streamtypeVIDEO;
  o.fccHandler = handler;
  o.dwKeyFrameEvery = keyEvery;
  o.dwQuality = quality;
  o.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
  return o;
}

// Records frames the way the capture engine does: a file, a stream, a
// compressing stream over it (handler 0: no compressor), the format, and
// one write per position.
struct Recording {
  // The handles start null so that close() can tell which ones a constructor that stopped early
  // had obtained.
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  PAVISTREAM compressed = nullptr;
  HRESULT result = AVIERR_OK;
  std::string step;

  // Stops at the first call that fails, leaving its code in result and its name in step. Nothing
  // is thrown, so callers must check result before write(). The destructor still runs and releases
  // whatever was opened.
  Recording(const std::string& path, const Dib& first, FOURCC handler, std::uint32_t rate = 10,
            std::uint32_t keyEvery = 8, std::uint32_t quality = 9000) {
    result = AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr);
    if (fail("open")) return;
    const AVISTREAMINFOA si = videoHeader(first.width, first.height, rate, first.header()->biSizeImage);
    result = AVIFileCreateStreamA(file, &stream, &si);
    if (fail("create stream")) return;
    if (handler != 0) {
      const AVICOMPRESSOPTIONS o = compressOptions(handler, quality, keyEvery);
      result = AVIMakeCompressedStream(&compressed, stream, &o, nullptr);
      if (fail("compressed stream")) return;
    }
    // Goes to the compressing stream if there is one, which takes the uncompressed format and
    // frames. It has to precede the first write.
    result = AVIStreamSetFormat(target(), 0, first.format.data(), static_cast<std::int32_t>(first.format.size()));
    fail("set format");
  }
  ~Recording() { close(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  PAVISTREAM target() const { return compressed ? compressed : stream; }
  // Writes one frame and hands the status back without storing it in result. Positions may leave
  // gaps, as in 2 followed by 5.
  HRESULT write(std::int32_t pos, const Dib& d, std::uint32_t flags = 0) {
    return AVIStreamWrite(target(), pos, 1, d.bits.data(), static_cast<std::int32_t>(d.bits.size()), flags, nullptr,
                          nullptr);
  }
  // Releases in the engine's order: stream, compressing stream, file.
  void close() {
    if (stream) AVIStreamRelease(stream);
    if (compressed) AVIStreamRelease(compressed);
    if (file) AVIFileRelease(file);
    // Clearing the handles makes a second call harmless, so a test may close early to finish the
    // file and the destructor then does nothing.
    stream = compressed = nullptr;
    file = nullptr;
  }

private:
  bool fail(const char* what) {
    if (result != AVIERR_OK) step = what;
    return result != AVIERR_OK;
  }
};

// Opens a file's first stream as an editable stream, releasing the file and
// the source stream at once, as the final save does.
inline HRESULT openEditable(const std::string& path, PAVISTREAM* editable) {
  *editable = nullptr;
  PAVIFILE file = nullptr;
  HRESULT r = AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr);
  if (r != AVIERR_OK) return r;
  PAVISTREAM source = nullptr;
  // Type 0 matches a stream of any kind, so the same helper opens a video or a WAV file.
  r = AVIFileGetStream(file, &source, 0, 0);
  if (r == AVIERR_OK) {
    // The editable stream has to keep what it needs of the source by itself, as the caller's
    // references to source and file are dropped right after.
    r = CreateEditableStream(editable, source);
    AVIStreamRelease(source);
  }
  AVIFileRelease(file);
  return r;
}

// The entries of a file's legacy index (idx1): flags and size of each chunk.
struct IndexEntry {
  std::uint32_t flags = 0;
  std::uint32_t size = 0;
};
inline std::vector<IndexEntry> legacyIndex(const std::vector<std::uint8_t>& file) {
  std::vector<IndexEntry> out;
  // Walk the top-level chunks of the first RIFF list.
  std::size_t at = 12;
  // Needs room for a chunk's id and size. If no idx1 turns up before the end, the result is empty.
  while (at + 8 <= file.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, file.data() + at + 4, 4);
    if (std::memcmp(file.data() + at, "idx1", 4) == 0) {
      // Entries are 16 bytes: id, flags, offset, size. Both limits matter: a chunk size of 40
      // yields two entries and drops the rest, and a file cut short yields only entries wholly
      // present.
      for (std::size_t e = at + 8; e + 16 <= at + 8 + size && e + 16 <= file.size(); e += 16) {
        IndexEntry ie;
        std::memcpy(&ie.flags, file.data() + e + 4, 4);
        std::memcpy(&ie.size, file.data() + e + 12, 4);
        out.push_back(ie);
      }
      break;
    }
    // Chunks are padded to an even length that the size field leaves out: a size of 5 moves on by
    // 14 bytes.
    at += 8 + size + (size & 1);
  }
  return out;
}

// Stops at the first zero or after max units. Units outside ASCII become a question mark each, so
// a surrogate pair gives two.
inline std::string utf8(const char16_t* s, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < max && s[i]; ++i) out += static_cast<char>(s[i] < 128 ? s[i] : '?');
  return out;
}

// Different sizes or empty input give a huge value, so a check for a small difference fails. {10,
// 20} against {13, 19} gives (3 + 1) / 2 = 2.
inline double meanAbsDiff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

// Different sizes give a huge value, but two empty inputs give 0, unlike meanAbsDiff.
inline int maxAbsDiff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return 1 << 30;
  int m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

// A file that can't be opened gives an empty result, the same as an empty file.
inline std::vector<std::uint8_t> readFile(const std::string& path) {
  std::vector<std::uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  std::array<std::uint8_t, 65536> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) data.insert(data.end(), buf.data(), buf.data() + n);
  std::fclose(f);
  return data;
}

inline bool writeFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose flushes buffered bytes, so its result counts too. It stands first so that the file is
  // closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

}  // namespace lumora::vfwtest
