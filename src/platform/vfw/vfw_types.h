// SPDX-License-Identifier: GPL-3.0-or-later
// Video for Windows records, codes and constants, as the engine uses them.
// Members and values follow Video for Windows; the byte layout of the
// in-memory records is this platform's (the AVI file keeps its own bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora::vfw {

using HRESULT = std::int32_t;
using FOURCC = std::uint32_t;
using LRESULT = std::intptr_t;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<std::uint8_t>(a)) |
         (static_cast<FOURCC>(static_cast<std::uint8_t>(b)) << 8) |
         (static_cast<FOURCC>(static_cast<std::uint8_t>(c)) << 16) |
         (static_cast<FOURCC>(static_cast<std::uint8_t>(d)) << 24);
}

// The four characters of a code, first character first.
inline std::string fourccText(FOURCC f) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((f >> (8 * i)) & 0xFF);
  return s;
}

// A compressed stream's pixel conversion reads whole SIMD blocks, a little
// past a frame's last row. Where a frame's memory goes on for this many
// bytes past its image, AVIStreamWrite may be told so (cbBuffer counts
// them): the rows are then read where they lie instead of being copied
// first. An uncompressed stream writes the image only.
inline constexpr std::size_t kFrameReadAheadBytes = 64;

inline constexpr FOURCC ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');
inline constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
inline constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
inline constexpr FOURCC comptypeDIB = mmioFOURCC('D', 'I', 'B', ' ');

constexpr HRESULT makeAviErr(std::uint32_t n) {
  return static_cast<HRESULT>(0x80044000u + n);
}
inline constexpr HRESULT AVIERR_OK = 0;
inline constexpr HRESULT AVIERR_UNSUPPORTED = makeAviErr(101);
inline constexpr HRESULT AVIERR_BADFORMAT = makeAviErr(102);
inline constexpr HRESULT AVIERR_MEMORY = makeAviErr(103);
inline constexpr HRESULT AVIERR_INTERNAL = makeAviErr(104);
inline constexpr HRESULT AVIERR_BADFLAGS = makeAviErr(105);
inline constexpr HRESULT AVIERR_BADPARAM = makeAviErr(106);
inline constexpr HRESULT AVIERR_BADSIZE = makeAviErr(107);
inline constexpr HRESULT AVIERR_BADHANDLE = makeAviErr(108);
inline constexpr HRESULT AVIERR_FILEREAD = makeAviErr(109);
inline constexpr HRESULT AVIERR_FILEWRITE = makeAviErr(110);
inline constexpr HRESULT AVIERR_FILEOPEN = makeAviErr(111);
inline constexpr HRESULT AVIERR_COMPRESSOR = makeAviErr(112);
inline constexpr HRESULT AVIERR_NOCOMPRESSOR = makeAviErr(113);
inline constexpr HRESULT AVIERR_READONLY = makeAviErr(114);
inline constexpr HRESULT AVIERR_NODATA = makeAviErr(115);
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = makeAviErr(116);
inline constexpr HRESULT AVIERR_CANTCOMPRESS = makeAviErr(117);
inline constexpr HRESULT AVIERR_USERABORT = makeAviErr(198);
inline constexpr HRESULT AVIERR_ERROR = makeAviErr(199);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

inline constexpr std::uint32_t OF_READ = 0x0000;
inline constexpr std::uint32_t OF_WRITE = 0x0001;
inline constexpr std::uint32_t OF_CREATE = 0x1000;

inline constexpr std::uint32_t AVICOMPRESSF_INTERLEAVE = 0x01;
inline constexpr std::uint32_t AVICOMPRESSF_DATARATE = 0x02;
inline constexpr std::uint32_t AVICOMPRESSF_KEYFRAMES = 0x04;
inline constexpr std::uint32_t AVICOMPRESSF_VALID = 0x08;

inline constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;

// Stream header flags (AVISTREAMINFO::dwFlags) and capabilities.
inline constexpr std::uint32_t AVISTREAMINFO_DISABLED = 0x00000001;
inline constexpr std::uint32_t AVISTREAMINFO_FORMATCHANGES = 0x00010000;
inline constexpr std::uint32_t AVIFILECAPS_CANREAD = 0x00000001;
inline constexpr std::uint32_t AVIFILECAPS_CANWRITE = 0x00000002;

// dwQuality value that asks a compressor for its own default.
inline constexpr std::uint32_t ICQUALITY_DEFAULT = 0xFFFFFFFFu;
inline constexpr std::uint32_t ICQUALITY_HIGH = 10000;

inline constexpr std::uint32_t ICMODE_COMPRESS = 1;
inline constexpr std::uint32_t ICMODE_DECOMPRESS = 2;
inline constexpr std::uint32_t ICMODE_FASTDECOMPRESS = 3;
inline constexpr std::uint32_t ICMODE_QUERY = 4;
inline constexpr std::uint32_t ICMODE_FASTCOMPRESS = 5;
inline constexpr std::uint32_t ICMODE_DRAW = 8;

