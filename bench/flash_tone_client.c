// SPDX-License-Identifier: GPL-3.0-or-later
/* A flash and a tone at the same instant, every PERIOD seconds, until killed.
 * usage: flash_tone_client [PERIOD_S [FIRST_S [BUFFER_MS]]]
 *        (defaults 10, PERIOD_S and 50: the player's buffer)
 *
 * The screen is covered by a black window that turns white for 300 ms; the
 * sound server's default sink plays silence and a 1 kHz tone for the same
 * 300 ms. Each event is planned 200 ms ahead: the player starts the tone at
 * the very sample that is heard at the planned instant (it asks the server
 * how long its buffer is before every 5 ms block), and the window is drawn at
 * that instant. For each event a line on stdout says how late the white was
 * drawn after the planned instant ("drawn_late_ms"); the tone is not late. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <math.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define RATE 48000
#define BLOCK (RATE / 200) /* 5 ms */
#define TONE_MS 300.0

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static void sleep_until_ms(double ms) {
  struct timespec ts;
  ts.tv_sec = (time_t)(ms / 1e3);
  ts.tv_nsec = (long)((ms - (double)ts.tv_sec * 1e3) * 1e6);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) != 0) {
  }
}

/* The planned instant of the next tone, in now_ms() time (0: none yet).
 * Written by the main thread, read by the player. */
static _Atomic double event_ms;

static void* player(void* arg) {
  pa_simple* pa = arg;
  short block[BLOCK * 2];
  unsigned long phase = 0;
  for (;;) {
    int error = 0;
    const pa_usec_t latency = pa_simple_get_latency(pa, &error);
    /* The first sample of this block is heard at `heard`. */
    const double heard = now_ms() + (double)latency / 1e3;
    const double event = atomic_load(&event_ms);
    for (int i = 0; i < BLOCK; ++i) {
      const double t = heard + (double)i * 1e3 / RATE;
      short v = 0;
      if (event > 0 && t >= event && t < event + TONE_MS) {
        v = (short)(16000 * sin(2 * M_PI * 1000.0 * (double)phase++ / RATE));
      } else {
        phase = 0;
      }
      block[2 * i] = block[2 * i + 1] = v;
    }
    if (pa_simple_write(pa, block, sizeof block, &error) < 0) {
      fprintf(stderr, "flash_tone_client: %s\n", pa_strerror(error));
      exit(1);
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  const double period = argc > 1 ? atof(argv[1]) : 10.0;
  const double first = argc > 2 ? atof(argv[2]) : period;
  const int buffer_ms = argc > 3 ? atoi(argv[3]) : 50;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "flash_tone_client: no display\n");
    return 1;
  }
  const pa_sample_spec spec = {PA_SAMPLE_S16LE, RATE, 2};
  pa_buffer_attr attr = {(uint32_t)-1, (uint32_t)(RATE / 1000 * 4 * buffer_ms), (uint32_t)-1, (uint32_t)-1, (uint32_t)-1};
  int error = 0;
  pa_simple* pa = pa_simple_new(NULL, "flash_tone_client", PA_STREAM_PLAYBACK, NULL, "tone", &spec, NULL, &attr, &error);
  if (!pa) {
    fprintf(stderr, "flash_tone_client: %s\n", pa_strerror(error));
    return 1;
  }
  pthread_t thread;
  pthread_create(&thread, NULL, player, pa);

  const int s = DefaultScreen(d);
  const unsigned w = (unsigned)DisplayWidth(d, s), h = (unsigned)DisplayHeight(d, s);
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixel = BlackPixel(d, s);
  Window win = XCreateWindow(d, RootWindow(d, s), 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, win);
  GC gc = XCreateGC(d, win, 0, NULL);
  XSetForeground(d, gc, BlackPixel(d, s));
  XFillRectangle(d, win, gc, 0, 0, w, h);
  XSync(d, False);

  const double start = now_ms();
  for (int k = 0;; ++k) {
    const double at = start + (first + k * period) * 1e3;
    sleep_until_ms(at - 200);
    atomic_store(&event_ms, at);
    sleep_until_ms(at);
    XSetForeground(d, gc, WhitePixel(d, s));
    XFillRectangle(d, win, gc, 0, 0, w, h);
    XSync(d, False);
    printf("event %d drawn_late_ms %.1f\n", k, now_ms() - at);
    fflush(stdout);
    sleep_until_ms(at + TONE_MS);
    XSetForeground(d, gc, BlackPixel(d, s));
    XFillRectangle(d, win, gc, 0, 0, w, h);
    XSync(d, False);
  }
}
