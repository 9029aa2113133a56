#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The recorder on a Wayland desktop against the other recorders that run
# there, with the same codec and settings: a private headless sway at
# 1920x1080 and 50 Hz showing a full-screen moving picture, recorded for
# N seconds at a 20 ms interval.
#
# usage: bench/wayland_vs_peers.sh [build-dir] [seconds]
#   CODECS="MSVC H264": the compressors compared (these two by default)
#
# Peers: wf-recorder (wlroots screen copy, no portal), installed by this
# script from Debian's package when missing. GStreamer's pipewiresrc is not
# a peer here: it takes a cast only from a portal session that some other
# program opened, and gst-launch-1.0 opens none.
# Our CPU counts the portal backend's CPU during our recording as well (it
# does the screen copies for us); the compositor's is counted on neither
# side. Per row: frames written / expected and CPU ms per frame. Last line:
#   wayland_vs_peers frames_ratio <ours/peer, lowest> cpu_ratio <ours/peer per frame, highest>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
N=${2:-10}
MS=20
BIN="$build/src/app/video_lumora"
[ -x "$BIN" ] || { echo "build first: $BIN is missing" >&2; exit 1; }
export LUMORA_SCREENCOPY_PRELOAD=$PWD/$build/tests/wayland/screencopy_shm_preload.so
[ -f "$LUMORA_SCREENCOPY_PRELOAD" ] || { echo "build the tests first: $LUMORA_SCREENCOPY_PRELOAD is missing" >&2; exit 1; }

if ! command -v wf-recorder >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wf-recorder >/dev/null
fi

# make_work_dir, cpu_of, packets_of; the headless desktop
source tests/support/common.sh
source tests/support/wayland_desktop.sh
make_work_dir wayland-bench
chmod 711 "$work"
trap 'stop_wayland_desktop "$work/desktop"; _clean_up_work' EXIT
start_wayland_desktop "$work/desktop" 1920x1080 '#204080' || { echo "the headless desktop did not start" >&2; exit 1; }
swaymsg output HEADLESS-1 mode 1920x1080@50Hz >/dev/null

# The moving picture, full screen: a new frame every 20 ms.
SDL_VIDEODRIVER=wayland ffplay -v error -an -fs -f lavfi -i "testsrc2=size=1920x1080:rate=50" >"$work/ffplay.log" 2>&1 &
pids+=($!)
_client_shown() { swaymsg -t get_tree | grep -q '"app_id": "ffplay"'; }
wait_for 20 _client_shown || { echo "the moving picture did not show: $(cat "$work/ffplay.log")" >&2; exit 1; }

QUALITY=9000
KEYS=8
# wf-recorder's codec, pixel format and options for one of our compressors,
# as our drivers set them for quality $QUALITY and a key frame every $KEYS.
peer_codec() {
  local crf
  crf=$(awk -v v="$QUALITY" 'BEGIN { printf "%.6f", 12 + (10000 - v) / 10000 * 39 }')
  case "$1" in
    MSVC) echo "-c msvideo1 -x rgb555le" ;;
    H264) echo "-c libx264 -x yuv420p -b 0 -p preset=veryfast -p tune=zerolatency -p crf=$crf -p g=$KEYS -p keyint_min=$((KEYS / 4 > 0 ? KEYS / 4 : 1))" ;;
    *) echo "" ;;
  esac
}

portal_pid=$(wayland_desktop_pid "$work/desktop" xdg-desktop-portal-wlr)
ticks=$(getconf CLK_TCK)
portal_cpu() { awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$portal_pid/stat"; }

echo "wayland_vs_peers: ${N} s per row at ${MS} ms, 1920x1080 at 50 Hz, quality $QUALITY, key frames every $KEYS; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s | %-12s %9s | %-12s %9s\n' codec ours_frames cpu_ms/f wf-rec_frames cpu_ms/f
rows="$work/rows"
: >"$rows"
expected=$((N * 1000 / MS))
for codec in ${CODECS:-MSVC H264}; do
  opts=$(peer_codec "$codec")
  [ -n "$opts" ] || { echo "$codec: no counterpart known, skipped" >&2; continue; }
  rm -f "$work/ours.avi" "$work/theirs.mkv"
  before=$(portal_cpu)
  oc=$(cpu_of "$BIN" --record "$work/ours.avi" --full-screen --interval "$MS" --fps 50 --no-cursor --codec "$codec" \
    --quality "$QUALITY" --key-frames "$KEYS" --duration "$N" --priority normal --yes)
  oc=$(awk -v a="$oc" -v b="$before" -v c="$(portal_cpu)" 'BEGIN { print a + c - b }')
  ow=$(sed -n 's/^Saved .* (\([0-9]*\) frames.*/\1/p' "$work/last.log")
  [ -n "$ow" ] || { echo "$codec: ours failed: $(tail -2 "$work/last.log")" >&2; ow=0; }
  # shellcheck disable=SC2086
  tc=$(cpu_of timeout -s INT "$N" wf-recorder -o HEADLESS-1 $opts -f "$work/theirs.mkv")
  tw=$(packets_of "$work/theirs.mkv")
  [ "$tw" -gt 0 ] || echo "$codec: wf-recorder wrote nothing: $(tail -2 "$work/last.log")" >&2
  awk -v c="$codec" -v e="$expected" -v oc="$oc" -v ow="$ow" -v tc="$tc" -v tw="$tw" 'BEGIN {
    printf "%-5s | %5d/%-6d %9.2f | %5d/%-6d %9.2f\n", c, ow, e, (ow > 0 ? 1000 * oc / ow : 0), tw, e, (tw > 0 ? 1000 * tc / tw : 0)
  }'
  echo "$codec $oc $ow $tc $tw" >>"$rows"
done

awk 'BEGIN { minf = -1; maxc = -1 }
{
  oc = $2; ow = $3; tc = $4; tw = $5
  if (tw <= 0 || ow <= 0) next
  f = ow / tw; c = (oc / ow) / (tc / tw)
  if (minf < 0 || f < minf) minf = f
  if (c > maxc) maxc = c
}
END {
  printf "wayland_vs_peers frames_ratio %s cpu_ratio %s\n",
    (minf < 0 ? "n/a" : sprintf("%.3f", minf)), (maxc < 0 ? "n/a" : sprintf("%.3f", maxc))
}' "$rows"
