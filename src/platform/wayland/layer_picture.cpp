// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/layer_picture.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <wayland-client.h>

// The protocol names an argument "namespace", a C++ keyword; what it
// includes is included before.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace lumora::platform::wayland {

namespace {

// Owns one Wayland object; `Destroy` is its destructor request.
template <typename T, void (*Destroy)(T*)>
struct WlObject {
  T* p = nullptr;
  WlObject() = default;
  // Not copyable, since two owners would destroy the same object twice.
  WlObject(const WlObject&) = delete;
  WlObject& operator=(const WlObject&) = delete;
  ~WlObject() { reset(); }
  // Destroys what is held before taking `next`; called without an argument it only lets go, and on
  // an empty holder it does nothing.
  void reset(T* next = nullptr) {
    if (p != nullptr) Destroy(p);
    p = next;
  }
  explicit operator bool() const { return p != nullptr; }
};

void destroyShell(zwlr_layer_shell_v1* shell) {
  // The shell's own destructor request came with version 3.
  if (zwlr_layer_shell_v1_get_version(shell) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION) {
    zwlr_layer_shell_v1_destroy(shell);
  } else {
    // Older shells know no such request, so only the client's side of the object is freed.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(shell));
  }
}

// Shared memory holding one buffer's pixels, unmapped and closed with it.
struct ShmBuffer {
  WlObject<wl_buffer, wl_buffer_destroy> buffer;
  // MAP_FAILED, not null, is what mmap() returns on failure, so it stands for "nothing mapped"
  // here.
  void* pixels = MAP_FAILED;
  std::size_t bytes = 0;
  int width = 0, height = 0;
  ShmBuffer() = default;
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() {
    if (pixels != MAP_FAILED) munmap(pixels, bytes);
  }
};

// Closes the descriptor on each way out of makeBuffer(). The mapping and the pool do not need it
// afterwards.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

// The connection, the globals bound on it and the state of the one surface. Its address is handed
// to the listeners as their data, so the object must not move while connected; LayerPicture holds
// it by pointer.
struct LayerPicture::Wayland {
  wl_display* display = nullptr;
  WlObject<wl_registry, wl_registry_destroy> registry;
  WlObject<wl_compositor, wl_compositor_destroy> compositor;
  WlObject<wl_shm, wl_shm_destroy> shm;
  WlObject<zwlr_layer_shell_v1, destroyShell> shell;
  // The shown picture; a surface is made anew for each time it appears.
  WlObject<wl_surface, wl_surface_destroy> surface;
  WlObject<zwlr_layer_surface_v1, zwlr_layer_surface_v1_destroy> layer;
  std::unique_ptr<ShmBuffer> buffer;
  bool configured = false;  // the layer surface's first configure came
  bool closed = false;      // the compositor took the surface away

