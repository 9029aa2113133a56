// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vfw/avifile.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "platform/vfw/streams.h"
#include "platform/vfw/wav_stream.h"

namespace lumora::vfw {

// Puts the AVIFile calls on top of shared stream and file objects: a handle is a small record with
// its own reference count and a shared pointer to what does the work. A successful open fills
// exactly one of the writer, the reader or the WAV stream, and later calls choose their path by
// which one is set. A file is written by opening it, creating its streams, setting their formats,
// writing frames and releasing the handles. Stream objects can be shared between handles, so
// releasing one handle leaves the object to the others.
struct AviFile {
  std::atomic<std::uint32_t> refs{1};
  std::shared_ptr<detail::WriteFile> writing;
  std::shared_ptr<detail::SourceFile> reading;
  std::shared_ptr<detail::StreamObject> sound;  // a WAV file opened for reading: its one audio stream
  std::vector<std::shared_ptr<detail::StreamObject>> created;  // streams of a file being written
};

// `refs` counts the holders of this handle. `impl` has a count of its own and may be shared with
// other handles, with the file's `created` list and with streams built on it, so deleting the
// handle drops just one share.
struct AviStream {
  std::atomic<std::uint32_t> refs{1};
  std::shared_ptr<detail::StreamObject> impl;
};

namespace {

// Runs an operation; running out of memory anywhere in it is AVIERR_MEMORY
// (everything it made is released on the way out).
template <class F>
HRESULT guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return AVIERR_MEMORY;
  }
}

// Gives a handle with a count of 1, which belongs to the caller. When the allocation fails it
// returns null, and the share passed in is dropped with the parameter; callers turn that null into
// AVIERR_MEMORY.
PAVISTREAM newHandle(std::shared_ptr<detail::StreamObject> impl) {
  auto* h = new (std::nothrow) AviStream();
  if (h) h->impl = std::move(impl);
  return h;
}

}  // namespace

// The high word 0x010A reads as major 1, minor 10.
std::uint32_t VideoForWindowsVersion() { return 0x010A0000u; }

// Keeps no count of calls and acquires nothing, which is why AVIFileExit has nothing to undo.
// AviWriter::create quiets the logs by itself too.
void AVIFileInit() { detail::quietLogs(); }

void AVIFileExit() {}

HRESULT AVIFileOpenA(PAVIFILE* ppfile, const char* path, std::uint32_t mode, const void* /*handler*/) {
  return guarded([&]() -> HRESULT {
    if (!ppfile) return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (!path || !*path) return AVIERR_BADPARAM;
    // Owned here until the very end, so each early return below frees the half-opened file and
    // leaves *ppfile null.
    auto file = std::unique_ptr<AviFile>(new (std::nothrow) AviFile());
    if (!file) return AVIERR_MEMORY;
    // Tested before the write modes: OF_CREATE together with OF_WRITE creates the file, or empties
    // an existing one, while OF_WRITE alone is refused below. With none of these bits the file is
    // opened for reading.
    if (mode & OF_CREATE) {
      detail::AviWriter::Options options;
      options.muxer = detail::muxerForPath(path);
      // With frames at 0 and 3, the "avi" muxer gets empty frames at 1 and 2. Other muxers get
      // none: the later timestamp alone carries the gap.
      options.emptyFrames = std::strcmp(options.muxer, "avi") == 0;
      auto w = std::make_shared<detail::WriteFile>();
      const HRESULT r = detail::AviWriter::create(path, options, w->writer);
      if (r != AVIERR_OK) return r;
      file->writing = std::move(w);
    } else if (mode & (OF_WRITE | 0x0002 /* OF_READWRITE */)) {
      return AVIERR_UNSUPPORTED;  // changing an existing file is not supported
    } else if (detail::isWavFile(path)) {
      const HRESULT r = detail::openWavStream(path, file->sound);
      if (r != AVIERR_OK) return r;
    } else {
      const HRESULT r = detail::SourceFile::open(path, file->reading);
      if (r != AVIERR_OK) return r;
    }
    *ppfile = file.release();
    return AVIERR_OK;
  });
}

HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOA* psi) {
  return guarded([&]() -> HRESULT {
    if (!ppavi) return AVIERR_BADPARAM;
    *ppavi = nullptr;
    if (!pfile) return AVIERR_BADHANDLE;
    if (!psi) return AVIERR_BADPARAM;
    if (!pfile->writing) return AVIERR_READONLY;
    // Sound reaches a file only through AVISaveV, from a WAV file.
    if (psi->fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
    int index = -1;
    // Every stream has to be added before the first frame of any of them: the writer refuses new
    // ones once its header is written. It also refuses a zero rate or scale, and video above 1000
    // frames per second.
    const HRESULT r = pfile->writing->writer->addStream(detail::StreamInfo::fromHeader(*psi), index);
    if (r != AVIERR_OK) return r;
    auto impl = detail::makeFileStream(pfile->writing, index);
    // The file keeps a share of its own, so AVIFileGetStream can still find the stream, by order
    // of creation, after the caller has released this handle.
    pfile->created.push_back(impl);
    *ppavi = newHandle(std::move(impl));
    return *ppavi ? AVIERR_OK : AVIERR_MEMORY;
  });
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM psSource, const AVICOMPRESSOPTIONS* opts,
                                const void* /*handler*/) {
  return guarded([&]() -> HRESULT {
    if (!ppsCompressed) return AVIERR_BADPARAM;
    *ppsCompressed = nullptr;
    if (!psSource) return AVIERR_BADHANDLE;
    if (!opts) return AVIERR_BADPARAM;
    std::shared_ptr<detail::StreamObject> out;
    // Takes the source's object, not its handle, so the new stream does not depend on how long
    // psSource itself lives.
    const HRESULT r = detail::makeCompressedStream(psSource->impl, *opts, out);
    if (r != AVIERR_OK) return r;
    *ppsCompressed = newHandle(std::move(out));
    return *ppsCompressed ? AVIERR_OK : AVIERR_MEMORY;
  });
}

HRESULT AVIStreamSetFormat(PAVISTREAM pavi, std::int32_t pos, const void* format, std::int32_t cbFormat) {
  return guarded([&]() -> HRESULT {
    if (!pavi) return AVIERR_BADHANDLE;
    if (!format || cbFormat <= 0) return AVIERR_BADPARAM;
    if (pos < 0) return AVIERR_BADPARAM;
    detail::StreamFormat current;
    // `current` is filled only to learn whether a format exists already; its content is not used.
    // Without one, a position such as 5 is refused.
    if (pos > 0 && pavi->impl->format(current) != AVIERR_OK) return AVIERR_BADPARAM;  // the first format goes at 0
    // The sign was checked above, so the cast cannot turn a negative size into a huge one. A
    // colour table or codec data may follow the header, hence a minimum and not an exact size.
    if (static_cast<std::size_t>(cbFormat) < sizeof(BITMAPINFOHEADER)) return AVIERR_BADSIZE;
    return pavi->impl->setFormat(format, static_cast<std::size_t>(cbFormat));
  });
}

HRESULT AVIStreamWrite(PAVISTREAM pavi, std::int32_t start, std::int32_t samples, const void* buffer,
                       std::int32_t cbBuffer, std::uint32_t flags, std::int32_t* sampWritten,
                       std::int32_t* bytesWritten) {
  return guarded([&]() -> HRESULT {
    // Cleared before the checks, so that a refused or failed call reports nothing written.
    if (sampWritten) *sampWritten = 0;
    if (bytesWritten) *bytesWritten = 0;
    if (!pavi) return AVIERR_BADHANDLE;
    // `samples` is checked but not passed on: one call stores the whole buffer as one frame at
    // `start`. With samples 5 and 9000 bytes, success reports 1 sample and 9000 bytes.
    if (start < 0 || samples < 1) return AVIERR_BADPARAM;
    if (cbBuffer < 0) return AVIERR_BADSIZE;
    // A null buffer is accepted with a size of 0, which passes on a frame without data.
    if (!buffer && cbBuffer > 0) return AVIERR_BADPARAM;
    const HRESULT r = pavi->impl->write(start, static_cast<const std::uint8_t*>(buffer),
                                        static_cast<std::size_t>(cbBuffer), flags);
    if (r == AVIERR_OK) {
      if (sampWritten) *sampWritten = 1;
      if (bytesWritten) *bytesWritten = cbBuffer;
    }
    return r;
  });
}

HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, FOURCC fccType, std::int32_t lParam) {
  return guarded([&]() -> HRESULT {
    if (!ppavi) return AVIERR_BADPARAM;
    *ppavi = nullptr;
    if (!pfile) return AVIERR_BADHANDLE;
    // Must come before the casts to size_t below, where -1 would become a huge index.
    if (lParam < 0) return AVIERR_NODATA;
    // A WAV file has just stream 0, found by type audio or by type 0, which matches either kind.
    if (pfile->sound) {
      if (lParam != 0 || (fccType != 0 && fccType != streamtypeAUDIO)) return AVIERR_NODATA;
      *ppavi = newHandle(pfile->sound);
      return *ppavi ? AVIERR_OK : AVIERR_MEMORY;
    }
    // Type 0 and type video select from the same list, so lParam can index it directly without
    // counting matches.
    if (fccType != 0 && fccType != streamtypeVIDEO) return AVIERR_NODATA;  // only video streams are kept
    std::shared_ptr<detail::StreamObject> impl;
    if (pfile->reading) {
      if (static_cast<std::size_t>(lParam) >= pfile->reading->streams().size()) return AVIERR_NODATA;
      impl = detail::makeReadStream(pfile->reading, lParam);
    } else {
      if (static_cast<std::size_t>(lParam) >= pfile->created.size()) return AVIERR_NODATA;
      // The same object that AVIFileCreateStreamA returned, under a new handle with a separate
      // count: each handle needs its own release.
      impl = pfile->created[static_cast<std::size_t>(lParam)];
    }
    *ppavi = newHandle(std::move(impl));
    return *ppavi ? AVIERR_OK : AVIERR_MEMORY;
  });
}

