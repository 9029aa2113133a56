// SPDX-License-Identifier: GPL-3.0-or-later
#include "x11_support.h"

#include <QApplication>

#include "support/process.h"

// Xlib after Qt: its macros (None, Bool, Status...) would break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef LUMORA_HAVE_XRES
#include <X11/extensions/XRes.h>
#endif
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace lumora::overlay::test {

namespace {
// Reads and drives a private X server for tests over one Xlib connection, g_dpy. openDisplay must
// succeed first, because apart from closeDisplay the functions hand g_dpy to Xlib without a check.
// The queries wait for the server's reply, while the fake-input calls only flush their request, so
// a test has to poll with waitUntil to see what the input caused. waitUntil also runs Qt's event
// loop in this thread, which lets the application react between two looks at the server.
Display* g_dpy = nullptr;
}

bool openDisplay(const std::string& name) {
  g_dpy = XOpenDisplay(name.c_str());
  return g_dpy != nullptr;
}

void closeDisplay() {
  if (g_dpy) XCloseDisplay(g_dpy);
  g_dpy = nullptr;
}

void syncDisplay() { XSync(g_dpy, False); }

// Each settle first runs Qt's posted and pending events, then XSync waits until the server has
// handled this connection's requests. False keeps queued events, which takeButtonPress still
// needs.
bool waitUntil(const std::function<bool()>& pred, int timeout_ms) {
  const auto settle = [] {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    XSync(g_dpy, False);
  };
  // One round before the polling helper starts, so that work already queued in Qt is done before
  // pred is first looked at.
  settle();
  return testing::waitUntil(pred, std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(2), settle);
}

std::vector<Rect> serverShape(XId w, ShapeKind kind) {
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(g_dpy, w, kind == ShapeKind::Bounding ? ShapeBounding : ShapeInput, &count,
                                      &ordering);
  std::vector<Rect> out;
  // Width and height become exclusive right and bottom edges: x 10, y 20, 30 x 40 gives {10, 20,
  // 40, 60}. An empty region gives an empty vector.
  for (int i = 0; i < count; ++i) out.push_back(Rect{r[i].x, r[i].y, r[i].x + r[i].width, r[i].y + r[i].height});
  if (r) XFree(r);
  return out;
}

bool viewable(XId w) {
  XWindowAttributes a{};
  // IsViewable needs the ancestors mapped too; a mapped window under an unmapped parent does not
  // count.
  return XGetWindowAttributes(g_dpy, w, &a) && a.map_state == IsViewable;
}

bool overrideRedirect(XId w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(g_dpy, w, &a) && a.override_redirect;
}

QPoint rootPosition(XId w) {
  int x = 0, y = 0;
  Window child = 0;
  // Translating the window's own (0, 0) gives root coordinates whatever its parent is; the x and y
  // of its attributes would be relative to the parent.
  XTranslateCoordinates(g_dpy, w, DefaultRootWindow(g_dpy), 0, 0, &x, &y, &child);
  return {x, y};
}

QPoint windowSize(XId w) {
  XWindowAttributes a{};
  XGetWindowAttributes(g_dpy, w, &a);
  return {a.width, a.height};
}

long long cardinalProperty(XId w, const char* name) {
  const Atom atom = XInternAtom(g_dpy, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long long value = -1;
  // Asks for one 32-bit item. A missing property or another type yields no items, so value stays
  // -1. Xlib hands format 32 data over as longs, possibly sign-extended, hence the mask:
  // 0xFFFFFFFF comes back as 4294967295 and can't be mistaken for -1.
  if (XGetWindowProperty(g_dpy, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1 && format == 32)
    value = static_cast<long long>(*reinterpret_cast<unsigned long*>(data) & 0xffffffffUL);
  if (data) XFree(data);
  return value;
}

ScreenPixels grabScreen(int x, int y, int w, int h) {
  ScreenPixels s{x, y, w, h, {}};
  XImage* img = XGetImage(g_dpy, DefaultRootWindow(g_dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  // px stays empty on failure, so check it before calling at().
  if (!img) return s;
  s.px.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      s.px[static_cast<std::size_t>(j * w + i)] = static_cast<std::uint32_t>(XGetPixel(img, i, j) & 0xffffff);
  XDestroyImage(img);
  return s;
}

std::uint32_t screenPixel(int x, int y) {
  const ScreenPixels s = grabScreen(x, y, 1, 1);
  // grabScreen masks pixels to 24 bits, so 0xffffffff can't be a real colour.
  return s.px.empty() ? 0xffffffffu : s.px[0];
}

void fakeMotion(int x, int y) {
  XTestFakeMotionEvent(g_dpy, -1, x, y, CurrentTime);
  XFlush(g_dpy);
}

// A click takes two calls. A press without its release leaves the button down on the server for
// whatever runs next.
void fakeButton(int button, bool press) {
  XTestFakeButtonEvent(g_dpy, static_cast<unsigned>(button), press ? True : False, CurrentTime);
  XFlush(g_dpy);
}

void fakeControl(bool press) {
  XTestFakeKeyEvent(g_dpy, XKeysymToKeycode(g_dpy, XK_Control_L), press ? True : False, CurrentTime);
  XFlush(g_dpy);
}

long long clientResourceCount(XId w) {
#ifndef LUMORA_HAVE_XRES
  (void)w;
  return -1;
#else
  int ev = 0, err = 0;
  if (!XResQueryExtension(g_dpy, &ev, &err)) return -1;
  int nclients = 0;
  XResClient* clients = nullptr;
  if (!XResQueryClients(g_dpy, &nclients, &clients)) return -1;
  long long total = -1;
  for (int i = 0; i < nclients; ++i) {
    // The server gives each client its own range of ids, and clearing the mask bits leaves the
    // base: with mask 0x1fffff, window 0x400007 belongs to base 0x400000.
    if ((w & ~clients[i].resource_mask) != clients[i].resource_base) continue;
    int ntypes = 0;
    XResType* types = nullptr;
    if (XResQueryClientResources(g_dpy, clients[i].resource_base, &ntypes, &types)) {
      // The sum starts only once the query has worked, so -1 still means no matching client or a
      // failed query.
      total = 0;
      for (int t = 0; t < ntypes; ++t) total += types[t].count;
      XFree(types);
    }
    break;
  }
  XFree(clients);
  return total;
#endif
}

BackdropWindow::BackdropWindow(int x, int y, int w, int h, unsigned long rgb) {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = rgb;
  a.event_mask = ButtonPressMask | ButtonReleaseMask;
  win_ = XCreateWindow(g_dpy, DefaultRootWindow(g_dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                       CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XMapRaised(g_dpy, win_);
  // Waits until the server has created and mapped the window, so a test can use it as soon as the
  // constructor returns.
  XSync(g_dpy, False);
}

BackdropWindow::~BackdropWindow() {
  // Uses g_dpy, so the object must be destroyed before closeDisplay.
  XDestroyWindow(g_dpy, win_);
  XSync(g_dpy, False);
}

bool BackdropWindow::takeButtonPress(Press* out) {
  XEvent e;
  // Doesn't block. Releases ahead of a press are dropped, and a release after it stays queued
  // until a later call. out is left untouched when there is no press.
  while (XCheckWindowEvent(g_dpy, win_, ButtonPressMask | ButtonReleaseMask, &e)) {
    if (e.type == ButtonPress) {
      out->x_root = e.xbutton.x_root;
      out->y_root = e.xbutton.y_root;
      out->button = e.xbutton.button;
      return true;
    }
  }
  return false;
}

}  // namespace lumora::overlay::test
