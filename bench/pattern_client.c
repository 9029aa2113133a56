// SPDX-License-Identifier: GPL-3.0-or-later
/* Fills the screen with a pattern that moves every frame, as fast as the
 * X server takes it (at most about 100 frames per second), until killed.
 * With --still: one picture of many colours (tiles of every hue and
 * brightness) that stays as it is, for recordings compared byte for byte. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static void drawStill(Display* d, Window win, GC gc, int w, int h) {
  const int tile = 8;
  for (int y = 0; y < h; y += tile) {
    for (int x = 0; x < w; x += tile) {
      unsigned long r = (unsigned long)(x * 255 / (w > 1 ? w - 1 : 1));
      unsigned long g = (unsigned long)(y * 255 / (h > 1 ? h - 1 : 1));
      unsigned long b = (unsigned long)(((x / tile) * 37 + (y / tile) * 91) & 0xFF);
      XSetForeground(d, gc, (r << 16) | (g << 8) | b);
      XFillRectangle(d, win, gc, x, y, (unsigned)tile, (unsigned)tile);
    }
  }
  XSync(d, False);
}

int main(int argc, char** argv) {
  const int still = argc > 1 && strcmp(argv[1], "--still") == 0;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "pattern_client: no display\n");
    return 1;
  }
  int s = DefaultScreen(d);
  int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixel = BlackPixel(d, s);
  Window win = XCreateWindow(d, RootWindow(d, s), 0, 0, (unsigned)w, (unsigned)h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, win);
  GC gc = XCreateGC(d, win, 0, NULL);
  if (still) {
    /* Drawn again when the window is exposed, so that it stays the same. */
    XSelectInput(d, win, ExposureMask);
    drawStill(d, win, gc, w, h);
    for (;;) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == Expose && e.xexpose.count == 0) drawStill(d, win, gc, w, h);
    }
  }
  unsigned long colors[6] = {0xE04040, 0x40E040, 0x4040E0, 0xE0E040, 0x40E0E0, 0xFFFFFF};
  for (unsigned frame = 0;; ++frame) {
    XSetForeground(d, gc, 0x202020);
    XFillRectangle(d, win, gc, 0, 0, (unsigned)w, (unsigned)h);
    /* Moving vertical bars and a bouncing block, like a scrolling page. */
    for (int i = 0; i < 24; ++i) {
      XSetForeground(d, gc, colors[i % 6]);
      int x = (int)((i * 97 + frame * 6) % (unsigned)w);
      XFillRectangle(d, win, gc, x, (i * 41) % h, 24, (unsigned)(h / 3));
    }
    XSetForeground(d, gc, 0xFFFFFF);
    int bx = (int)((frame * 13) % (unsigned)(w - 200));
    int by = (int)((frame * 7) % (unsigned)(h - 120));
    XFillRectangle(d, win, gc, bx, by, 200, 120);
    XSync(d, False);
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, NULL);
  }
}
