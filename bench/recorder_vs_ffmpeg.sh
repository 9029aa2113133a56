#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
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
source tests/support/common.sh
make_work_dir bench
[ -n "${DISPLAY:-}" ] || start_private_xvfb 600 1920x1080x24
geometry=$(xdpyinfo | awk '/dimensions:/ {print $2}')
width=${geometry%x*}; height=${geometry#*x}

start_pattern_client . "$work"

expected=$((SECONDS_TO_RECORD * 50))
ours_cpu=$(cpu_of "$BIN" --record "$work/ours.avi" --full-screen --interval 20 --fps 50 --no-cursor \
  --duration "$SECONDS_TO_RECORD" --priority normal)
ours_written=$(sed -n 's/^Saved .* (\([0-9]*\) frames.*/\1/p' "$work/last.log")
ours_bytes=$(stat -c %s "$work/ours.avi")

theirs_cpu=$(cpu_of ffmpeg -v error -f x11grab -framerate 50 -video_size "${width}x${height}" -i "$DISPLAY" \
  -t "$SECONDS_TO_RECORD" -c:v msvideo1 -pix_fmt rgb555le -fps_mode passthrough -y "$work/theirs.avi")
theirs_written=$(packets_of "$work/theirs.avi")
theirs_bytes=$(stat -c %s "$work/theirs.avi")

awk -v oc="$ours_cpu" -v ow="$ours_written" -v ob="$ours_bytes" \
    -v tc="$theirs_cpu" -v tw="$theirs_written" -v tb="$theirs_bytes" -v e="$expected" 'BEGIN {
  printf "ours:   frames %d/%d  cpu %.2f s  %.2f ms cpu/frame  %.0f bytes/frame\n", ow, e, oc, 1000*oc/ow, ob/ow
  printf "ffmpeg: frames %d/%d  cpu %.2f s  %.2f ms cpu/frame  %.0f bytes/frame\n", tw, e, tc, 1000*tc/tw, tb/tw
  printf "recorder_vs_ffmpeg cpu_ratio %.3f ours_frames %d/%d ffmpeg_frames %d/%d\n", (oc/ow)/(tc/tw), ow, e, tw, e
}'
