// One recording session (RecordAVI) as a sequence of owned steps. Runs on
// the recording thread; the encoder thread it starts lives only inside
// recordFrames().
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "capture/camera.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/icm.h"

namespace lumora::capture {

// ---- Owners of what a session creates --------------------------------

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

// The temporary file, its stream and the compressing stream over it, with
// their options. Released in the order stream, compressing stream, file,
// after the options.
struct TemporaryAvi {
  AviFileRef file;
  AviStreamRef compressed;
  AviStreamRef stream;
  CompressOptions options;
};

// ---- The session -------------------------------------------------------

class RecordingSession {
public:
  RecordingSession(TScreenCamera& camera, const std::string& fileName);
  TRecordResult run();

private:
  enum class Step { Go, GaveUp };
  enum class Saved { Nothing, Done, Failed, ReopenFailed };

  // Before the file.
  Step checkVersion();
  Step grabProbe();
  Step settleCompressor();
  Step fitDefaultCompressor();
  bool probeAlignment(vfw::HIC hic, bool& grabFailed);
  Step offerDefault(const char* question);
  void takeDefault();
  Step giveUp();

  // The temporary file and the frames.
  vfw::HRESULT createTemporaryFile(TemporaryAvi& avi);
  vfw::HRESULT recordFrames(TemporaryAvi& avi);  // frame_loop.cpp
  void startBesideFrames();
  void stopBesideFrames();
  void endForLostDisplay();

  // After the frames.
  Saved saveOutput();
  void removeTemporaryFiles();
  TRecordResult result(vfw::HRESULT lastResult);

  TScreenCamera& cam_;
  const std::string& fileName_;
  TScreenCamera::SessionOrder order_;
  FrameBlock probe_;
  std::int32_t frameWidth_ = 0;
  std::int32_t frameHeight_ = 0;
  bool writeFailed_ = false;
  // How the frame loop was ended, read once when it ended.
  TStopMode stop_ = TStopMode::None;
};

}  // namespace lumora::capture
