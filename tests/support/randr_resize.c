// SPDX-License-Identifier: GPL-3.0-or-later
/* Changes the size of DISPLAY's screen, as a user changing the resolution
 * does: a mode of WIDTHxHEIGHT (the server's own when it has one, else made
 * here) is set on the first output's CRTC and the screen takes its size.
 * Xvfb forgets a mode made by a client, and goes back to its own size, when
 * that client goes: the size holds while this program runs, so it stays
 * until it is killed (or ended by the display).
 * usage: randr_resize WIDTHxHEIGHT */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <stdio.h>
#include <unistd.h>
#include <string.h>

int main(int argc, char** argv) {
  int w = 0, h = 0;
  if (argc != 2 || sscanf(argv[1], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
    fprintf(stderr, "usage: randr_resize WIDTHxHEIGHT\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "randr_resize: no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  if (!res || res->noutput < 1) {
    fprintf(stderr, "randr_resize: no output\n");
    return 1;
  }
  RROutput output = res->outputs[0];
  XRROutputInfo* info = XRRGetOutputInfo(d, res, output);
  if (!info || info->crtc == None) {
    fprintf(stderr, "randr_resize: the output has no CRTC\n");
    return 1;
  }
  RRMode mode = None;
  for (int i = 0; i < res->nmode && mode == None; ++i) {
    if ((int)res->modes[i].width == w && (int)res->modes[i].height == h) mode = res->modes[i].id;
  }
  if (mode == None) {
    char name[32];
    snprintf(name, sizeof name, "%dx%d_test", w, h);
    XRRModeInfo m;
    memset(&m, 0, sizeof m);
    m.width = (unsigned)w;
    m.height = (unsigned)h;
    m.hSyncStart = m.hSyncEnd = m.hTotal = (unsigned)w;
    m.vSyncStart = m.vSyncEnd = m.vTotal = (unsigned)h;
    m.dotClock = (unsigned long)w * (unsigned long)h * 60;
    m.name = name;
    m.nameLength = (unsigned)strlen(name);
    mode = XRRCreateMode(d, root, &m);
    XRRAddOutputMode(d, output, mode);
  }
  const int shrinking = w <= DisplayWidth(d, DefaultScreen(d)) && h <= DisplayHeight(d, DefaultScreen(d));
  const int mmW = (int)(w * 25.4 / 96), mmH = (int)(h * 25.4 / 96);
  /* The CRTC must fit the screen at every step. */
  if (!shrinking) XRRSetScreenSize(d, root, w, h, mmW, mmH);
  Status s = XRRSetCrtcConfig(d, res, info->crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1);
  if (shrinking && s == RRSetConfigSuccess) XRRSetScreenSize(d, root, w, h, mmW, mmH);
  XSync(d, False);
  /* The root window tells the size now (Xlib's screen record keeps the one
   * of the connection's start). */
  Window r;
  int x, y;
  unsigned rw = 0, rh = 0, border, depth;
  XGetGeometry(d, root, &r, &x, &y, &rw, &rh, &border, &depth);
  const int ok = s == RRSetConfigSuccess && (int)rw == w && (int)rh == h;
  if (!ok) fprintf(stderr, "randr_resize: status %d, root %ux%u\n", (int)s, rw, rh);
  XRRFreeOutputInfo(info);
  XRRFreeScreenResources(res);
  if (!ok) {
    fprintf(stderr, "randr_resize: the server refused %dx%d\n", w, h);
    return 1;
  }
  printf("resized\n");
  fflush(stdout);
  /* Until killed, or until the display goes. */
  XEvent e;
  for (;;) XNextEvent(d, &e);
}
