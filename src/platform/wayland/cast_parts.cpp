// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/cast_parts.h"

#include <fcntl.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace lumora::platform::wayland {

namespace {

// Where each byte of a pixel lies; `a` is the alpha's place in the layouts
// that have one, the padding's in the others.
struct ByteOffsets { int r, g, b, a; };

// The padded layout and its alpha twin share their offsets; hasAlpha() tells them apart. A value
// outside the enum is read as BGRx.
ByteOffsets offsetsOf(CastPixels layout) {
  switch (layout) {
    case CastPixels::BGRx:
    case CastPixels::BGRA: return {2, 1, 0, 3};
    case CastPixels::RGBx:
    case CastPixels::RGBA: return {0, 1, 2, 3};
    case CastPixels::xRGB:
    case CastPixels::ARGB: return {1, 2, 3, 0};
    case CastPixels::xBGR:
    case CastPixels::ABGR: return {3, 2, 1, 0};
  }
  return {2, 1, 0, 3};
}

// Tells whether the byte at `a` is opacity or padding; readCursorMeta() takes padded pixels as
// opaque.
bool hasAlpha(CastPixels layout) {
  return layout == CastPixels::BGRA || layout == CastPixels::RGBA || layout == CastPixels::ARGB ||
         layout == CastPixels::ABGR;
}

}  // namespace

bool castRowIsNative(CastPixels layout) {
  const ByteOffsets o = offsetsOf(layout);
  // The fourth byte is not compared, so BGRA counts as native too. A row used as it is keeps the
  // stream's top byte, where convertCastRow() writes 0xFF.
  return o.r == 2 && o.g == 1 && o.b == 0;
}

void convertCastRow(CastPixels layout, const std::uint8_t* src, std::uint32_t* dst, int width) {
  const ByteOffsets o = offsetsOf(layout);
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = src + 4 * static_cast<std::size_t>(x);
    // An RGBx pixel with the bytes 11 22 33 00 (hex) becomes 0xFF112233. The source's fourth byte
    // is dropped and the result is always opaque.
    dst[x] = 0xFF000000u | (std::uint32_t{p[o.r]} << 16) | (std::uint32_t{p[o.g]} << 8) | p[o.b];
  }
}

// Returns an int so that -1 can stand outside the enum; check for it before casting back to
// CastPixels.
int castPixelsOfSpa(std::uint32_t spaFormat) {
  switch (spaFormat) {
    case SPA_VIDEO_FORMAT_BGRx: return static_cast<int>(CastPixels::BGRx);
    case SPA_VIDEO_FORMAT_BGRA: return static_cast<int>(CastPixels::BGRA);
    case SPA_VIDEO_FORMAT_RGBx: return static_cast<int>(CastPixels::RGBx);
    case SPA_VIDEO_FORMAT_RGBA: return static_cast<int>(CastPixels::RGBA);
    case SPA_VIDEO_FORMAT_xRGB: return static_cast<int>(CastPixels::xRGB);
    case SPA_VIDEO_FORMAT_ARGB: return static_cast<int>(CastPixels::ARGB);
    case SPA_VIDEO_FORMAT_xBGR: return static_cast<int>(CastPixels::xBGR);
    case SPA_VIDEO_FORMAT_ABGR: return static_cast<int>(CastPixels::ABGR);
    default: return -1;
  }
}

std::uint32_t cursorModeFor(bool recordCursor, std::uint32_t available) {
  const auto hidden = static_cast<std::uint32_t>(CursorMode::Hidden);
  const auto embedded = static_cast<std::uint32_t>(CursorMode::Embedded);
  const auto metadata = static_cast<std::uint32_t>(CursorMode::Metadata);
  // A portal too old to list its modes draws the cursor as it likes; asking
  // for one is then refused, so nothing is asked.
  if (available == 0) return 0;
  if (available & metadata) return metadata;
  // With modes 1 and 2 on offer, a recorded cursor asks for 2 and an unrecorded one for 1. With
  // only 2 on offer and no cursor wanted, the answer is 0, not a mode that would draw it.
  if (recordCursor) return (available & embedded) ? embedded : 0;
  return (available & hidden) ? hidden : 0;
}

