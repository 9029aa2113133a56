// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vfw/icm.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/vfw/dib.h"
#include "platform/vfw/drivers.h"

namespace lumora::vfw {

// What a HIC points to. The shared pointer keeps the driver alive while the handle is open, even
// after ICRemove or ICResetCatalogue has dropped it from the catalogue.
struct IcInstance {
  std::shared_ptr<ICompressorDriver> driver;
  std::uint32_t mode = 0;
};

namespace detail {
LRESULT sendMessage(HIC hic, std::uint32_t msg, std::intptr_t p1, std::intptr_t p2);
}

namespace detail {

// Compares the codes byte by byte from the lowest. Only ASCII a to z are folded, so 'cvid' equals
// 'CVID', while digits, spaces and other bytes must match exactly.
bool sameHandler(FOURCC a, FOURCC b) {
  for (int i = 0; i < 4; ++i) {
    auto ca = static_cast<char>((a >> (8 * i)) & 0xFF);
    auto cb = static_cast<char>((b >> (8 * i)) & 0xFF);
    if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
    if (ca != cb) return false;
  }
  return true;
}

std::vector<std::shared_ptr<ICompressorDriver>> defaultDrivers() {
  std::vector<std::shared_ptr<ICompressorDriver>> list;
  list.push_back(makeMsVideo1Driver());
  for (int i = 0; i < kLibavDriverCount; ++i) {
    if (auto d = makeLibavDriver(i)) list.push_back(std::move(d));
  }
  return list;
}

namespace {

struct Entry {
  FOURCC type = 0;
  FOURCC handler = 0;
  std::shared_ptr<ICompressorDriver> driver;
  // Used as a stack: the back is the driver replaced last and the first to return.
  std::vector<std::shared_ptr<ICompressorDriver>> shadowed;  // earlier drivers of the same handler
};

class Catalogue {
public:
  // Hands out a copy, so callers can run driver code without holding the mutex; the copied shared
  // pointers keep those drivers alive meanwhile.
  std::vector<Entry> snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    ensure();
    return entries_;
  }
  void install(std::shared_ptr<ICompressorDriver> driver) {
    if (!driver) return;
    const ICINFO info = driver->info();
    std::lock_guard<std::mutex> lock(mutex_);
    ensure();
    for (Entry& e : entries_) {
      if (e.type == info.fccType && sameHandler(e.handler, info.fccHandler)) {
        // Swapping the driver inside its entry leaves the position alone, so the indexes ICInfo
        // counts do not shift.
        e.shadowed.push_back(std::move(e.driver));
        e.driver = std::move(driver);
        return;
      }
    }
    entries_.push_back(Entry{info.fccType, info.fccHandler, std::move(driver), {}});
  }
  // Undoes one install of the first match; type 0 matches any type. If B and then C were installed
  // over A, the entry holds C with A and B shadowed: one call brings back B, the next A, and a
  // third erases the entry.
  void remove(FOURCC type, FOURCC handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    ensure();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if ((type == 0 || it->type == type) && sameHandler(it->handler, handler)) {
        if (!it->shadowed.empty()) {
          it->driver = std::move(it->shadowed.back());
          it->shadowed.pop_back();
        } else {
          entries_.erase(it);
        }
        return;
      }
    }
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    // Without clearing the flag, ensure() would return at once and leave the catalogue empty.
    ready_ = false;
    ensure();
  }

private:
  // Fills the list on first use. The caller must hold mutex_, which is not recursive, so a default
  // driver's info() must not call back into the catalogue.
  void ensure() {
    if (ready_) return;
    ready_ = true;
    for (auto& d : defaultDrivers()) {
      const ICINFO info = d->info();
      entries_.push_back(Entry{info.fccType, info.fccHandler, std::move(d), {}});
    }
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  bool ready_ = false;
};

Catalogue& catalogue() {
  static Catalogue c;
  return c;
}

}  // namespace
}  // namespace detail

// The index counts only entries of the wanted type. Each call takes a new snapshot, so an install
// or removal between two calls can change what an index means.
bool ICInfo(FOURCC fccType, std::uint32_t index, ICINFO* info) {
  if (!info) return false;
  std::uint32_t n = 0;
  for (const auto& e : detail::catalogue().snapshot()) {
    if (fccType != 0 && e.type != fccType) continue;
    if (n++ == index) {
      *info = e.driver->info();
      info->dwSize = sizeof(ICINFO);
      return true;
    }
  }
  return false;
}

std::shared_ptr<ICompressorDriver> ICFindDriver(FOURCC fccType, FOURCC fccHandler) {
  for (const auto& e : detail::catalogue().snapshot()) {
    if ((fccType == 0 || e.type == fccType) && detail::sameHandler(e.handler, fccHandler)) return e.driver;
  }
  return nullptr;
}

