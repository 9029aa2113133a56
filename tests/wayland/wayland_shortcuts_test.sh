#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shift+Esc and Esc on a Wayland desktop whose portal binds global
# shortcuts: the recorder asks the portal for both with their keys, and a
# press the desktop reports keeps or discards the recording. The headless
# desktop's portal gets a test backend for the shortcuts.
# usage: wayland_shortcuts_test.sh VIDEO_LUMORA FAKE_SHORTCUTS_PORTAL WAYLAND_DAMAGE
set -euo pipefail
app=$1
export LUMORA_SHORTCUTS_PORTAL=$2
damage=$3
tests=$(cd "$(dirname "$0")/.." && pwd)
source "$tests/support/common.sh"
source "$tests/support/wayland_desktop.sh"

start_test_desktop wlkeys
log="$work/desktop/shortcuts.log"
temp_file="$TMPDIR/lumora-video-*/*/~vstream.avi"
temp_file_exists() { compgen -G "$temp_file" >/dev/null; }
wait_for 20 _screen_shows 480 360 f0f0f0 || fail "the desktop does not show its background"

"$damage" 0 0 4 &
damage_pid=$!
pids+=("$damage_pid")

# The backend's log lines binding shortcut ID, and the session they went to.
bound() { grep -E "^bind [^ ]+ $1 " "$log"; }
session_of() { bound "$1" | tail -1 | cut -d' ' -f2; }
closed() { grep -qx "close $1" "$log"; }
press() {
  dbus-send --session --print-reply --dest=org.freedesktop.impl.portal.desktop.lumoratest \
    /org/freedesktop/portal/desktop org.lumora.test.Shortcuts.Activate "string:$1" >/dev/null
}

# Starts a recording into $work/out/FILE in the background (`rec`), and
# returns once the desktop bound both keys and frames are being written.
start_recording() {  # file args...
  local file=$1; shift
  : >"$log"
  "$app" --record "$work/out/$file" --full-screen --duration 120 "$@" >"$work/rec.log" 2>&1 &
  rec=$!
  pids+=("$rec")
  wait_for 30 bound discard >/dev/null || FAIL_LOG="$work/rec.log" fail "the recorder asked the portal for no Esc"
  wait_for 20 temp_file_exists || FAIL_LOG="$work/rec.log" fail "the recording did not start"
  wait_for_growth 20 "$temp_file" || FAIL_LOG="$work/rec.log" fail "no frames were written"
}
finish() {  # exit status of the recording in `status`
  wait_for 30 ended "$rec" || FAIL_LOG="$work/rec.log" fail "the recording went on after the key"
  status=0
  wait "$rec" || status=$?
}

echo "-- Shift+Esc through the portal keeps the recording"
mkdir -p "$work/out"
start_recording keep.avi
# Both keys, in one session, with the triggers in the desktop's syntax.
session=$(session_of keep)
[ -n "$session" ] || fail "the recorder asked the portal for no Shift+Esc: $(cat "$log")"
[ "$(session_of discard)" = "$session" ] || fail "Shift+Esc and Esc were bound in different sessions: $(cat "$log")"
[ "$(grep -c '^bind ' "$log")" -eq 2 ] || fail "the portal was asked for other than the two keys: $(cat "$log")"
[ "$(bound keep | cut -d' ' -f4)" = SHIFT+Escape ] || fail "Shift+Esc was asked for as: $(bound keep)"
[ "$(bound discard | cut -d' ' -f4)" = Escape ] || fail "Esc was asked for as: $(bound discard)"
[ -n "$(bound keep | cut -d' ' -f5-)" ] && [ -n "$(bound discard | cut -d' ' -f5-)" ] ||
  fail "a shortcut has no description: $(cat "$log")"
if grep -q "lets no program take Shift+Esc" "$work/rec.log"; then
  fail "the recorder says it has no keys while the portal bound them: $(cat "$work/rec.log")"
fi
press keep
finish
[ "$status" -eq 0 ] || FAIL_LOG="$work/rec.log" fail "the recording kept with Shift+Esc ended with $status"
decodes "$work/out/keep.avi" || fail "the recording kept with Shift+Esc does not decode"
[ "$(probe "$work/out/keep.avi" width)" = 640 ] || fail "the kept recording is not of the whole screen"
[ "$(packets_of "$work/out/keep.avi")" -ge 1 ] || fail "the kept recording has no frames"
near "$(pixel "$work/out/keep.avi" 480 360)" f0f0f0 || fail "the kept recording does not show the screen"
# The keys go back to the desktop with the recording.
wait_for 20 closed "$session" || fail "the portal's session with the keys stayed open: $(cat "$log")"

echo "-- Esc through the portal discards it, and a file already there stays as it was"
printf 'the user'"'"'s own file\n' >"$work/out/discard.avi"
before=$(sha256sum <"$work/out/discard.avi")
start_recording discard.avi --yes
session=$(session_of discard)
press discard
finish
[ "$status" -eq 3 ] || FAIL_LOG="$work/rec.log" fail "the recording discarded with Esc ended with $status"
[ "$(sha256sum <"$work/out/discard.avi")" = "$before" ] || fail "Esc changed the file already at the target"
temp_file_exists && fail "Esc left the temporary file"
wait_for 20 closed "$session" || fail "the portal's session with the keys stayed open: $(cat "$log")"

echo "-- keys the desktop did not grant do nothing"
# Only Esc granted: Shift+Esc cannot be pressed, Esc still ends it.
kill "$damage_pid"
wait "$damage_pid" 2>/dev/null || true
stop_wayland_desktop "$work/desktop"
LUMORA_SHORTCUTS_GRANT=discard start_wayland_desktop "$work/desktop" 640x480 '#204080' 2>"$work/start.log" ||
  fail "the desktop did not start again: $(cat "$work/start.log")"
"$damage" 0 0 4 &
pids+=($!)
start_recording partial.avi
press keep 2>/dev/null && fail "the backend pressed a key it did not bind"
running "$rec" || FAIL_LOG="$work/rec.log" fail "the recording ended without a key"
press discard
finish
[ "$status" -eq 3 ] || FAIL_LOG="$work/rec.log" fail "Esc alone ended the recording with $status"
[ ! -e "$work/out/partial.avi" ] || fail "Esc left a file"

echo "PASS"