// The block is checked and decoded into `next` first, and `cursor` is written only after the last
// possible refusal. A refused block therefore leaves it exactly as it was.
CursorMetaNews readCursorMeta(const void* meta, std::size_t bytes, CursorInfo& cursor) {
  // Copied out field by field: the block comes from another process and
  // promises no alignment.
  spa_meta_cursor head{};
  if (meta == nullptr || bytes < sizeof head) return CursorMetaNews::Refused;
  std::memcpy(&head, meta, sizeof head);
  if (!spa_meta_cursor_is_valid(&head)) return CursorMetaNews::Nothing;
  const auto* base = static_cast<const std::uint8_t*>(meta);

  CursorInfo next;
  bool newPicture = false;
  spa_meta_bitmap bitmap{};
  if (head.bitmap_offset != 0) {
    // The offset counts from the start of the block and may not point into the head. It is
    // compared with `bytes` before the subtraction, which is unsigned and would wrap otherwise.
    if (head.bitmap_offset < sizeof head || head.bitmap_offset > bytes || bytes - head.bitmap_offset < sizeof bitmap)
      return CursorMetaNews::Refused;
    std::memcpy(&bitmap, base + head.bitmap_offset, sizeof bitmap);
    // A bitmap without a format brings nothing new.
    newPicture = bitmap.format != SPA_VIDEO_FORMAT_UNKNOWN;
  }
  if (newPicture && bitmap.offset != 0 && bitmap.size.width > 0 && bitmap.size.height > 0) {
    const int layout = castPixelsOfSpa(bitmap.format);
    const std::uint32_t w = bitmap.size.width, h = bitmap.size.height;
    // The pixels' offset counts from the bitmap header, so it has to lie past that header. The
    // side limit also keeps the sizes computed below small: a row has at most 4 * 512 = 2048
    // bytes.
    if (layout < 0 || bitmap.offset < sizeof bitmap || std::max(w, h) > static_cast<std::uint32_t>(kMaxCastCursorSide))
      return CursorMetaNews::Refused;
    const std::uint64_t rowBytes = std::uint64_t{4} * w;
    // A stride of 0 is taken as rows packed without a gap.
    const std::uint64_t stride = bitmap.stride == 0 ? rowBytes : static_cast<std::uint64_t>(bitmap.stride);
    if (bitmap.stride < 0 || stride < rowBytes) return CursorMetaNews::Refused;
    const std::uint64_t start = std::uint64_t{head.bitmap_offset} + bitmap.offset;
    // The last row needs only its pixels, not a full stride: 24 x 24 pixels with a stride of 128
    // need 128 * 23 + 96 = 3040 bytes. `start` is checked first so that the subtraction cannot
    // wrap.
    if (start > bytes || stride * (h - 1) + rowBytes > bytes - start) return CursorMetaNews::Refused;
    const auto pixels = static_cast<CastPixels>(layout);
    const ByteOffsets o = offsetsOf(pixels);
    next.width = static_cast<int>(w);
    next.height = static_cast<int>(h);
    next.argb.resize(static_cast<std::size_t>(w) * h);
    bool visible = false;
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* row = base + start + stride * y;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
        // Cursor pictures come premultiplied, as the cursor is drawn.
        const std::uint32_t a = hasAlpha(pixels) ? p[o.a] : 0xFFu;
        const std::uint32_t argb = (a << 24) | (std::uint32_t{p[o.r]} << 16) | (std::uint32_t{p[o.g]} << 8) | p[o.b];
        next.argb[static_cast<std::size_t>(y) * w + x] = argb;
        // One pixel that is not zero is enough to show the cursor. Padded layouts get alpha 0xFF,
        // so their pictures always count as visible.
        visible = visible || argb != 0;
      }
    }
    next.showing = visible;
  }

  // The position is taken from each valid block, with or without a picture.
  cursor.x = head.position.x;
  cursor.y = head.position.y;
  if (!newPicture) return CursorMetaNews::Position;
  // A picture with no pixels hides the cursor.
  cursor.showing = next.showing;
  cursor.xhot = next.showing ? head.hotspot.x : 0;
  cursor.yhot = next.showing ? head.hotspot.y : 0;
  cursor.width = next.width;
  cursor.height = next.height;
  // Takes over the new pixels without a copy; the old ones are freed with `next`.
  cursor.argb.swap(next.argb);
  return CursorMetaNews::Picture;
}

std::string restoreTokenFile() {
  std::string base;
  // Only an absolute path is accepted; a relative one is passed over in favour of HOME.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::string(home) + "/.local/state";
  } else {
    // writeRestoreToken() turns the empty path into an error that names both variables.
    return {};
  }
  return base + "/lumora-video/screencast-token";
}

std::string readRestoreToken(const std::string& file) {
  std::ifstream in(file);
  std::string token;
  // Reads the first line without its newline, which writeRestoreToken() had added. A file that
  // cannot be opened leaves the token empty.
  if (in) std::getline(in, token);
  return token;
}

namespace {

// Makes every missing folder of `path` up to its last '/'; the last one
// (ours) owner-only.
bool makeFolderOf(const std::string& path, std::string* error) {
  const std::size_t slash = path.rfind('/');
  // Without a folder in the path, or with only the root, there is nothing to make.
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  // Stops at each '/' and at the end: "/home/u/.local" gives "/home", "/home/u" and
  // "/home/u/.local". Starting at 1 skips the leading slash.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    // A part that already exists is no failure, so the same path can be made again before each
    // write.
    if (mkdir(part.c_str(), i == dir.size() ? 0700 : 0755) != 0 && errno != EEXIST) {
      if (error) *error = part + ": " + std::strerror(errno);
      return false;
    }
  }
  // The mode given to mkdir() does nothing for a folder that was there before, so it is set here
  // as well.
  chmod(dir.c_str(), 0700);
  return true;
}

}  // namespace

bool writeRestoreToken(const std::string& file, const std::string& token, std::string* error) {
  if (file.empty()) {
    if (error) *error = "no folder for the kept choice (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  if (!makeFolderOf(file, error)) return false;
  // Written beside and renamed over: a token is never left half written.
  const std::string temp = file + ".new";
  // The temporary file lies in the same folder, so the rename stays within one file system.
  // O_TRUNC empties one left by an earlier attempt.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = temp + ": " + std::strerror(errno);
    return false;
  }
  const std::string line = token + "\n";
  // A short write counts as a failure, too.
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close() can report a write error that came late, so its result is part of the decision to
  // rename.
  const bool closed = close(fd) == 0;
  // The rename runs only after a full write and a good close; until it succeeds, the earlier token
  // stays in place.
  if (!written || !closed || rename(temp.c_str(), file.c_str()) != 0) {
    if (error) *error = file + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace lumora::platform::wayland
