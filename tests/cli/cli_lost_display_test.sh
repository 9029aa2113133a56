#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The X server ends in the middle of a command-line recording: the process
# is not ended by Xlib or Qt before the recording is saved, the path is
# printed (escaped: the name holds a terminal control sequence), and ffprobe
# reads the file. Also the duration limit with a
# minute-long interval ends the recording at its second.
set -euo pipefail
BIN=${1:?usage: cli_lost_display_test.sh path/to/video_lumora}
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
make_work_dir cli-lost
FAIL_LOG="$work/log"
start_x() { start_private_xvfb $((500 + $$ % 200)) 640x480x24; }
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
frames_so_far() { grep -aoE 'frames [0-9]+' "$work/log" | tail -1 | awk '{print $2}'; }
has_frames() { local f; f=$(frames_so_far); [ -n "$f" ] && [ "$f" -ge "$1" ]; }

echo "-- the X server goes away during a recording"
start_x
# script gives the program a terminal, so that its status line counts.
lost="$work/lost"$'\e'"[31m.avi"
script -qefc "'$BIN' --record '$lost' --region 0,0,160,120 --interval 40" "$work/log" >/dev/null 2>&1 &
rpid=$!; pids+=("$rpid")
wait_for 30 has_frames 5 || fail "no frames recorded"
stop_private_xvfb
set +e
wait_for 60 ended "$rpid"
wait "$rpid"; rc=$?
set -e
[ $rc -eq 0 ] || fail "exit $rc after the display went away"
grep -aq "The X display went away" "$work/log" || fail "no word about the display"
grep -aqF "Saved $work/lost\x1B[31m.avi (" "$work/log" || fail "the path was not printed, escaped"
! grep -av '^Script started' "$work/log" | grep -aq $'\e\[31m' || fail "the name's control sequence reached the terminal"
! grep -aq "XIO:" "$work/log" || fail "Xlib's own message came through"
[ -f "$lost" ] || fail "no file"
[ "$(probe "$lost" width)" = 160 ] || fail "width"
[ "$(probe "$lost" nb_read_frames)" -ge 5 ] || fail "frames"
[ -z "$(find "$TMPDIR" -name '~vstream.avi')" ] || fail "the temporary file was left"

echo "-- a minute-long interval still ends at a one-second duration"
start_x
"$BIN" --record "$work/minute.avi" --region 0,0,64,64 --interval 60000 --duration 1 >"$work/log" 2>&1 &
rpid=$!; pids+=("$rpid")
# Waits for the end, but not for the six seconds a tenth of the interval takes.
wait_for 4 ended "$rpid" || fail "still recording after 4 s"
wait "$rpid" || fail "exit $?"
[ "$(probe "$work/minute.avi" nb_read_frames)" = 1 ] || fail "one frame expected"
echo "PASS"
