#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a short recording costs: one second of a 1920x1080 screen that changes
# every frame, with H.264 at 25 frames a second, ours (`--record`) against
# `ffmpeg -f x11grab -t 1` with the same encoder settings. Per run: the CPU
# time of the whole process and the wall time from its start to the first
# frame wholly on disk; the median of RUNS runs (default 5), one after the
# other.
# usage: bench/startup_vs_ffmpeg.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
BIN="$build/src/app/video_lumora"
RUNS=${RUNS:-5}
[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }
source tests/support/common.sh
make_work_dir startup
start_private_xvfb 710 1920x1080x24
start_pattern_client . "$work"
cc -O2 -o "$work/first_frame" bench/first_frame.c

# Quality 7500 as our default: crf 12 + 0.25 * 39.
crf=21.75
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$work/ours" ; : >"$work/theirs"
for ((i = 1; i <= RUNS; i++)); do
  rm -rf "$work/tmp" "$work"/*.avi
  mkdir -p "$work/tmp"
  TMPDIR="$work/tmp" "$work/first_frame" "$work/tmp/lumora-video-*/session-*/~vstream.avi" \
    "$BIN" --record "$work/ours.avi" --full-screen --codec H264 --interval 40 --fps 25 --duration 1 \
    --no-cursor --priority normal >>"$work/ours" 2>/dev/null
  "$work/first_frame" "$work/theirs.avi" \
    ffmpeg -nostdin -v error -f x11grab -framerate 25 -video_size 1920x1080 -i "$DISPLAY" -t 1 \
    -c:v libx264 -pix_fmt yuv420p -preset veryfast -tune zerolatency -crf "$crf" -g 8 -keyint_min 2 -bf 0 \
    -y "$work/theirs.avi" >>"$work/theirs" 2>/dev/null
  [ "$(packets_of "$work/ours.avi")" -gt 0 ] || fail "our recording has no frames"
  [ "$(packets_of "$work/theirs.avi")" -gt 0 ] || fail "FFmpeg's recording has no frames"
done
of() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' "$2" | median; }
ours_cpu=$(of cpu_s "$work/ours"); theirs_cpu=$(of cpu_s "$work/theirs")
ours_first=$(of first_frame_ms "$work/ours"); theirs_first=$(of first_frame_ms "$work/theirs")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'ours:   cpu %.3f s  first frame %.1f ms  (median of %d)\n' "$ours_cpu" "$ours_first" "$RUNS"
printf 'ffmpeg: cpu %.3f s  first frame %.1f ms  (median of %d)\n' "$theirs_cpu" "$theirs_first" "$RUNS"
awk -v oc="$ours_cpu" -v tc="$theirs_cpu" -v of="$ours_first" -v tf="$theirs_first" \
  'BEGIN { printf "startup_vs_ffmpeg cpu_ratio %.3f first_frame_ratio %.3f\n", oc / tc, of / tf }'
