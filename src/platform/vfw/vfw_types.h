// Video for Windows records, codes and constants, as the engine uses them.
// Members and values follow Video for Windows; the byte layout of the
// in-memory records is this platform's (the AVI file keeps its own bytes).
#pragma once

#include <cstdint>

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

inline constexpr FOURCC ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');
inline constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
inline constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');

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

inline constexpr std::uint32_t ICMODE_COMPRESS = 1;
inline constexpr std::uint32_t ICMODE_QUERY = 4;
inline constexpr std::uint32_t ICM_COMPRESS_QUERY = 0x4006;
inline constexpr std::uint32_t ICM_CONFIGURE = 0x500A;
inline constexpr LRESULT ICERR_OK = 0;
inline constexpr LRESULT ICERR_UNSUPPORTED = -1;
inline constexpr LRESULT ICERR_BADFORMAT = -2;
inline constexpr LRESULT ICERR_MEMORY = -3;
inline constexpr LRESULT ICERR_INTERNAL = -4;
inline constexpr LRESULT ICERR_ERROR = -100;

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

}  // namespace lumora::vfw