  ~Wayland() {
    // The layer surface goes before the wl_surface it gives a role to, and all objects go before
    // the connection. Left to the members' own destructors, they would be destroyed after the
    // disconnect below.
    buffer.reset();
    layer.reset();
    surface.reset();
    shell.reset();
    shm.reset();
    compositor.reset();
    registry.reset();
    if (display != nullptr) wl_display_disconnect(display);
  }

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<Wayland*>(data);
    auto bind = [&](const wl_interface* type, std::uint32_t wanted) {
      // Binds the lower of both versions: a layer shell offered at 4 is bound at 3, one offered at
      // 1 stays at 1, the case destroyShell() has a branch for.
      return wl_registry_bind(registry, name, type, std::min(version, wanted));
    };
    // Runs for each global announced during the roundtrip in open(); the first of a kind is kept
    // and later ones are passed over.
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !self->compositor) {
      self->compositor.reset(static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm) {
      self->shm.reset(static_cast<wl_shm*>(bind(&wl_shm_interface, 1)));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !self->shell) {
      self->shell.reset(static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 3)));
    }
  }
  // Does nothing, but a listener needs a function for each event that can arrive.
  static void globalRemoved(void*, wl_registry*, std::uint32_t) {}

  static void configure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t,
                        std::uint32_t) {
    auto* self = static_cast<Wayland*>(data);
    // A configure has to be acknowledged before the commit that attaches a buffer. The size it
    // suggests is ignored, since show() sets its own.
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    self->configured = true;
  }
  // Only notes the event; the objects stay until hide() runs, called by the user or by the next
  // show().
  static void layerClosed(void* data, zwlr_layer_surface_v1*) { static_cast<Wayland*>(data)->closed = true; }

  bool alive() const { return wl_display_get_error(display) == 0; }

  // Waits for the compositor to answer everything asked so far.
  bool roundtrip() { return wl_display_roundtrip(display) >= 0 && alive(); }

  // Copies the picture into fresh shared memory, so `argb` is not needed after the call; it must
  // hold width * height pixels. Returns null when the memory cannot be had.
  std::unique_ptr<ShmBuffer> makeBuffer(int width, int height, const std::uint32_t* argb) {
    auto b = std::make_unique<ShmBuffer>();
    b->width = width;
    b->height = height;
    // Widened before multiplying; 1920 x 1080 takes 8294400 bytes.
    b->bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    FileDescriptor fd(memfd_create("lumora-layer", MFD_CLOEXEC));
    // The new memory file is empty; writing through a mapping beyond its length would raise
    // SIGBUS.
    if (fd.fd < 0 || ftruncate(fd.fd, static_cast<off_t>(b->bytes)) != 0) return nullptr;
    b->pixels = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    if (b->pixels == MAP_FAILED) return nullptr;
    std::memcpy(b->pixels, argb, b->bytes);
    wl_shm_pool* pool = wl_shm_create_pool(shm.p, fd.fd, static_cast<std::int32_t>(b->bytes));
    b->buffer.reset(wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888));
    // The buffer keeps the pool's memory alive, so the pool itself can go at once.
    wl_shm_pool_destroy(pool);
    return b;
  }

  // A new layer surface on the overlay layer, input passing through it,
  // placed from the top-left corner; configured before it returns.
  bool makeSurface() {
    // Static, because libwayland keeps the pointer to the listener and does not copy it.
    static const zwlr_layer_surface_v1_listener listener{&Wayland::configure, &Wayland::layerClosed};
    surface.reset(wl_compositor_create_surface(compositor.p));
    wl_region* none = wl_compositor_create_region(compositor.p);
    // An empty region takes no pointer or touch input. The surface copies it, so it is destroyed
    // right after.
    wl_surface_set_input_region(surface.p, none);
    wl_region_destroy(none);
    // The null output leaves the choice of screen to the compositor.
    layer.reset(zwlr_layer_shell_v1_get_layer_surface(shell.p, surface.p, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                      "lumora-video"));
    zwlr_layer_surface_v1_add_listener(layer.p, &listener, this);
    // Margins count only from anchored edges, so this is what lets show() use them as x and y.
    zwlr_layer_surface_v1_set_anchor(layer.p, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // Placed exactly where asked, whatever panels claim.
    zwlr_layer_surface_v1_set_exclusive_zone(layer.p, -1);
    // Both flags now speak of the new surface. Nothing is committed yet: show() sets size and
    // margin, commits and waits for the configure.
    configured = false;
    closed = false;
    return true;
  }
};

LayerPicture::LayerPicture(std::unique_ptr<Wayland> wl) : wl_(std::move(wl)) {}
// Defined here, where Wayland is a complete type, as deleting it through the pointer requires.
LayerPicture::~LayerPicture() = default;

std::unique_ptr<LayerPicture> LayerPicture::open(std::string* error) {
  auto fail = [&](const char* sentence) -> std::unique_ptr<LayerPicture> {
    if (error) *error = sentence;
    return nullptr;
  };
  auto wl = std::make_unique<Wayland>();
  wl->display = wl_display_connect(nullptr);
  if (wl->display == nullptr) return fail("there is no Wayland display to draw on");
  static const wl_registry_listener listener{&Wayland::global, &Wayland::globalRemoved};
  wl->registry.reset(wl_display_get_registry(wl->display));
  wl_registry_add_listener(wl->registry.p, &listener, wl.get());
  // The registry's announcements come before the answer to the roundtrip, so the globals present
  // now are bound once it returns.
  if (!wl->roundtrip()) return fail("the Wayland display did not answer");
  if (!wl->compositor || !wl->shm) return fail("the Wayland display offers no surfaces in shared memory");
  if (!wl->shell) return fail("this desktop's compositor has no layer shell (zwlr_layer_shell_v1)");
  return std::unique_ptr<LayerPicture>(new LayerPicture(std::move(wl)));
}

