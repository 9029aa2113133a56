#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Recordings of a Wayland session through the ScreenCast portal, on a
# private headless sway: the screen's known colours read back from the
# files, the red frame on the screen and not in the file, a recording
# thrown away from another process, a still screen, the kept choice of
# screen, the cast's end, the refusal where no cast can start.
# usage: wayland_record_test.sh VIDEO_LUMORA WAYLAND_DAMAGE WAYLAND_RECAST
set -euo pipefail
app=$1
damage=$2
recast=$3
tests=$(cd "$(dirname "$0")/.." && pwd)
source "$tests/support/common.sh"
source "$tests/support/wayland_desktop.sh"

start_test_desktop wayland

expect_pixel() {  # file x y RRGGBB what
  local got
  got=$(pixel "$1" "$2" "$3")
  near "$got" "$4" || fail "$5: pixel ($2,$3) is $got, expected $4"
}
wait_for 20 _screen_shows 480 360 f0f0f0 || fail "the desktop does not show its background"

record() {  # file args...: exit status in `status`
  local file=$1; shift
  rm -rf "$work/out" && mkdir -p "$work/out"
  status=0
  "$app" --record "$work/out/$file" "$@" >"$work/rec.log" 2>&1 || status=$?
}
# Starts a recording in the background (its pid in `rec`).
record_in_background() {  # file args...
  local file=$1
  shift
  "$app" --record "$work/out/$file" "$@" >"$work/rec.log" 2>&1 &
  rec=$!
  pids+=("$rec")
}
# Waits for the background recording to end after WHAT; its exit status in
# `status`.
ended_after() {  # what
  wait_for 20 ended "$rec" || FAIL_LOG="$work/rec.log" fail "the recording went on after $1"
  status=0
  wait "$rec" || status=$?
}

# The cast sends pictures while the screen changes: a small square in the
# top-left corner is repainted all the time, where no test looks.
"$damage" 0 0 4 &
damage_pid=$!
pids+=("$damage_pid")

# The whole screen.
record full.avi --full-screen --duration 2
[ "$status" -eq 0 ] || FAIL_LOG="$work/rec.log" fail "the full screen recording ended with $status"
decodes "$work/out/full.avi" || fail "the full screen recording does not decode"
[ "$(probe "$work/out/full.avi" width)" = 640 ] && [ "$(probe "$work/out/full.avi" height)" = 480 ] ||
  fail "the full screen recording is not 640x480"
[ "$(packets_of "$work/out/full.avi")" -ge 10 ] || fail "the full screen recording has too few frames"
expect_pixel "$work/out/full.avi" 160 120 c03020 "full screen, top left"
expect_pixel "$work/out/full.avi" 480 120 20c040 "full screen, top right"
expect_pixel "$work/out/full.avi" 160 360 2040e0 "full screen, bottom left"
expect_pixel "$work/out/full.avi" 480 360 f0f0f0 "full screen, bottom right"

