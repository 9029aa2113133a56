// The AVIFile operations, on libavformat. Every call returns AVIERR_OK (0)
// or the AVIERR code that fits the failure; nothing throws.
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

}  // namespace lumora::vfw
