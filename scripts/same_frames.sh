#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Records a still picture with the deterministic compressors (MSVC, ZMBV,
# FFV1) with two builds of the recorder and compares the files: the first
# frames' packets byte for byte and their decoded pictures (ffmpeg framemd5),
# at screen depths 24 and 16, the whole screen and regions of odd and
# even sizes, with and without the cursor, plain and inverted.
#
# usage: scripts/same_frames.sh REFERENCE_BINARY [BINARY]
#   BINARY defaults to build/src/app/video_lumora
# Prints one line per case; the exit status is 1 when any case differs.
set -euo pipefail
cd "$(dirname "$0")/.."
ref=${1:?usage: scripts/same_frames.sh REFERENCE_BINARY [BINARY]}
bin=${2:-build/src/app/video_lumora}
FRAMES=5  # compared from the start of each recording

source tests/support/common.sh
make_work_dir same-frames
cc -O2 -o "$work/pattern" bench/pattern_client.c -lX11

# The packets' and the decoded pictures' hashes of the first frames.
hashes() {
  {
    ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -c copy -frames:v "$FRAMES" -f framemd5 -
    ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -frames:v "$FRAMES" -f framemd5 -
  } | grep -v '^#'
}

record() {
  # $1 binary, $2 output, rest: options
  local b=$1 out=$2
  shift 2
  "$b" --record "$out" --interval 100 --fps 10 --duration 1 --priority normal --yes "$@" >"$work/last.log" 2>&1
}

differ=0
for depth in 24 16; do
  start_private_xvfb 41 "640x480x$depth"
  before=$(viewable_windows)
  "$work/pattern" --still &
  pids+=($!)
  wait_for 20 _more_viewable_than "$before" || fail "the pattern client did not show its window"
  for codec in MSVC ZMBV FFV1; do
    regions=("--full-screen" "--region 4,8,204,100")
    [ "$codec" = MSVC ] || regions+=("--region 3,5,203,101")
    for region in "${regions[@]}"; do
      for extra in "--no-cursor" "--cursor" "--no-cursor --invert"; do
        # shellcheck disable=SC2206
        opts=(--codec "$codec" $region $extra)
        name="depth $depth $codec ${opts[*]:2}"
        record "$ref" "$work/ref.avi" "${opts[@]}" || fail "$name: the reference did not record: $(tail -2 "$work/last.log")"
        record "$bin" "$work/new.avi" "${opts[@]}" || fail "$name: did not record: $(tail -2 "$work/last.log")"
        hashes "$work/ref.avi" >"$work/ref.md5"
        hashes "$work/new.avi" >"$work/new.md5"
        lines=$(wc -l <"$work/new.md5")
        if [ "$lines" -ne $((2 * FRAMES)) ]; then
          echo "$name: $lines hashes, $((2 * FRAMES)) wanted"
          differ=1
        elif cmp -s "$work/ref.md5" "$work/new.md5"; then
          echo "$name: same"
        else
          echo "$name: DIFFERENT"
          diff "$work/ref.md5" "$work/new.md5" | head -4
          differ=1
        fi
      done
    done
  done
  kill "${pids[-1]}" 2>/dev/null || true
  stop_private_xvfb
done
exit "$differ"
