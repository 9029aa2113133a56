// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps a Wayland output changing for the tests: the ScreenCast portal sends
// a picture only when something on the screen changed. Repaints a small
// square at (X, Y) in two alternating colours every 50 ms until it is
// ended; the rest of the screen stays as it is.
// usage: wayland_damage X Y SIZE
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/wayland/layer_picture.h"

namespace {
volatile sig_atomic_t ended = 0;
void end(int) { ended = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wayland_damage X Y SIZE\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), size = std::atoi(argv[3]);
  signal(SIGTERM, end);
  signal(SIGINT, end);
  std::string error;
  auto picture = lumora::platform::wayland::LayerPicture::open(&error);
  if (!picture) {
    std::fprintf(stderr, "wayland_damage: %s\n", error.c_str());
    return 1;
  }
  const std::uint32_t colours[2] = {0xFF101010u, 0xFF303030u};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (long n = 0; !ended; ++n) {
    pixels.assign(pixels.size(), colours[n % 2]);
    if (!picture->show(x, y, size, size, pixels.data())) {
      std::fprintf(stderr, "wayland_damage: the compositor refused the picture\n");
      return 1;
    }
    pollfd p{picture->fd(), POLLIN, 0};
    if (poll(&p, 1, 50) > 0 && !picture->dispatch()) return 1;
  }
  return 0;
}
