// SPDX-License-Identifier: GPL-3.0-or-later
// The AVIFile operations, on libavformat. Every call returns AVIERR_OK (0)
// or the AVIERR code that fits the failure; nothing throws.
//
// Files and streams are reference counted: a stream keeps its file alive, and
// an editable stream keeps what it reads alive after its source file and
// stream are released. A file created for writing is finished (index and
// headers) when its last reference goes; after a failed write (a full disk)
// it is finished as far as the disk allows and stays a readable AVI of what
// was written. Each object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/vfw/vfw_types.h"

namespace lumora::vfw {

struct AviFile;    // opaque, reference counted
struct AviStream;  // opaque, reference counted
using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;

// Progress callback of AVISaveV: percent 0..100; non-zero aborts.
using AVISAVECALLBACK = std::int32_t (*)(std::int32_t percent);

std::uint32_t VideoForWindowsVersion();  // high word: major byte, minor byte

void AVIFileInit();
void AVIFileExit();

HRESULT AVIFileOpenA(PAVIFILE* ppfile, const char* path, std::uint32_t mode, const void* handler);
HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOA* psi);
HRESULT AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM psSource,
                                const AVICOMPRESSOPTIONS* opts, const void* handler);
HRESULT AVIStreamSetFormat(PAVISTREAM pavi, std::int32_t pos, const void* format, std::int32_t cbFormat);
HRESULT AVIStreamWrite(PAVISTREAM pavi, std::int32_t start, std::int32_t samples, const void* buffer,
                       std::int32_t cbBuffer, std::uint32_t flags, std::int32_t* sampWritten,
                       std::int32_t* bytesWritten);
HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, FOURCC fccType, std::int32_t lParam);
HRESULT CreateEditableStream(PAVISTREAM* ppsEditable, PAVISTREAM psSource);
HRESULT AVISaveV(const char* file, const void* handler, AVISAVECALLBACK callback, int nStreams,
                 PAVISTREAM* streams, AVICOMPRESSOPTIONS** options);
HRESULT AVISaveOptionsFree(int nStreams, AVICOMPRESSOPTIONS** options);
std::uint32_t AVIStreamRelease(PAVISTREAM pavi);
std::uint32_t AVIFileRelease(PAVIFILE pfile);
std::uint32_t AVIStreamAddRef(PAVISTREAM pavi);
std::uint32_t AVIFileAddRef(PAVIFILE pfile);

// Reading a stream's description: its header (dwLength counts frame
// positions, empty ones included) and its format (BITMAPINFOHEADER followed
// by the colour table or codec data). AVIStreamReadFormat with a null format
// gives the size needed in *cbFormat.
HRESULT AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, std::int32_t size);
HRESULT AVIStreamReadFormat(PAVISTREAM pavi, std::int32_t pos, void* format, std::int32_t* cbFormat);
std::int32_t AVIStreamLength(PAVISTREAM pavi);  // -1 on a bad handle
std::int32_t AVIStreamStart(PAVISTREAM pavi);

}  // namespace lumora::vfw