// The driver's open() must agree before a handle is made. The caller owns the handle and gives it
// back with ICClose.
HIC ICOpen(FOURCC fccType, FOURCC fccHandler, std::uint32_t mode) {
  try {
    auto driver = ICFindDriver(fccType, fccHandler);
    if (!driver || !driver->open()) return nullptr;
    return new IcInstance{std::move(driver), mode};
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

LRESULT ICGetInfo(HIC hic, ICINFO* info, std::uint32_t cb) {
  if (!hic || !info) return 0;
  ICINFO full = hic->driver->info();
  // The record always states its full size, even when cb cuts the copy short.
  full.dwSize = sizeof(ICINFO);
  const std::size_t n = std::min<std::size_t>(cb, sizeof(ICINFO));
  std::memcpy(info, &full, n);
  return static_cast<LRESULT>(n);
}

LRESULT ICClose(HIC hic) {
  if (!hic) return ICERR_BADHANDLE;
  delete hic;
  return ICERR_OK;
}

// Turns only a failed allocation into an error code; other exceptions from a driver pass through
// to the caller.
LRESULT ICSendMessage(HIC hic, std::uint32_t msg, std::intptr_t p1, std::intptr_t p2) {
  try {
    return detail::sendMessage(hic, msg, p1, p2);
  } catch (const std::bad_alloc&) {
    return ICERR_MEMORY;
  }
}

namespace detail {

LRESULT sendMessage(HIC hic, std::uint32_t msg, std::intptr_t p1, std::intptr_t p2) {
  if (!hic) return ICERR_BADHANDLE;
  ICompressorDriver& d = *hic->driver;
  switch (msg) {
    case ICM_COMPRESS_QUERY:
      if (!p1) return ICERR_BADPARAM;
      return d.compressQuery(reinterpret_cast<const BITMAPINFOHEADER*>(p1),
                             reinterpret_cast<const BITMAPINFOHEADER*>(p2));
    case ICM_CONFIGURE:
      // -1 is a question and not a window, so it must be caught before p1 is cast to a pointer.
      if (p1 == -1) return d.hasSettings() ? ICERR_OK : ICERR_UNSUPPORTED;
      return d.configure(reinterpret_cast<void*>(p1));
    case ICM_GETSTATE: {
      const std::vector<std::uint8_t> state = d.state();
      if (!p1) return static_cast<LRESULT>(state.size());
      // The sign is tested first, because a negative p2 cast to size_t would pass as a huge
      // buffer. With 8 bytes of state, a p2 of 7 gives ICERR_BADSIZE.
      if (p2 < 0 || static_cast<std::size_t>(p2) < state.size()) return ICERR_BADSIZE;
      if (!state.empty()) std::memcpy(reinterpret_cast<void*>(p1), state.data(), state.size());
      return static_cast<LRESULT>(state.size());
    }
    case ICM_SETSTATE:
      // A null p1 is accepted only with size 0, the request for the defaults.
      if (p2 < 0 || (!p1 && p2 != 0)) return ICERR_BADPARAM;
      return d.setState(reinterpret_cast<const std::uint8_t*>(p1), static_cast<std::size_t>(p2)) ? ICERR_OK
                                                                                                : ICERR_BADFORMAT;
    case ICM_GETINFO:
      return ICGetInfo(hic, reinterpret_cast<ICINFO*>(p1), static_cast<std::uint32_t>(p2));
    // The format is known only to a session, so one is begun at default quality and dropped on
    // return. No buffer size is passed: the caller must first ask with p2 0 and provide that many
    // bytes. A 40-byte header with 1024 extra bytes makes 1064.
    case ICM_COMPRESS_GET_FORMAT: {
      if (!p1) return ICERR_BADPARAM;
      LRESULT error = ICERR_OK;
      auto session = d.begin(reinterpret_cast<const BITMAPINFOHEADER*>(p1), ICQUALITY_DEFAULT, 0, &error);
      if (!session) return error != ICERR_OK ? error : ICERR_BADFORMAT;
      // This refers into the session, which must therefore live until both copies are done.
      const CompressedFormat& f = session->format();
      const std::size_t size = sizeof f.header + f.extra.size();
      if (!p2) return static_cast<LRESULT>(size);
      auto* out = reinterpret_cast<std::uint8_t*>(p2);
      std::memcpy(out, &f.header, sizeof f.header);
      if (!f.extra.empty()) std::memcpy(out + sizeof f.header, f.extra.data(), f.extra.size());
      return ICERR_OK;
    }
    default: return ICERR_UNSUPPORTED;
  }
}

}  // namespace detail

void ICInstall(std::shared_ptr<ICompressorDriver> driver) { detail::catalogue().install(std::move(driver)); }

void ICRemove(FOURCC fccType, FOURCC fccHandler) { detail::catalogue().remove(fccType, fccHandler); }

void ICResetCatalogue() { detail::catalogue().reset(); }

}  // namespace lumora::vfw