HRESULT CreateEditableStream(PAVISTREAM* ppsEditable, PAVISTREAM psSource) {
  return guarded([&]() -> HRESULT {
    if (!ppsEditable) return AVIERR_BADPARAM;
    *ppsEditable = nullptr;
    if (!psSource) return AVIERR_BADHANDLE;
    if (!psSource->impl->readable()) return AVIERR_UNSUPPORTED;
    *ppsEditable = newHandle(detail::makeEditableStream(psSource->impl));
    return *ppsEditable ? AVIERR_OK : AVIERR_MEMORY;
  });
}

HRESULT AVISaveV(const char* file, const void* /*handler*/, AVISAVECALLBACK callback, int nStreams,
                 PAVISTREAM* streams, AVICOMPRESSOPTIONS** options) {
  return guarded([&]() -> HRESULT {
    if (!file || !*file || nStreams < 1 || nStreams > 16 || !streams) return AVIERR_BADPARAM;
    // Holds a share of each stream for the whole save, so the streams stay alive even if the
    // callback releases their handles.
    std::vector<std::shared_ptr<const detail::StreamObject>> list;
    for (int i = 0; i < nStreams; ++i) {
      if (!streams[i]) return AVIERR_BADHANDLE;
      std::shared_ptr<detail::StreamObject> s = streams[i]->impl;
      // Both the array and its entries may be null. Such a stream is saved as it is, as with
      // handler 0 or comptypeDIB; another handler puts a compressing stream in front, which is
      // held only by `list`.
      const AVICOMPRESSOPTIONS* o = options ? options[i] : nullptr;
      if (o && o->fccHandler != 0 && o->fccHandler != comptypeDIB) {
        std::shared_ptr<detail::StreamObject> compressed;
        const HRESULT r = detail::makeCompressedStream(s, *o, compressed);
        if (r != AVIERR_OK) return r;
        s = std::move(compressed);
      }
      list.push_back(std::move(s));
    }
    return detail::saveStreams(file, callback, list);
  });
}

