// SPDX-License-Identifier: GPL-3.0-or-later
// The kinds of stream behind an AVIFile stream handle: a stream of a file
// being written, a compressing stream over it, a stream of a file being read,
// an editable stream, and a recompressing stream over a readable one.
// Internal to the vfw layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vfw/avi_reader.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/icm.h"
#include "platform/vfw/stream_format.h"

namespace lumora::vfw::detail {

// One pass over a readable stream's frames, in order of position.
class PacketCursor {
public:
  virtual ~PacketCursor() = default;
  // The packet stays valid until the next call.
  virtual HRESULT next(std::int64_t& pos, AVPacket*& pkt, bool& end) = 0;
};

class StreamObject {
public:
  virtual ~StreamObject() = default;
  virtual StreamInfo info() const = 0;
  // AVIERR_NODATA while no format is set.
  virtual HRESULT format(StreamFormat& out) const = 0;
  virtual HRESULT setFormat(const void* data, std::size_t size);
  virtual HRESULT setStreamFormat(const StreamFormat& format);
  virtual HRESULT write(std::int64_t pos, const std::uint8_t* data, std::size_t size, std::uint32_t flags);
  virtual bool writable() const { return false; }
  virtual bool readable() const { return false; }
  virtual HRESULT openCursor(std::unique_ptr<PacketCursor>& out) const;
};

// A file being written; shared by its handle and its streams, finished when
// the last of them goes.
struct WriteFile {
  std::unique_ptr<AviWriter> writer;
};

std::shared_ptr<StreamObject> makeFileStream(std::shared_ptr<WriteFile> file, int index);
std::shared_ptr<StreamObject> makeReadStream(std::shared_ptr<const SourceFile> file, int index);
std::shared_ptr<StreamObject> makeEditableStream(std::shared_ptr<const StreamObject> source);

// A stream that compresses what passes through it: over a writable stream it
// compresses frames written to it; over a readable one it decodes the source
// and compresses each frame as it is read.
HRESULT makeCompressedStream(std::shared_ptr<StreamObject> source, const AVICOMPRESSOPTIONS& options,
                             std::shared_ptr<StreamObject>& out);

// The muxer for a file name: Matroska for ".mkv", AVI otherwise.
const char* muxerForPath(const std::string& path);

// Writes the streams into a new file (AVISaveV without options).
HRESULT saveStreams(const std::string& path, AVISAVECALLBACK callback,
                    const std::vector<std::shared_ptr<const StreamObject>>& streams);

}  // namespace lumora::vfw::detail
