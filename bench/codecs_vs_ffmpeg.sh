#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every installed compressor of the recorder against FFmpeg's x11grab with
# the same codec and the same settings, on a 1920x1080 screen that changes
# every frame, at intervals of 20 and 33 ms, one after the other.
#
# usage: bench/codecs_vs_ffmpeg.sh [build-dir] [seconds]
#   seconds: length of every recording (default 10; SECONDS_TO_RECORD too)
#   CODECS="H264 MJPG": only these compressors; INTERVALS="33": only these
#   RUNS=3: every row recorded that many times by each side, one after the
#   other, and the medians of frames and CPU per frame taken (default 1)
# ZMBV and FFV1 get on both sides the settings the recorder takes for a
# full-HD frame: ZMBV compression level 6 with a motion search of one pixel
# each way (me_range 1), FFV1 version 3 in 4 slices.
# Per row: frames written / expected, CPU ms per frame and bytes per frame,
# ours and FFmpeg's. The last line:
#   codecs_vs_ffmpeg min_frames_ratio <r> h264_33ms <written>/<expected> max_cpu_ratio <c>
# with the ratios ours over FFmpeg's, the minimum and maximum over the rows
# where FFmpeg wrote 20 frames or more.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
N=${2:-${SECONDS_TO_RECORD:-10}}
BIN="$build/src/app/video_lumora"
[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is missing" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing" >&2; exit 1; }
ZMBV_LEVEL=6
ZMBV_ME_RANGE=1
QUALITY=9000  # the recorder's default quality, as both sides' settings below
KEYS=8        # the recorder's default key-frame distance

# make_work_dir, start_private_xvfb, start_pattern_client, cpu_of, packets_of
source tests/support/common.sh
make_work_dir codecs

# A private X server, whatever DISPLAY says.
start_private_xvfb 700 1920x1080x24

start_pattern_client . "$work"

# FFmpeg's encoder and options for one of our compressors, set as our
# drivers set them for quality $QUALITY and a key frame every $KEYS frames.
ffmpeg_codec() {
  local q crf qs
  q=$(awk -v v="$QUALITY" 'BEGIN { printf "%.6f", (10000 - v) / 10000 }')
  crf=$(awk -v q="$q" 'BEGIN { printf "%.6f", 12 + q * 39 }')
  qs=$(awk -v q="$q" 'BEGIN { printf "%d", int(2 + q * 29 + 0.5) }')
  case "$1" in
    MSVC) echo "-c:v msvideo1 -pix_fmt rgb555le" ;;
    ZMBV) echo "-c:v zmbv -pix_fmt bgr0 -compression_level $ZMBV_LEVEL -me_range $ZMBV_ME_RANGE -g $KEYS -keyint_min $KEYS" ;;
    FFV1) echo "-c:v ffv1 -pix_fmt bgr0 -level 3 -slices 4 -g $KEYS" ;;
    MJPG) echo "-c:v mjpeg -pix_fmt yuvj420p -q:v $qs" ;;
    H264) echo "-c:v libx264 -pix_fmt yuv420p -preset veryfast -tune zerolatency -crf $crf -g $KEYS -keyint_min $((KEYS / 4 > 0 ? KEYS / 4 : 1)) -bf 0" ;;
    FMP4) echo "-c:v mpeg4 -pix_fmt yuv420p -q:v $qs -g $KEYS -bf 0" ;;
    *) echo "" ;;
  esac
}

# One side's median over the runs in $work/runs, whose columns from $1 on
# are its CPU seconds, frames and bytes: "frames cpu bytes", the frames the
# median count, the CPU and bytes those of the median CPU per frame scaled to
# it.
median_side() {
  local mid=$(( (${RUNS:-1} + 1) / 2 )) frames
  frames=$(awk -v c="$1" '{ print $(c + 1) }' "$work/runs" | sort -n | sed -n "${mid}p")
  awk -v c="$1" '{ w = $(c + 1); print (w > 0 ? $c / w : 1e9), w, $(c + 2) }' "$work/runs" | sort -g |
    awk -v m="$mid" -v f="$frames" 'NR == m { print f, $1 * f, ($2 > 0 ? $3 / $2 * f : 0) }'
}