HRESULT AVISaveOptionsFree(int nStreams, AVICOMPRESSOPTIONS** options) {
  // This layer allocates nothing into the records (there is no options
  // dialog filling lpFormat or lpParms): whatever they point to belongs to
  // their callers.
  if (nStreams < 0 || (nStreams > 0 && !options)) return AVIERR_BADPARAM;
  return AVIERR_OK;
}

std::uint32_t AVIStreamRelease(PAVISTREAM pavi) {
  if (!pavi) return 0;
  // fetch_sub returns the count before the change: from 2 it leaves 1, and only the call that
  // takes it from 1 to 0 deletes the handle.
  const std::uint32_t left = pavi->refs.fetch_sub(1) - 1;
  if (left == 0) delete pavi;
  return left;
}

std::uint32_t AVIFileRelease(PAVIFILE pfile) {
  if (!pfile) return 0;
  const std::uint32_t left = pfile->refs.fetch_sub(1) - 1;
  if (left == 0) delete pfile;  // a file being written is finished when its streams are gone too
  return left;
}

std::uint32_t AVIStreamAddRef(PAVISTREAM pavi) { return pavi ? pavi->refs.fetch_add(1) + 1 : 0; }

std::uint32_t AVIFileAddRef(PAVIFILE pfile) { return pfile ? pfile->refs.fetch_add(1) + 1 : 0; }

HRESULT AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, std::int32_t size) {
  return guarded([&]() -> HRESULT {
    if (!pavi) return AVIERR_BADHANDLE;
    if (!psi || size <= 0) return AVIERR_BADPARAM;
    const AVISTREAMINFOA si = pavi->impl->info().toHeader();
    // A shorter buffer gets the leading part of the header, and bytes past the end of the
    // structure stay untouched in a longer one.
    std::memcpy(psi, &si, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof si));
    return AVIERR_OK;
  });
}

HRESULT AVIStreamReadFormat(PAVISTREAM pavi, std::int32_t /*pos*/, void* format, std::int32_t* cbFormat) {
  return guarded([&]() -> HRESULT {
    if (!pavi) return AVIERR_BADHANDLE;
    if (!cbFormat) return AVIERR_BADPARAM;
    detail::StreamFormat f;
    const HRESULT r = pavi->impl->format(f);
    if (r != AVIERR_OK) return r;
    const std::vector<std::uint8_t> bytes = f.bytes();
    if (!format) {
      *cbFormat = static_cast<std::int32_t>(bytes.size());
      return AVIERR_OK;
    }
    // A negative size counts as no room, so nothing is copied and the call ends in
    // AVIERR_BUFFERTOOSMALL for a non-empty format.
    const std::size_t room = *cbFormat > 0 ? static_cast<std::size_t>(*cbFormat) : 0;
    // Copies what fits, then reports the full size. With room for 40 bytes and a format of 1064,
    // the caller gets the first 40, *cbFormat becomes 1064 and the result is
    // AVIERR_BUFFERTOOSMALL.
    std::memcpy(format, bytes.data(), std::min(room, bytes.size()));
    *cbFormat = static_cast<std::int32_t>(bytes.size());
    return room < bytes.size() ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
  });
}

std::int32_t AVIStreamLength(PAVISTREAM pavi) {
  return pavi ? static_cast<std::int32_t>(pavi->impl->info().length) : -1;
}

std::int32_t AVIStreamStart(PAVISTREAM pavi) { return pavi ? 0 : -1; }

}  // namespace lumora::vfw
