#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sound against picture over a long recording: the built program records the
# desktop's sound with the screen of a private Xvfb, while a client flashes
# the screen and plays a tone at the same instant every 10 seconds (sound
# from a private PulseAudio server with a null sink). The file is then read
# with ffmpeg only: the time of each flash's first white frame against the
# onset of its tone.
#
# usage: bench/av_sync.sh [build-dir]
#   AV_SYNC_SECONDS   length of each recording (default 600)
#   AV_SYNC_INTERVALS capture intervals in ms (default "100 40"; each one
#                     needs a whole frame rate, interval x rate = 1000, to
#                     carry sound, so 33 ms, 30.3 frames a second, cannot)
#   AV_SYNC_PERIOD    seconds between two flashes (default 10)
#   AV_SYNC_KEEP=1    keeps the recordings and logs (the folder is named)
#   AV_SYNC_BUFFER_MS the tone player's buffer (default 50, a desktop
#                     player's order; the server hands the monitor's sound
#                     over in pieces that small buffers make smaller, and the
#                     sound thread's CPU grows with their number)
#
# For each recording it prints every pair and a line
#   av_sync interval_ms <i> pairs <n> start_ms <a> end_ms <b> max_ms <m> audio_cpu_pct <c>
# where an offset is the flash's frame time minus the tone's onset (positive:
# the picture comes later), start is the first pair, end the last, max the
# largest in magnitude, and audio_cpu_pct the sound thread's CPU time as a
# percent of one core over the recording (its run time from
# /proc/<pid>/task/<tid>/schedstat; the thread is named lumora-sound). The last line is the same without
# the interval: the recording with the largest max_ms gives start, end and
# max; the CPU figure is the larger of the two.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
BIN="$build/src/app/video_lumora"
SECONDS_TO_RECORD=${AV_SYNC_SECONDS:-600}
INTERVALS=${AV_SYNC_INTERVALS:-"100 40"}
PERIOD=${AV_SYNC_PERIOD:-10}
BUFFER_MS=${AV_SYNC_BUFFER_MS:-50}
[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }
for tool in Xvfb xdpyinfo pulseaudio pactl ffmpeg cc; do
  command -v "$tool" >/dev/null || { echo "av_sync: $tool is needed" >&2; exit 1; }
done

source tests/support/common.sh
make_work_dir av-sync
if [ "${AV_SYNC_KEEP:-0}" = 1 ]; then
  trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done; stop_private_xvfb; echo "kept $work" >&2' EXIT
fi
start_private_xvfb 700

# A private sound server: one null sink, reached through its own socket.
mkdir -p "$work/pulse"
XDG_RUNTIME_DIR="$work/pulse" HOME="$work/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --disable-shm=yes \
  -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
  -L "module-null-sink sink_name=av_sync_sink rate=48000 channels=2" >"$work/pulse/log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
wait_for 20 pactl info >/dev/null 2>&1 || fail "the sound server did not start"

cc -O2 -Wall -o "$work/flash_tone" bench/flash_tone_client.c -lX11 -lpulse-simple -lpulse -lpthread -lm

# Times (s) of the frames where the picture turns from dark to white.
flash_times() {
  ffmpeg -v error -i "$1" -map 0:v:0 -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null - |
    awk '/pts_time:/ { split($0, a, "pts_time:"); t = a[2] + 0 }
         /YAVG=/ { split($0, a, "YAVG="); y = a[2] + 0; if (y > 128 && !bright) print t; bright = (y > 128) }'
}
# Times (s) where the tone starts after at least half a second of quiet, to
# the millisecond: the peak of each 1 ms of sound.
tone_times() {
  ffmpeg -v error -i "$1" -map 0:a:0 -af "aresample=48000,pan=mono|c0=c0,asetnsamples=n=48:p=0,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.Peak_level:file=-" \
    -f null - |
    awk '/pts_time:/ { split($0, a, "pts_time:"); t = a[2] + 0 }
         /Peak_level=/ { split($0, a, "Peak_level="); p = a[2]
                         if (p != "-inf" && p + 0 > -20) { if (!heard || t - last > 0.5) print t; heard = 1; last = t } }'
}
# Nanoseconds a thread has run on a CPU so far.
thread_cpu_ns() { awk '{ print $1 }' "/proc/$1/task/$2/schedstat" 2>/dev/null; }