codecs=${CODECS:-$("$BIN" --list-codecs | cut -f1)}
intervals=${INTERVALS:-"20 33"}

echo "codecs_vs_ffmpeg: ${N} s per row, median of ${RUNS:-1} run(s), 1920x1080x24, ZMBV level $ZMBV_LEVEL me_range $ZMBV_ME_RANGE, quality $QUALITY, key frames every $KEYS"
printf '%-5s %4s | %-12s %9s %11s | %-12s %9s %11s\n' codec ms ours_frames cpu_ms/f bytes/f ffmpeg_frames cpu_ms/f bytes/f
rows="$work/rows"
: >"$rows"
for codec in $codecs; do
  opts=$(ffmpeg_codec "$codec")
  if [ -z "$opts" ]; then
    echo "$codec: no FFmpeg counterpart known, skipped" >&2
    continue
  fi
  for ms in $intervals; do
    expected=$((N * 1000 / ms))
    fps=$(( (1000 + ms / 2) / ms ))
    ours_cmd=("$BIN" --record "$work/ours.avi" --full-screen --interval "$ms" --fps "$fps" --no-cursor
      --codec "$codec" --quality "$QUALITY" --key-frames "$KEYS" --duration "$N" --priority normal --yes)
    # shellcheck disable=SC2206
    theirs_cmd=(ffmpeg -v error -f x11grab -framerate "1000/$ms" -video_size 1920x1080 -i "$DISPLAY" -t "$N"
      $opts -fps_mode passthrough -y "$work/theirs.avi")
    echo "  ours:   ${ours_cmd[*]}" >&2
    echo "  ffmpeg: ${theirs_cmd[*]}" >&2
    : >"$work/runs"
    for ((run = 1; run <= ${RUNS:-1}; run++)); do
      rm -f "$work/ours.avi" "$work/theirs.avi"
      oc=$(cpu_of "${ours_cmd[@]}")
      ow=$(sed -n 's/^Saved .* (\([0-9]*\) frames.*/\1/p' "$work/last.log")
      [ -n "$ow" ] || { echo "$codec ${ms} ms: ours failed: $(tail -2 "$work/last.log")" >&2; ow=0; }
      ob=$(stat -c %s "$work/ours.avi" 2>/dev/null || echo 0)
      tc=$(cpu_of "${theirs_cmd[@]}")
      tw=$(packets_of "$work/theirs.avi")
      tb=$(stat -c %s "$work/theirs.avi" 2>/dev/null || echo 0)
      echo "$oc $ow $ob $tc $tw $tb" >>"$work/runs"
    done
    read -r ow oc ob < <(median_side 1)
    read -r tw tc tb < <(median_side 4)
    awk -v c="$codec" -v ms="$ms" -v e="$expected" -v oc="$oc" -v ow="$ow" -v ob="$ob" \
        -v tc="$tc" -v tw="$tw" -v tb="$tb" 'BEGIN {
      ocf = ow > 0 ? 1000 * oc / ow : 0; tcf = tw > 0 ? 1000 * tc / tw : 0
      printf "%-5s %4d | %5d/%-6d %9.2f %11.0f | %5d/%-6d %9.2f %11.0f\n", c, ms, ow, e, ocf, (ow > 0 ? ob / ow : 0), tw, e, tcf, (tw > 0 ? tb / tw : 0)
    }'
    echo "$codec $ms $expected $oc $ow $tc $tw" >>"$rows"
  done
done

awk 'BEGIN { minf = -1; maxc = -1; h = "n/a" }
{
  codec = $1; ms = $2; e = $3; oc = $4; ow = $5; tc = $6; tw = $7
  if (codec == "H264" && ms == 33) h = ow "/" e
  if (tw < 20 || ow <= 0) next
  f = ow / tw
  c = (oc / ow) / (tc / tw)
  if (minf < 0 || f < minf) minf = f
  if (c > maxc) maxc = c
}
END {
  printf "codecs_vs_ffmpeg min_frames_ratio %s h264_33ms %s max_cpu_ratio %s\n",
    (minf < 0 ? "n/a" : sprintf("%.3f", minf)), h, (maxc < 0 ? "n/a" : sprintf("%.3f", maxc))
}' "$rows"
