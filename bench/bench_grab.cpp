// SPDX-License-Identifier: GPL-3.0-or-later
// Grab benchmark: one frame of 1920 x 1080 (or the whole screen when it is
// smaller) at the screen's depth, as the grabber makes it (screen copy,
// cursor, packed DIB), and as the frame loop makes it in a block of its pool
// (the server writing into the block where it can), against a plain
// XGetImage of the same rectangle on the same display; then the memory use
// across many grabs.
//
// Usage: bench_grab [grabs for the memory check, default 10000]
// Without $DISPLAY it starts a private Xvfb of 1920x1080x24.
// Qt before Xlib, whose macros clash with Qt names.
#include <QApplication>

#include "capture/camera.h"
#include "capture/computations.h"
#include "capture/frame_pipeline.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/xvfb.h"
#include "platform/screen/screen.h"


namespace {

using Clock = std::chrono::steady_clock;

struct Rect {
  int left, top, width, height;
};

// The grab step: one frame as the camera's GrabFrame makes it (screen
// copy, cursor, packed DIB in a block of its own), released at once.
class Grabber {
public:
  Grabber(lumora::capture::TScreenCamera& camera, Rect r) : camera_(camera), r_(r) {}
  bool grab() {
    std::uint8_t* frame = camera_.GrabFrame(r_.left, r_.top, r_.width, r_.height, 0);
    const bool ok = frame != nullptr;
    lumora::capture::FreeFrame(frame);
    return ok;
  }

private:
  lumora::capture::TScreenCamera& camera_;
  Rect r_;
};

// Milliseconds per call of f over n calls; -1 when a call fails.
double msPerCall(int n, const std::function<bool()>& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i)
    if (!f()) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
}

long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int memoryGrabs = argc > 1 ? std::atoi(argv[1]) : 10000;

  std::unique_ptr<lumora::testing::PrivateXvfb> xvfb;
  if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
    xvfb = std::make_unique<lumora::testing::PrivateXvfb>("1920x1080x24");
    if (!xvfb->ok()) {
      std::fprintf(stderr, "no display and no Xvfb\n");
      return 1;
    }
    std::printf("started Xvfb on %s\n", xvfb->display().c_str());
  }

  std::string error;
  std::shared_ptr<lumora::platform::IScreen> screen = lumora::platform::openX11Screen(&error);
  if (!screen) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The camera's own windows are never shown here.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  lumora::capture::Services services;
  services.screen = screen;
  services.clock = std::make_shared<lumora::sys::SystemClock>();
  lumora::capture::TScreenCamera camera(nullptr, services);
  camera.Settings.FRecordCursor = true;
  const Rect r{0, 0, std::min(1920, screen->width()), std::min(1080, screen->height())};
  Grabber grabber(camera, r);
  for (int i = 0; i < 5; ++i) grabber.grab();  // warm up: segment, buffers
  std::printf("screen %dx%d, %d bits per pixel, MIT-SHM %s; rectangle %dx%d\n", screen->width(), screen->height(),
              screen->bitsPerPixel(), screen->usesSharedMemory() ? "yes" : "no", r.width, r.height);

  const int grabs = 300;
  const double ours = msPerCall(grabs, [&] { return grabber.grab(); });
  std::printf("GrabFrame (copy + cursor + DIB): %.3f ms per frame over %d\n", ours, grabs);

  // The frame loop's grab: into a block of its pool, bottom-up in plain
  // memory as before, and top-down in a block the server writes into.
  const auto blockBytes = static_cast<std::size_t>(
      lumora::capture::PackedDibBytes(r.width, r.height, static_cast<std::uint32_t>(screen->bitsPerPixel())));
  auto blockGrab = [&](const char* what, lumora::platform::RowOrder order, lumora::capture::BlockMemory memory) {
    lumora::capture::FramePool pool(blockBytes, 1, 40, std::move(memory));
    lumora::capture::PooledFrame block = pool.take();
    if (!block) return -1.0;
    auto grab = [&] {
      return camera.GrabFrameInto(block.data(), blockBytes, r.left, r.top, r.width, r.height, 0, order, block.memory());
    };
    for (int i = 0; i < 5; ++i) grab();
    const double ms = msPerCall(grabs, grab);
    std::printf("GrabFrameInto %s: %.3f ms per frame over %d\n", what, ms, grabs);
    return ms;
  };
  blockGrab("(plain block, rows bottom-up)", lumora::platform::RowOrder::BottomUp, {});
  const double inPlace = screen->copiesInPlace() ? blockGrab("(shared block, rows top-down, written in place)",
                                                             lumora::platform::RowOrder::TopDown,
                                                             [&](std::size_t n) { return screen->makeMemory(n); })
                                                 : -1.0;

  // The reference: XGetImage of the same rectangle on a connection of its own.
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "cannot open the display for the reference\n");
    return 1;
  }
  const int refs = 100;
  const double ref = msPerCall(refs, [&] {
    XImage* im = XGetImage(dpy, DefaultRootWindow(dpy), r.left, r.top, static_cast<unsigned>(r.width),
                           static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (im == nullptr) return false;
    XDestroyImage(im);
    return true;
  });
  XCloseDisplay(dpy);
  std::printf("XGetImage: %.3f ms per frame over %d\n", ref, refs);

  // The allocator settles on the first frames after the reference run
  // (it keeps one freed frame block for the next): measure after them.
  for (int i = 0; i < 100; ++i) grabber.grab();
  const long before = rssKiB();
  for (int i = 0; i < memoryGrabs; ++i) {
    if (!grabber.grab()) {
      std::fprintf(stderr, "grab %d failed\n", i);
      return 1;
    }
  }
  const long after = rssKiB();
  std::printf("rss before %d grabs: %ld KiB, after: %ld KiB, growth: %ld KiB\n", memoryGrabs, before, after,
              after - before);

  if (ours <= 0 || ref <= 0) {
    std::fprintf(stderr, "a measurement failed\n");
    return 1;
  }
  if (inPlace > 0) std::printf("in_place_grab_vs_xgetimage %.4f\n", inPlace / ref);
  std::printf("grab_vs_xgetimage %.4f\n", ours / ref);
  return 0;
}