bool LayerPicture::show(int x, int y, int width, int height, const std::uint32_t* argb) {
  Wayland& w = *wl_;
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || !w.alive()) return false;
  // A surface the compositor closed cannot be used again; hide() clears it so that a new one is
  // made below.
  if (w.closed) hide();
  if (!w.layer) {
    w.makeSurface();
    zwlr_layer_surface_v1_set_size(w.layer.p, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // The order is top, right, bottom, left: x = 100 and y = 40 put the picture 40 down and 100 in
    // from the left.
    zwlr_layer_surface_v1_set_margin(w.layer.p, y, 0, 0, x);
    // The first commit carries no buffer: the compositor answers it with
    // the configure that allows one.
    wl_surface_commit(w.surface.p);
    // One roundtrip need not bring the configure, so this repeats until it or a close arrives; a
    // lost connection ends it as well.
    while (!w.configured && !w.closed) {
      if (!w.roundtrip()) return false;
    }
    if (w.closed) return false;
  } else {
    // A configured surface needs no new wait. Size and margin stay pending until the commit below,
    // so they change together with the picture.
    zwlr_layer_surface_v1_set_size(w.layer.p, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    zwlr_layer_surface_v1_set_margin(w.layer.p, y, 0, 0, x);
  }
  // Made beside the old buffer, which stays held if this fails.
  auto next = w.makeBuffer(width, height, argb);
  if (!next || !next->buffer) return false;
  wl_surface_attach(w.surface.p, next->buffer.p, 0, 0);
  wl_surface_damage(w.surface.p, 0, 0, width, height);
  wl_surface_commit(w.surface.p);
  // The compositor has the new picture once it answered: only then can the
  // old buffer go.
  const bool ok = w.roundtrip();
  // Replaces the old buffer even when the roundtrip failed, as the new one is already attached to
  // the surface.
  w.buffer = std::move(next);
  return ok && !w.closed;
}

void LayerPicture::hide() {
  Wayland& w = *wl_;
  // The same order as in the destructor: role, surface, then the memory shown on it. With nothing
  // shown, the resets do nothing.
  w.layer.reset();
  w.surface.reset();
  w.buffer.reset();
  w.configured = false;
  w.closed = false;
  // Sends the requests without waiting for an answer; otherwise they could sit in the client's
  // queue and the picture would stay on screen.
  wl_display_flush(w.display);
}

bool LayerPicture::shown() const { return wl_->layer && wl_->configured && !wl_->closed && wl_->alive(); }

// For the caller's own poll loop: when it becomes readable, dispatch() handles what came. The
// descriptor still belongs to the display.
int LayerPicture::fd() const { return wl_display_get_fd(wl_->display); }

bool LayerPicture::dispatch() {
  Wayland& w = *wl_;
  // Reads what is there without blocking, then handles it.
  while (wl_display_prepare_read(w.display) != 0) {
    // Preparing to read is refused while events are still queued, so the queue is emptied first.
    if (wl_display_dispatch_pending(w.display) < 0) return false;
  }
  pollfd p{wl_display_get_fd(w.display), POLLIN, 0};
  // A timeout of 0 returns at once, with or without data.
  if (poll(&p, 1, 0) > 0) {
    if (wl_display_read_events(w.display) < 0) return false;
  } else {
    // A prepared read has to be ended by reading or cancelling; left open, it would hold up other
    // threads that read from the display.
    wl_display_cancel_read(w.display);
  }
  // Reading only queues the events; the handlers, such as configure() and layerClosed(), run here.
  if (wl_display_dispatch_pending(w.display) < 0) return false;
  // Sends what the handlers asked for, such as the acknowledgement of a configure.
  wl_display_flush(w.display);
  return w.alive();
}

}  // namespace lumora::platform::wayland
