// SPDX-License-Identifier: GPL-3.0-or-later
// Reads an AVI file's headers and indexes from its bytes, the way a Video for
// Windows style reader does: the main header's flags, the legacy index
// (idx1), the OpenDML super index (indx) of each stream and the standard
// indexes (ix##) it points to, and the data chunks of every RIFF list. Works
// on files beyond 4 GB (reads chunk headers only).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lumora::vfwtest {

inline constexpr std::uint32_t kAvifHasIndex = 0x10;
inline constexpr std::uint32_t kAvifTrustCkType = 0x800;
inline constexpr std::uint32_t kAviifKeyframe = 0x10;
inline constexpr std::uint32_t kDeltaFrameBit = 0x80000000u;  // in a standard index entry's size
inline constexpr std::uint8_t kIndexOfIndexes = 0x00;
inline constexpr std::uint8_t kIndexOfChunks = 0x01;

struct AviChunk {
  std::string id;
  std::uint64_t offset = 0;  // of the chunk header
  std::uint32_t size = 0;
};

struct SuperIndexEntry {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t duration = 0;
};

struct StandardIndexEntry {
  std::uint64_t offset = 0;  // of the chunk's data
  std::uint32_t size = 0;    // without the delta bit
  bool key = false;
};

struct AviIndexView {
  bool ok = false;
  std::string error;
  std::uint32_t mainFlags = 0;
  std::vector<std::string> riffs;       // "AVI ", "AVIX", ...
  std::vector<AviChunk> dataChunks;     // stream chunks of every movi list, in file order
  std::vector<std::uint32_t> idx1Flags; // legacy index, one entry a chunk of the first RIFF list
  std::vector<std::string> idx1Ids;
  bool hasSuperIndex = false;
  std::uint16_t superLongsPerEntry = 0;
  std::uint8_t superType = 0xFF;
  std::string superChunkId;
  std::vector<SuperIndexEntry> superEntries;
  // Per standard index chunk: its type, chunk id, and entries.
  struct Standard {
    std::uint8_t type = 0xFF;
    std::uint16_t longsPerEntry = 0;
    std::string chunkId;
    std::vector<StandardIndexEntry> entries;
  };
  std::vector<Standard> standards;  // in the order the super index lists them

  // The key-frame flags of the stream's non-empty frames as a reader that
  // goes by the indexes finds them: the standard indexes when there is a
  // super index, else the legacy index. With AVIF_TRUSTCKTYPE set a "dc"
  // chunk is a delta frame whatever the index says.
  std::string keyFrames() const {
    std::string out;
    const bool trust = (mainFlags & kAvifTrustCkType) != 0;
    if (hasSuperIndex) {
      for (const Standard& s : standards) {
        for (const StandardIndexEntry& e : s.entries) {
          if (e.size == 0) continue;
          const bool key = e.key && !(trust && s.chunkId.substr(2) == "dc");
          out += key ? 'K' : '_';
        }
      }
      return out;
    }
    for (std::size_t i = 0; i < idx1Flags.size(); ++i) {
      const bool empty = i < dataChunks.size() && dataChunks[i].size == 0;
      if (empty) continue;
      const bool key = (idx1Flags[i] & kAviifKeyframe) != 0 && !(trust && idx1Ids[i].substr(2) == "dc");
      out += key ? 'K' : '_';
    }
    return out;
  }
};

