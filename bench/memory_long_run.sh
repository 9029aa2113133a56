#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The memory of a long recording whose compressor is slower than the
# interval: the frame queue fills, the grab thread drops frames, and the
# resident size must stay flat under the queue's bound plus a fixed base.
#
# usage: bench/memory_long_run.sh [build-dir] [seconds]
#   seconds: length of the recording (default 600); CODEC (default ZMBV, at
#   full HD several times slower than the 20 ms interval)
# Samples VmRSS from /proc every 5 s. Per sample: seconds, RSS in MiB. The
# last line:
#   memory_long_run rss_mib first <a> max <m> last <b> queue_bound_mib 128 frames <written>/<expected>
# "first" is the first sample after 30 s, when the queue has filled.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
N=${2:-600}
CODEC=${CODEC:-ZMBV}
BIN="$build/src/app/video_lumora"
[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }

source tests/support/common.sh
make_work_dir memory
start_private_xvfb 720 1920x1080x24
start_pattern_client . "$work"

"$BIN" --record "$work/long.avi" --full-screen --interval 20 --fps 50 --no-cursor --codec "$CODEC" \
  --duration "$N" --priority normal --yes >"$work/log" 2>&1 &
rec=$!
pids+=("$rec")
echo "memory_long_run: $CODEC, 1920x1080, 20 ms, $N s; VmRSS every 5 s" >&2
samples="$work/samples"
: >"$samples"
start=$SECONDS
while running "$rec"; do
  rss=$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$rec/status" 2>/dev/null || true)
  [ -n "$rss" ] && echo "$((SECONDS - start)) $rss" | tee -a "$samples" >&2
  sleep 5
done
wait "$rec" || { tail -3 "$work/log" >&2; fail "the recording failed"; }
written=$(sed -n 's/^Saved .* (\([0-9]*\) frames.*/\1/p' "$work/log")
decodes "$work/long.avi" || fail "the recording does not decode"
awk -v w="${written:-0}" -v e="$((N * 50))" '
  $1 >= 30 && first == "" { first = $2 }
  { if ($2 > max) max = $2; last = $2 }
  END { printf "memory_long_run rss_mib first %s max %s last %s queue_bound_mib 128 frames %s/%s\n", first, max, last, w, e }' "$samples"