inline constexpr std::uint32_t ICM_USER = 0x4000;
inline constexpr std::uint32_t ICM_RESERVED = 0x5000;
inline constexpr std::uint32_t ICM_GETSTATE = ICM_RESERVED + 0;      // p1 buffer (0: the size), p2 size
inline constexpr std::uint32_t ICM_SETSTATE = ICM_RESERVED + 1;      // p1 state (0: the defaults), p2 size
inline constexpr std::uint32_t ICM_GETINFO = ICM_RESERVED + 2;       // p1 ICINFO*, p2 size
inline constexpr std::uint32_t ICM_CONFIGURE = ICM_RESERVED + 10;    // p1 parent QWidget* (-1: ask only)
inline constexpr std::uint32_t ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;  // p1 in, p2 out (0: size)
inline constexpr std::uint32_t ICM_COMPRESS_GET_SIZE = ICM_USER + 5;    // p1 in: largest frame
inline constexpr std::uint32_t ICM_COMPRESS_QUERY = ICM_USER + 6;       // p1 in, p2 out or 0
inline constexpr std::uint32_t ICM_COMPRESS_BEGIN = ICM_USER + 7;
inline constexpr std::uint32_t ICM_COMPRESS = ICM_USER + 8;
inline constexpr std::uint32_t ICM_COMPRESS_END = ICM_USER + 9;
static_assert(ICM_COMPRESS_QUERY == 0x4006 && ICM_CONFIGURE == 0x500A);

inline constexpr LRESULT ICERR_OK = 0;
inline constexpr LRESULT ICERR_UNSUPPORTED = -1;
inline constexpr LRESULT ICERR_BADFORMAT = -2;
inline constexpr LRESULT ICERR_MEMORY = -3;
inline constexpr LRESULT ICERR_INTERNAL = -4;
inline constexpr LRESULT ICERR_BADFLAGS = -5;
inline constexpr LRESULT ICERR_BADPARAM = -6;
inline constexpr LRESULT ICERR_BADSIZE = -7;
inline constexpr LRESULT ICERR_BADHANDLE = -8;
inline constexpr LRESULT ICERR_ABORT = -10;
inline constexpr LRESULT ICERR_ERROR = -100;
inline constexpr LRESULT ICERR_BADBITDEPTH = -200;
inline constexpr LRESULT ICERR_BADIMAGESIZE = -201;

// ICINFO::dwFlags.
inline constexpr std::uint32_t VIDCF_QUALITY = 0x0001;
inline constexpr std::uint32_t VIDCF_CRUNCH = 0x0002;
inline constexpr std::uint32_t VIDCF_TEMPORAL = 0x0004;
inline constexpr std::uint32_t VIDCF_COMPRESSFRAMES = 0x0008;
inline constexpr std::uint32_t VIDCF_FASTTEMPORALC = 0x0020;
inline constexpr std::uint32_t ICVERSION = 0x0104;

inline constexpr std::uint32_t BI_RGB = 0;

#pragma pack(push, 1)
// The 40-byte bitmap information header, byte for byte as in a DIB.
struct BITMAPINFOHEADER {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
struct RGBQUAD {
  std::uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RECT {
  std::int32_t left, top, right, bottom;
};

struct AVISTREAMINFOA {
  FOURCC fccType;
  FOURCC fccHandler;
  std::uint32_t dwFlags;
  std::uint32_t dwCaps;
  std::uint16_t wPriority;
  std::uint16_t wLanguage;
  std::uint32_t dwScale;
  std::uint32_t dwRate;
  std::uint32_t dwStart;
  std::uint32_t dwLength;
  std::uint32_t dwInitialFrames;
  std::uint32_t dwSuggestedBufferSize;
  std::uint32_t dwQuality;
  std::uint32_t dwSampleSize;
  RECT rcFrame;
  std::uint32_t dwEditCount;
  std::uint32_t dwFormatChangeCount;
  char szName[64];
};

// The compression options record; 44 bytes in its Windows form, which
// toBytes() gives for comparison.
struct AVICOMPRESSOPTIONS {
  FOURCC fccType;
  FOURCC fccHandler;
  std::uint32_t dwKeyFrameEvery;
  std::uint32_t dwQuality;
  std::uint32_t dwBytesPerSecond;
  std::uint32_t dwFlags;
  void* lpFormat;
  std::uint32_t cbFormat;
  void* lpParms;
  std::uint32_t cbParms;
  std::uint32_t dwInterleaveEvery;
};

// The record's 44 bytes as 32-bit Windows lays them out (pointers as 32-bit
// values, 0 for null).
inline std::array<std::uint8_t, 44> toBytes(const AVICOMPRESSOPTIONS& o) {
  const std::uint32_t words[11] = {
      o.fccType, o.fccHandler, o.dwKeyFrameEvery, o.dwQuality, o.dwBytesPerSecond, o.dwFlags,
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(o.lpFormat)), o.cbFormat,
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(o.lpParms)), o.cbParms, o.dwInterleaveEvery};
  std::array<std::uint8_t, 44> out{};
  for (int i = 0; i < 11; ++i) {
    for (int b = 0; b < 4; ++b) out[static_cast<std::size_t>(i * 4 + b)] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
  return out;
}

struct ICINFO {
  std::uint32_t dwSize;
  FOURCC fccType;
  FOURCC fccHandler;
  std::uint32_t dwFlags;
  std::uint32_t dwVersion;
  std::uint32_t dwVersionICM;
  char16_t szName[16];
  char16_t szDescription[128];
  char16_t szDriver[128];
};
static_assert(sizeof(ICINFO) == 568);

}  // namespace lumora::vfw