namespace aviindex_detail {

class File {
public:
  explicit File(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return f_ != nullptr; }
  bool read(std::uint64_t at, void* out, std::size_t n) {
    return fseeko(f_, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(out, 1, n, f_) == n;
  }
  std::vector<std::uint8_t> bytes(std::uint64_t at, std::size_t n) {
    std::vector<std::uint8_t> b(n);
    if (!read(at, b.data(), n)) b.clear();
    return b;
  }

private:
  FILE* f_;
};

template <class T>
T le(const std::uint8_t* p) {
  T v{};
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace aviindex_detail

inline AviIndexView readAviIndex(const std::string& path) {
  using namespace aviindex_detail;
  AviIndexView v;
  File f(path);
  if (!f.ok()) {
    v.error = "cannot open";
    return v;
  }
  std::uint64_t riffAt = 0;
  std::vector<std::uint8_t> superBytes;
  for (;;) {
    std::uint8_t h[12];
    if (!f.read(riffAt, h, 12) || std::memcmp(h, "RIFF", 4) != 0) break;
    const std::uint32_t riffSize = le<std::uint32_t>(h + 4);
    v.riffs.emplace_back(reinterpret_cast<char*>(h + 8), 4);
    const bool first = v.riffs.size() == 1;
    const std::uint64_t riffEnd = riffAt + 8 + riffSize;
    std::uint64_t at = riffAt + 12;
    while (at + 8 <= riffEnd) {
      std::uint8_t c[12];
      if (!f.read(at, c, 8)) break;
      const std::string id(reinterpret_cast<char*>(c), 4);
      const std::uint32_t size = le<std::uint32_t>(c + 4);
      if (id == "LIST" && f.read(at + 8, c + 8, 4)) {
        const std::string type(reinterpret_cast<char*>(c + 8), 4);
        if (type == "hdrl" && first) {
          const auto hdrl = f.bytes(at + 12, size - 4);
          // avih first, then strl lists with strh, strf, indx.
          for (std::size_t p = 0; p + 8 <= hdrl.size();) {
            const std::string cid(reinterpret_cast<const char*>(hdrl.data() + p), 4);
            const auto csize = le<std::uint32_t>(hdrl.data() + p + 4);
            if (cid == "avih" && csize >= 16) v.mainFlags = le<std::uint32_t>(hdrl.data() + p + 8 + 12);
            if (cid == "LIST") {
              // Inside a strl: look for the first stream's indx.
              for (std::size_t q = p + 12; q + 8 <= p + 8 + csize && q + 8 <= hdrl.size();) {
                const std::string sid(reinterpret_cast<const char*>(hdrl.data() + q), 4);
                const auto ssize = le<std::uint32_t>(hdrl.data() + q + 4);
                if (sid == "indx" && !v.hasSuperIndex && q + 8 + ssize <= hdrl.size()) {
                  v.hasSuperIndex = true;
                  superBytes.assign(hdrl.begin() + static_cast<std::ptrdiff_t>(q + 8),
                                    hdrl.begin() + static_cast<std::ptrdiff_t>(q + 8 + ssize));
                }
                q += 8 + ssize + (ssize & 1);
              }
            }
            p += 8 + csize + (csize & 1);
          }
        } else if (type == "movi") {
          std::uint64_t m = at + 12;
          const std::uint64_t mEnd = at + 8 + size;
          while (m + 8 <= mEnd) {
            std::uint8_t d[8];
            if (!f.read(m, d, 8)) break;
            const std::string did(reinterpret_cast<char*>(d), 4);
            const std::uint32_t dsize = le<std::uint32_t>(d + 4);
            if (did == "LIST") {
              m += 12;  // a rec list: its chunks follow
              continue;
            }
            if (did.substr(0, 2) != "ix" && did != "JUNK") v.dataChunks.push_back(AviChunk{did, m, dsize});
            m += 8 + dsize + (dsize & 1);
          }
        }
      } else if (id == "idx1" && first) {
        const auto idx = f.bytes(at + 8, size);
        for (std::size_t e = 0; e + 16 <= idx.size(); e += 16) {
          v.idx1Ids.emplace_back(reinterpret_cast<const char*>(idx.data() + e), 4);
          v.idx1Flags.push_back(le<std::uint32_t>(idx.data() + e + 4));
        }
      }
      at += 8 + size + (size & 1);
    }
    riffAt = riffEnd + (riffSize & 1);
  }
  if (v.riffs.empty() || v.riffs[0] != "AVI ") {
    v.error = "not an AVI file";
    return v;
  }
  if (v.hasSuperIndex) {
    if (superBytes.size() < 24) {
      v.error = "short super index";
      return v;
    }
    v.superLongsPerEntry = le<std::uint16_t>(superBytes.data());
    v.superType = superBytes[3];
    const auto used = le<std::uint32_t>(superBytes.data() + 4);
    v.superChunkId.assign(reinterpret_cast<const char*>(superBytes.data() + 8), 4);
    for (std::uint32_t i = 0; i < used && 24 + 16 * (i + 1) <= superBytes.size(); ++i) {
      const std::uint8_t* e = superBytes.data() + 24 + 16 * i;
      v.superEntries.push_back(SuperIndexEntry{le<std::uint64_t>(e), le<std::uint32_t>(e + 8), le<std::uint32_t>(e + 12)});
    }
    for (const SuperIndexEntry& s : v.superEntries) {
      std::uint8_t h[32];
      AviIndexView::Standard st;
      if (!f.read(s.offset, h, 32)) {
        v.error = "super index points outside the file";
        return v;
      }
      st.chunkId.assign(reinterpret_cast<char*>(h), 4);  // "ix00"
      st.longsPerEntry = le<std::uint16_t>(h + 8);
      st.type = h[11];
      const auto used = le<std::uint32_t>(h + 12);
      const auto base = le<std::uint64_t>(h + 20);
      st.chunkId.assign(reinterpret_cast<char*>(h + 16), 4);  // the indexed chunks' id, "00dc"
      const auto entries = f.bytes(s.offset + 32, 8 * static_cast<std::size_t>(used));
      for (std::size_t e = 0; e + 8 <= entries.size(); e += 8) {
        const auto off = le<std::uint32_t>(entries.data() + e);
        const auto sz = le<std::uint32_t>(entries.data() + e + 4);
        st.entries.push_back(StandardIndexEntry{base + off, sz & ~kDeltaFrameBit, (sz & kDeltaFrameBit) == 0});
      }
      v.standards.push_back(std::move(st));
    }
  }
  v.ok = true;
  return v;
}

}  // namespace lumora::vfwtest
