#!/usr/bin/env bash
# The whole recorder against FFmpeg's x11grab + msvideo1 on the same screen:
# 20 seconds of a 1920x1080 screen that changes every frame, at a 20 ms
# interval (50 frames per second), one after the other.
# usage: bench/recorder_vs_ffmpeg.sh [build-dir]   (DISPLAY optional)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
BIN="$build/src/app/video_lumora"
SECONDS_TO_RECORD=${SECONDS_TO_RECORD:-20}
[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }
work=$(mktemp -d /tmp/lumora-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 600 999); do [ -e /tmp/.X$n-lock ] || break; done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
geometry=$(xdpyinfo | awk '/dimensions:/ {print $2}')
width=${geometry%x*}; height=${geometry#*x}

cc -O2 -o "$work/pattern" bench/pattern_client.c -lX11
"$work/pattern" &
pids+=($!)
sleep 1

expected=$((SECONDS_TO_RECORD * 50))
# CPU seconds (user + system) of the children of a subshell.
cpu_of() {
  local out
  out=$( { "$@" >"$work/last.log" 2>&1; times; } | tail -1 )
  awk '{ gsub("m"," "); gsub("s",""); print ($1*60+$2) + ($3*60+$4) }' <<<"$out"
}

ours_cpu=$(cpu_of "$BIN" --record "$work/ours.avi" --full-screen --interval 20 --fps 50 --no-cursor \
  --duration "$SECONDS_TO_RECORD" --priority normal)
ours_written=$(sed -n 's/^Saved .* (\([0-9]*\) frames.*/\1/p' "$work/last.log")
ours_bytes=$(stat -c %s "$work/ours.avi")

theirs_cpu=$(cpu_of ffmpeg -v error -f x11grab -framerate 50 -video_size "${width}x${height}" -i "$DISPLAY" \
  -t "$SECONDS_TO_RECORD" -c:v msvideo1 -pix_fmt rgb555le -fps_mode passthrough -y "$work/theirs.avi")
theirs_written=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
  -of default=nw=1:nk=1 "$work/theirs.avi")
theirs_bytes=$(stat -c %s "$work/theirs.avi")

awk -v oc="$ours_cpu" -v ow="$ours_written" -v ob="$ours_bytes" \
    -v tc="$theirs_cpu" -v tw="$theirs_written" -v tb="$theirs_bytes" -v e="$expected" 'BEGIN {
  printf "ours:   frames %d/%d  cpu %.2f s  %.2f ms cpu/frame  %.0f bytes/frame\n", ow, e, oc, 1000*oc/ow, ob/ow
  printf "ffmpeg: frames %d/%d  cpu %.2f s  %.2f ms cpu/frame  %.0f bytes/frame\n", tw, e, tc, 1000*tc/tw, tb/tw
  printf "recorder_vs_ffmpeg cpu_ratio %.3f ours_frames %d/%d ffmpeg_frames %d/%d\n", (oc/ow)/(tc/tw), ow, e, tw, e
}'
