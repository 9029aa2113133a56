// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue of installed video compressors (the Installable Compression
// Manager): compressors of type "vidc" by index, opened in query mode,
// asked whether they accept a format, configured, and used to compress.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/vfw/vfw_types.h"

namespace lumora::vfw {

// What a compressor makes of one frame.
struct CompressedFrame {
  std::vector<std::uint8_t> data;
  bool keyFrame = false;
};

// The output format of a compressor for a given input: the bitmap header of
// the stream format (biCompression = the FOURCC of the bitstream), the bytes
// that follow it in the stream format (palette or codec extra data), and the
// libavcodec codec id (as int) that the AVI muxer is told.
struct CompressedFormat {
  BITMAPINFOHEADER header{};
  std::vector<std::uint8_t> extra;
  int avCodecId = 0;
};

// One compression run: frames in, compressed frames out.
class ICompressionSession {
public:
  virtual ~ICompressionSession() = default;
  virtual const CompressedFormat& format() const = 0;
  // `bits` holds biSizeImage bytes of packed DIB pixel rows in the input
  // format. `forceKey` asks for a key frame. Returns ICERR_OK or an error.
  virtual LRESULT compress(const std::uint8_t* bits, std::size_t size, bool forceKey, CompressedFrame& out) = 0;
};

// One installed compressor.
class ICompressorDriver {
public:
  virtual ~ICompressorDriver() = default;
  // Type ("vidc"), handler, flags, names (name <= 16, description <= 128).
  virtual ICINFO info() const = 0;
  // False when the compressor cannot be opened now.
  virtual bool open() { return true; }
  // ICERR_OK when the compressor accepts the input format (`in` points to a
  // BITMAPINFOHEADER followed by its colour table); `out` may be null.
  virtual LRESULT compressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) = 0;
  // Shows the compressor's own settings, or says it has none; parent is a
  // QWidget* or null. Returns when the user closed it.
  virtual LRESULT configure(void* parentWindow) = 0;
  // Whether configure() has settings to show (ICM_CONFIGURE with -1 asks).
  virtual bool hasSettings() const { return false; }
  // The settings configure() changes, as bytes that setState() takes back
  // (kept by the program between starts); empty when there are none.
  virtual std::vector<std::uint8_t> state() const { return {}; }
  // Takes settings state() gave; empty means the defaults. False (nothing
  // changed) for bytes this compressor did not write.
  virtual bool setState(const std::uint8_t* data, std::size_t size) {
    (void)data;
    return size == 0;
  }
  // Starts compressing frames of the input format (header + colour table).
  // quality 0..10000; keyFrameEvery 0 means only the first frame is a key.
  virtual std::unique_ptr<ICompressionSession> begin(const BITMAPINFOHEADER* in, std::uint32_t quality,
                                                     std::uint32_t keyFrameEvery, LRESULT* error) = 0;
};

struct IcInstance;
using HIC = IcInstance*;

// Catalogue operations. Handler codes match without regard to letter case.
// ICInfo fills the whole record of the index-th compressor of that type (type
// 0: of any type) and is false past the end. ICGetInfo copies at most cb
// bytes and returns how many it copied (0 on a bad handle).
bool ICInfo(FOURCC fccType, std::uint32_t index, ICINFO* info);
HIC ICOpen(FOURCC fccType, FOURCC fccHandler, std::uint32_t mode);  // null on failure
LRESULT ICGetInfo(HIC hic, ICINFO* info, std::uint32_t cb);
LRESULT ICClose(HIC hic);
// Messages understood: ICM_COMPRESS_QUERY (p1 BITMAPINFOHEADER* + colour
// table, p2 0 or an output header), ICM_CONFIGURE (p1 QWidget* or null; -1
// asks whether there are settings), ICM_GETSTATE (p1 0: the size of the
// settings; else a buffer of p2 bytes that receives them: returns the size,
// or ICERR_BADSIZE when p2 is too small), ICM_SETSTATE (p1 settings of p2
// bytes, 0: the defaults; ICERR_BADFORMAT when refused), ICM_GETINFO (p1
// ICINFO*, p2 size),
// ICM_COMPRESS_GET_FORMAT (p1 input; p2 0: the size of the output format,
// else a buffer that receives it). Others: ICERR_UNSUPPORTED.
LRESULT ICSendMessage(HIC hic, std::uint32_t msg, std::intptr_t p1, std::intptr_t p2);

// The driver of an installed compressor by handler code (null when none).
std::shared_ptr<ICompressorDriver> ICFindDriver(FOURCC fccType, FOURCC fccHandler);

// Installs a compressor at the end of the catalogue; one with the handler
// code of a compressor already there takes that one's place instead, until
// ICRemove gives the place back. The catalogue may be used from any thread.
void ICInstall(std::shared_ptr<ICompressorDriver> driver);
void ICRemove(FOURCC fccType, FOURCC fccHandler);
// Restores the default catalogue (for tests).
void ICResetCatalogue();

}  // namespace lumora::vfw
