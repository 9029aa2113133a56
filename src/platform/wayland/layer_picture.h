// SPDX-License-Identifier: GPL-3.0-or-later
// A picture above every window of a Wayland desktop, shown by the compositor
// through its layer shell (zwlr_layer_shell_v1, offered by wlroots
// compositors and KDE): Qt cannot place a window there. It takes no input,
// and the screen cast sees it like any other surface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lumora::platform::wayland {

class LayerPicture {
public:
  // Connects to $WAYLAND_DISPLAY on a connection of its own. Null with
  // `error` set to one sentence when there is no Wayland display or its
  // compositor has no layer shell (GNOME's has none).
  static std::unique_ptr<LayerPicture> open(std::string* error);
  ~LayerPicture();
  LayerPicture(const LayerPicture&) = delete;
  LayerPicture& operator=(const LayerPicture&) = delete;

  // Shows width x height premultiplied ARGB pixels (0xAARRGGBB, top row
  // first) with their top-left corner at (x, y) of the output, x and y not
  // negative; replaces what was shown. False when the compositor refused it
  // or the connection is gone.
  bool show(int x, int y, int width, int height, const std::uint32_t* argb);
  // Takes the picture off the screen.
  void hide();
  // Shown, and the compositor has not taken it away since.
  bool shown() const;

  // The connection: readable when the compositor sent something, which
  // dispatch() then handles. Single-threaded: every call on one thread.
  int fd() const;
  // False once the connection is gone.
  bool dispatch();

  struct Wayland;

private:
  explicit LayerPicture(std::unique_ptr<Wayland> wl);
  std::unique_ptr<Wayland> wl_;
};

}  // namespace lumora::platform::wayland
