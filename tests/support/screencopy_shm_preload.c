// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into xdg-desktop-portal-wlr by the tests' headless desktop only,
// never shipped. Version 0.7 of that portal refuses to cast when the
// compositor announces no DMA-BUF format for a screen copy, and a compositor
// drawing in software (the headless one) announces none. This library
// repeats the shared-memory format the compositor did announce as the
// DMA-BUF one, so the portal goes on; it then negotiates shared memory with
// PipeWire anyway, as nothing here can allocate DMA-BUFs.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
typedef void (*event_fn)(void);
typedef int (*add_listener_fn)(struct wl_proxy*, event_fn*, void*);
typedef const char* (*get_class_fn)(struct wl_proxy*);

// zwlr_screencopy_frame_v1's events in the protocol's order.
enum { kBuffer, kFlags, kReady, kFailed, kDamage, kLinuxDmabuf, kBufferDone, kEventCount };

typedef void (*buffer_fn)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*linux_dmabuf_fn)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t);

// The portal uses one listener for every frame: kept from the first.
static event_fn* original;
static event_fn patched[kEventCount];

static uint32_t drm_format_of_shm(uint32_t shm) {
  // wl_shm's two first formats have their own numbers; the others are the
  // DRM fourcc codes.
  if (shm == 0) return 0x34325241u;  // ARGB8888
  if (shm == 1) return 0x34325258u;  // XRGB8888
  return shm;
}

static void buffer_then_dmabuf(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
                               uint32_t height, uint32_t stride) {
  ((buffer_fn)original[kBuffer])(data, frame, format, width, height, stride);
  if (original[kLinuxDmabuf] != NULL)
    ((linux_dmabuf_fn)original[kLinuxDmabuf])(data, frame, drm_format_of_shm(format), width, height);
}

int wl_proxy_add_listener(struct wl_proxy* proxy, event_fn* implementation, void* data) {
  static add_listener_fn next;
  static get_class_fn get_class;
  if (next == NULL) next = (add_listener_fn)dlsym(RTLD_NEXT, "wl_proxy_add_listener");
  if (get_class == NULL) get_class = (get_class_fn)dlsym(RTLD_NEXT, "wl_proxy_get_class");
  if (get_class != NULL && strcmp(get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
    if (original == NULL) {
      original = implementation;
      memcpy(patched, implementation, sizeof patched);
      patched[kBuffer] = (event_fn)buffer_then_dmabuf;
    }
    if (implementation == original) implementation = patched;
  }
  return next(proxy, implementation, data);
}
