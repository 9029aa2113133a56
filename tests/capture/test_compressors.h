// SPDX-License-Identifier: GPL-3.0-or-later
// Compressors a test installs into the catalogue: they wrap the default
// Microsoft Video 1 compressor and change what a test needs changed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/camera.h"
#include "platform/vfw/icm.h"

namespace lumora::testing {

// Puts a driver of its own FOURCC and name in front of the one found for HandlerMSVC, and hands
// format queries and sessions on to that one. A test sets the public fields to refuse formats,
// fail to open or break off a session, then reads back which sizes were queried and how often
// configure was called. InstalledCompressor keeps such a driver in the catalogue for its own
// lifetime and can point a camera's settings at it. Fields that shape a session must be set before
// begin, which copies them.
class TestCompressor final : public vfw::ICompressorDriver {
public:
  explicit TestCompressor(vfw::FOURCC handler, std::string name = "Test")
      : inner_(vfw::ICFindDriver(vfw::ICTYPE_VIDEO, capture::HandlerMSVC)), handler_(handler), name_(std::move(name)) {}

  vfw::ICINFO info() const override {
    vfw::ICINFO i = inner_->info();
    i.fccHandler = handler_;
    std::fill(std::begin(i.szName), std::end(i.szName), u'\0');
    std::fill(std::begin(i.szDescription), std::end(i.szDescription), u'\0');
    // The zero fill above supplies the terminator, so a 20-character name is cut to its first 15
    // characters.
    for (std::size_t k = 0; k < name_.size() && k < 15; ++k) i.szName[k] = static_cast<char16_t>(name_[k]);
    const std::string d = name_ + " compressor";
    for (std::size_t k = 0; k < d.size() && k < 127; ++k) i.szDescription[k] = static_cast<char16_t>(d[k]);
    return i;
  }
  bool open() override { return opens; }
  vfw::LRESULT compressQuery(const vfw::BITMAPINFOHEADER* in, const vfw::BITMAPINFOHEADER* out) override {
    // Recorded before accept is asked, so refused sizes are in the list too, and repeated queries
    // appear repeatedly.
    queried.push_back({in->biWidth, in->biHeight});
    if (accept && !accept(*in)) return vfw::ICERR_BADFORMAT;
    return inner_->compressQuery(in, out);
  }
  vfw::LRESULT configure(void*) override {
    ++configured;
    return vfw::ICERR_OK;
  }
  std::unique_ptr<vfw::ICompressionSession> begin(const vfw::BITMAPINFOHEADER* in, std::uint32_t quality,
                                                  std::uint32_t keyEvery, vfw::LRESULT* error) override {
    auto s = inner_->begin(in, quality, keyEvery, error);
    // A null session goes back as it is, with whatever the inner driver put in error. A limit of 0
    // still gets the wrapper, and its first frame fails.
    if (!s || (failAfterFrames < 0 && !beforeCompress)) return s;
    return std::make_unique<Failing>(std::move(s), failAfterFrames, beforeCompress);
  }

  struct Size { int w, h; };
  std::vector<Size> queried;
  std::function<bool(const vfw::BITMAPINFOHEADER&)> accept;
  bool opens = true;
  int failAfterFrames = -1;  // compress fails after this many frames
  // Called before every frame is compressed (on the thread that compresses).
  std::function<void()> beforeCompress;
  int configured = 0;

private:
  class Failing final : public vfw::ICompressionSession {
  public:
    Failing(std::unique_ptr<vfw::ICompressionSession> inner, int after, std::function<void()> before)
        : inner_(std::move(inner)), left_(after), before_(std::move(before)) {}
    const vfw::CompressedFormat& format() const override { return inner_->format(); }
    vfw::LRESULT compress(const std::uint8_t* bits, std::size_t size, bool key, vfw::CompressedFrame& out) override {
      if (before_) before_();
      // With left_ at 2, done_ is 0 and 1 for the frames let through; the third call and later
      // ones fail.
      if (left_ >= 0 && done_++ >= left_) return vfw::ICERR_ERROR;
      return inner_->compress(bits, size, key, out);
    }

  private:
    std::unique_ptr<vfw::ICompressionSession> inner_;
    int left_;  // frames that succeed; negative: never fails
    int done_ = 0;
    std::function<void()> before_;
  };

  std::shared_ptr<vfw::ICompressorDriver> inner_;
  vfw::FOURCC handler_;
  std::string name_;
};

// Installs a compressor for the life of a test.
struct InstalledCompressor {
  explicit InstalledCompressor(std::shared_ptr<TestCompressor> c) : driver(std::move(c)) { vfw::ICInstall(driver); }
  // Removal goes by type and handler code, not by pointer.
  ~InstalledCompressor() { vfw::ICRemove(vfw::ICTYPE_VIDEO, driver->info().fccHandler); }
  // Lists the camera's compressors and picks this one.
  void choose(capture::TScreenCamera& cam) {
    cam.ListCompressors();
    for (int i = 0; i < cam.FCompressorCount; ++i) {
      // Without a match the index keeps its old value.
      if (cam.FCompressors[static_cast<std::size_t>(i)].fccHandler == driver->info().fccHandler) cam.Settings.FCompressorIndex = i;
    }
  }
  std::shared_ptr<TestCompressor> driver;
};

}  // namespace lumora::testing