# The choice of screen is kept for the next recording, for its owner only.
token="$XDG_STATE_HOME/lumora-video/screencast-token"
[ -s "$token" ] || fail "no restore token was kept"
[ "$(stat -c %a "$token")" = 600 ] && [ "$(stat -c %a "${token%/*}")" = 700 ] || fail "the restore token is not private"

# A region across the quadrants' corner, cropped on our side, without the
# cursor.
record region.avi --region 300,200,100,80 --no-cursor --duration 2
[ "$status" -eq 0 ] || FAIL_LOG="$work/rec.log" fail "the region recording ended with $status"
decodes "$work/out/region.avi" || fail "the region recording does not decode"
[ "$(probe "$work/out/region.avi" width)" = 100 ] && [ "$(probe "$work/out/region.avi" height)" = 80 ] ||
  fail "the region recording is not 100x80"
expect_pixel "$work/out/region.avi" 5 5 c03020 "region, top left"
expect_pixel "$work/out/region.avi" 95 5 20c040 "region, top right"
expect_pixel "$work/out/region.avi" 5 75 2040e0 "region, bottom left"
expect_pixel "$work/out/region.avi" 95 75 f0f0f0 "region, bottom right"

# The red frame around the region: on the screen (the compositor shows it
# above every window) and outside the region, so never in the video. It
# runs two pixels left of and above the region, right at its right and
# bottom edges, as on X11.
rm -rf "$work/out" && mkdir -p "$work/out"
record_in_background frame.avi --region 300,200,100,80 --frame --duration 120
wait_for 30 _screen_shows 297 240 ff0000 || FAIL_LOG="$work/rec.log" fail "no red frame left of the region"
for at in "350 197" "400 240" "350 280"; do
  # shellcheck disable=SC2086
  _screen_shows $at ff0000 || fail "no red frame at ($at): $(screen_pixel $at)"
done
_screen_shows 300 240 2040e0 && _screen_shows 399 279 f0f0f0 || fail "the frame covers the region"
"$app" --stop >/dev/null
wait "$rec" || FAIL_LOG="$work/rec.log" fail "the recording with a frame failed"
wait_for 20 _screen_shows 350 197 20c040 || fail "the frame stays after the recording"
expect_pixel "$work/out/frame.avi" 0 0 c03020 "with a frame, top left"
expect_pixel "$work/out/frame.avi" 99 0 20c040 "with a frame, top right"
expect_pixel "$work/out/frame.avi" 0 79 2040e0 "with a frame, bottom left"
expect_pixel "$work/out/frame.avi" 99 79 f0f0f0 "with a frame, bottom right"

# `video_lumora --discard` from another process ends the recording and
# throws it away: nothing is written under the chosen name, and the file
# that stood there stays as it was, byte for byte.
rm -rf "$work/out" && mkdir -p "$work/out"
head -c 65536 /dev/urandom >"$work/out/taken.avi"
cp "$work/out/taken.avi" "$work/taken.before"
record_in_background taken.avi --full-screen --duration 120
wait_for_growth 30 "$TMPDIR/lumora-video-*/*/~vstream.avi" ||
  FAIL_LOG="$work/rec.log" fail "the recording to throw away did not start"
"$app" --discard >"$work/discard.log" 2>&1 || FAIL_LOG="$work/discard.log" fail "--discard did not end the recording"
ended_after --discard
[ "$status" -eq 3 ] || FAIL_LOG="$work/rec.log" fail "the discarded recording exited with $status, not 3"
grep -q "Recording discarded" "$work/rec.log" ||
  FAIL_LOG="$work/rec.log" fail "the recording does not say it was thrown away"
cmp -s "$work/out/taken.avi" "$work/taken.before" || fail "--discard changed the file that stood at the chosen name"
[ "$(ls "$work/out")" = taken.avi ] || fail "--discard left a file beside the chosen one: $(ls "$work/out")"

# A kept choice the desktop does not know leads to a new choice, not to an
# error, and the new one is kept.
echo "not-a-token-of-this-desktop" >"$token"
record again.avi --full-screen --duration 1
[ "$status" -eq 0 ] || FAIL_LOG="$work/rec.log" fail "a refused restore token made the recording fail ($status)"
expect_pixel "$work/out/again.avi" 480 360 f0f0f0 "after a refused token"
grep -q not-a-token "$token" && fail "the refused restore token was kept"

# A still screen: the cast is made to send its first picture without a
# trace of how (the corner the recorder touches for it keeps its colour).
kill "$damage_pid"
wait "$damage_pid" || true
wait_for 20 _screen_shows 0 0 c03020 || fail "the corner square stays on the screen"
record still.avi --full-screen --duration 1
[ "$status" -eq 0 ] || FAIL_LOG="$work/rec.log" fail "a still screen was not recorded ($status)"
decodes "$work/out/still.avi" || fail "the still screen's recording does not decode"
expect_pixel "$work/out/still.avi" 0 0 c03020 "still screen, the top-left corner"
expect_pixel "$work/out/still.avi" 480 360 f0f0f0 "still screen, bottom right"

# The cursor's other mode asked of a cast takes a new cast of the same
# screen, which goes on delivering pictures.
"$recast" >"$work/recast.log" 2>&1 || FAIL_LOG="$work/recast.log" fail "a new cast for the cursor's mode failed"

# The desktop ends the cast during a recording (its portal goes, and the
# cast's PipeWire node with it): the recording ends at once, is kept and
# says why. The portal is not started again: this comes last of the casts.
rm -rf "$work/out" && mkdir -p "$work/out"
record_in_background ended.avi --full-screen --duration 120
wait_for_growth 30 "$TMPDIR/lumora-video-*/*/~vstream.avi" || FAIL_LOG="$work/rec.log" fail "the recording did not start"
kill "$(wayland_desktop_pid "$work/desktop" xdg-desktop-portal-wlr)"
ended_after "the cast ended"
[ "$status" -eq 0 ] || FAIL_LOG="$work/rec.log" fail "a recording whose cast ended exited with $status"
grep -q "The desktop ended the screen cast: the recording was ended." "$work/rec.log" ||
  FAIL_LOG="$work/rec.log" fail "the recording does not say that the cast ended"
decodes "$work/out/ended.avi" || fail "the recording whose cast ended does not decode"
[ "$(packets_of "$work/out/ended.avi")" -ge 1 ] || fail "the recording whose cast ended is empty"
expect_pixel "$work/out/ended.avi" 480 360 f0f0f0 "after the cast ended"

# An Xwayland server alone, with no portal to ask: refused before anything
# is recorded, with the reason.
Xwayland :97 -noreset >/dev/null 2>&1 &
pids+=($!)
wait_for 20 env DISPLAY=:97 xdpyinfo >/dev/null 2>&1 || fail "Xwayland did not start"
env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE DBUS_SESSION_BUS_ADDRESS=disabled: DISPLAY=:97 \
  "$app" --record "$work/xw.avi" --full-screen --duration 1 >"$work/xw.log" 2>&1 && xw=0 || xw=$?
[ "$xw" -eq 2 ] || FAIL_LOG="$work/xw.log" fail "recording on Xwayland alone ended with $xw, not 2"
grep -q "cannot record this Wayland session: there is no session bus" "$work/xw.log" ||
  FAIL_LOG="$work/xw.log" fail "the refusal on Xwayland does not say what is missing"
[ ! -e "$work/xw.avi" ] || fail "a file was left on Xwayland"
echo "wayland_record: all passed"