summary=()
for interval in $INTERVALS; do
  fps=$((1000 / interval))
  [ $((interval * fps)) -eq 1000 ] || { echo "av_sync: $interval ms has no whole frame rate" >&2; exit 2; }
  out="$work/rec-$interval.avi"
  "$work/flash_tone" "$PERIOD" 5 "$BUFFER_MS" >"$work/client-$interval.log" &
  client=$!
  pids+=("$client")
  "$BIN" --record "$out" --full-screen --interval "$interval" --fps "$fps" --no-cursor --audio desktop \
    --duration "$SECONDS_TO_RECORD" >"$work/rec-$interval.log" 2>&1 &
  rec=$!
  pids+=("$rec")
  # The sound thread, by its name; its CPU time is read until it is gone.
  tid=""
  wait_for 30 sh -c "grep -lx lumora-sound /proc/$rec/task/*/comm >/dev/null 2>&1" ||
    FAIL_LOG="$work/rec-$interval.log" fail "no sound thread"
  tid=$(grep -lx lumora-sound /proc/"$rec"/task/*/comm | head -1 | awk -F/ '{ print $5 }')
  t0=$(date +%s.%N)
  ns0=$(thread_cpu_ns "$rec" "$tid")
  ns=$ns0
  t1=$t0
  while running "$rec"; do
    now_ns=$(thread_cpu_ns "$rec" "$tid" || true)
    if [ -n "$now_ns" ]; then ns=$now_ns; t1=$(date +%s.%N); fi
    sleep 1
  done
  wait "$rec" || FAIL_LOG="$work/rec-$interval.log" fail "the recording at $interval ms failed"
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  cpu=$(awk -v n="$((ns - ns0))" -v a="$t0" -v b="$t1" 'BEGIN { d = b - a; printf "%.2f", (d > 0 ? 100 * n / 1e9 / d : 0) }')

  flash_times "$out" >"$work/flash-$interval"
  tone_times "$out" >"$work/tone-$interval"
  [ -s "$work/tone-$interval" ] || FAIL_LOG="$work/rec-$interval.log" fail "no tone in the recording at $interval ms"
  echo "interval $interval ms: $(wc -l <"$work/flash-$interval") flashes, $(wc -l <"$work/tone-$interval") tones;" \
    "the client drew its flashes late by (ms): $(awk '{ printf "%s ", $4 }' "$work/client-$interval.log")"
  echo "  recorder: $(grep '^Saved' "$work/rec-$interval.log" || true)"
  # The tones were sent exactly PERIOD seconds apart: how far each lands
  # from where the first one puts the next is the sound's own drift.
  awk -v p="$PERIOD" 'NR == 1 { t0 = $1 } { d = ($1 - t0 - (NR - 1) * p) * 1000; if (d < 0 ? -d > m : d > m) m = (d < 0 ? -d : d); last = d }
    END { printf "  tones against their schedule: last %.1f ms, largest %.1f ms\n", last, m }' "$work/tone-$interval"
  # Each flash with the tone nearest to it.
  line=$(awk -v i="$interval" -v c="$cpu" '
    NR == FNR { tone[n++] = $1; next }
    { best = -1; for (j = 0; j < n; ++j) if (best < 0 || (tone[j] - $1) ^ 2 < (tone[best] - $1) ^ 2) best = j
      if (best < 0) next
      off = ($1 - tone[best]) * 1000
      printf "  flash %.3f s tone %.3f s offset %.1f ms\n", $1, tone[best], off > "/dev/stderr"
      if (m == 0) first = off
      last = off; m++; if (off < 0 ? -off > max : off > max) max = (off < 0 ? -off : off) }
    END { if (m == 0) { print "none"; exit }
          printf "av_sync interval_ms %d pairs %d start_ms %.1f end_ms %.1f max_ms %.1f audio_cpu_pct %s\n", i, m, first, last, max, c }' \
    "$work/tone-$interval" "$work/flash-$interval" 2>&1)
  echo "$line"
  [ "$(tail -1 <<<"$line")" != none ] || fail "no flash and tone pairs at $interval ms"
  summary+=("$(tail -1 <<<"$line")")
done

printf '%s\n' "${summary[@]}" | awk '
  { for (k = 1; k < NF; ++k) v[$k] = $(k + 1)
    if (NR == 1 || v["max_ms"] + 0 > max + 0) { start = v["start_ms"]; end = v["end_ms"]; max = v["max_ms"] }
    if (v["audio_cpu_pct"] + 0 > cpu + 0) cpu = v["audio_cpu_pct"] }
  END { printf "av_sync start_ms %s end_ms %s max_ms %s audio_cpu_pct %s\n", start, end, max, cpu + 0 }'
