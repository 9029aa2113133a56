// SPDX-License-Identifier: GPL-3.0-or-later
// One recording session (RecordAVI) as a sequence of owned steps. Runs on
// the recording thread; the encoder thread it starts lives only inside
// recordFrames().
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "capture/camera.h"
#include "capture/frame_pipeline.h"
#include "capture/recording_output.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/icm.h"

namespace lumora::capture {

// ---- Owners of what a session creates --------------------------------

// The header at the front of a packed DIB, and the bytes of the header with
// its colour table (the stream format).
inline const vfw::BITMAPINFOHEADER& DibHeaderOf(const std::uint8_t* frame) {
  return *reinterpret_cast<const vfw::BITMAPINFOHEADER*>(frame);
}
inline std::uint32_t FormatBytes(const std::uint8_t* frame) {
  return DibHeaderOf(frame).biSize + 4 * DibHeaderOf(frame).biClrUsed;
}

struct FrameFree {
  void operator()(std::uint8_t* frame) const { std::free(frame); }
};
// A packed DIB made by GrabFrame.
using FrameBlock = std::unique_ptr<std::uint8_t, FrameFree>;

struct AviFileRelease {
  void operator()(vfw::PAVIFILE f) const { vfw::AVIFileRelease(f); }
};
struct AviStreamRelease {
  void operator()(vfw::PAVISTREAM s) const { vfw::AVIStreamRelease(s); }
};
using AviFileRef = std::unique_ptr<vfw::AviFile, AviFileRelease>;
using AviStreamRef = std::unique_ptr<vfw::AviStream, AviStreamRelease>;

// A compression options record, freed with AVISaveOptionsFree once filled.
class CompressOptions {
public:
  CompressOptions() = default;
  CompressOptions(const CompressOptions&) = delete;
  CompressOptions& operator=(const CompressOptions&) = delete;
  ~CompressOptions() { release(); }
  void fill(TScreenCamera& camera) {
    release();
    camera.FillCompressOptions(options_);
    filled_ = true;
  }
  vfw::AVICOMPRESSOPTIONS* get() { return &options_; }
  void release() {
    if (!filled_) return;
    vfw::AVICOMPRESSOPTIONS* p = &options_;
    vfw::AVISaveOptionsFree(1, &p);
    filled_ = false;
  }

private:
  vfw::AVICOMPRESSOPTIONS options_{};
  bool filled_ = false;
};

// A compressor opened in query mode, closed on every way out.
class QueryCompressor {
public:
  QueryCompressor(vfw::FOURCC type, vfw::FOURCC handler) : hic_(vfw::ICOpen(type, handler, vfw::ICMODE_QUERY)) {}
  QueryCompressor(const QueryCompressor&) = delete;
  QueryCompressor& operator=(const QueryCompressor&) = delete;
  ~QueryCompressor() {
    if (hic_ != nullptr) vfw::ICClose(hic_);
  }
  vfw::HIC get() const { return hic_; }
  explicit operator bool() const { return hic_ != nullptr; }

private:
  vfw::HIC hic_;
};

// ---- The session -------------------------------------------------------

class RecordingSession {
public:
  RecordingSession(TScreenCamera& camera, const std::string& fileName);
  TRecordResult run();

private:
  enum class Step { Go, GaveUp };

  // Before the file.
  Step checkVersion();
  Step grabProbe();
  Step settleCompressor();
  Step fitDefaultCompressor();
  bool probeAlignment(vfw::HIC hic, bool& grabFailed);
  Step offerDefault(const char* question);
  void takeDefault();
  Step giveUp();

  // The frames.
  vfw::HRESULT recordFrames();  // frame_loop.cpp
  platform::RowOrder chooseRowOrder() const;
  BlockMemory blockMemory() const;
  void startBesideFrames();
  void stopBesideFrames();
  void endForLostDisplay();

  // After the frames.
  void removeTemporaryFiles();
  TRecordResult result(vfw::HRESULT lastResult);

  TScreenCamera& cam_;
  const std::string& fileName_;
  TScreenCamera::SessionOrder order_;
  std::unique_ptr<IRecordingOutput> output_;
  FrameBlock probe_;
  std::int32_t frameWidth_ = 0;
  std::int32_t frameHeight_ = 0;
  platform::RowOrder rowOrder_ = platform::RowOrder::BottomUp;  // of every frame the stream takes
  bool writeFailed_ = false;
};

}  // namespace lumora::capture
