#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop's screen cast portal ends while it asks the user which screen
# to cast: the recorder stops waiting at once and says which part of the
# portal went, instead of waiting minutes for an answer that cannot come.
# On this desktop the wlroots backend asks its chooser during SelectSources;
# when the backend goes, the portal's frontend answers for it (a failure),
# and when the frontend goes, nothing answers at all.
# usage: wayland_portal_end_test.sh VIDEO_LUMORA
set -euo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
tests=$(cd "$here/.." && pwd)
source "$tests/support/common.sh"
source "$tests/support/wayland_desktop.sh"

export LUMORA_PORTAL_CHOOSER="$here/waiting_chooser.sh"
start_test_desktop wayland-portal-end wtype jq
trap 'for d in "$work"/desktop*; do stop_wayland_desktop "$d"; done; _clean_up_work' EXIT

# Each case on a desktop of its own: the last one lost part of its portal.
desktop=$work/desktop
cases_run=0
next_desktop() {
  if [ "$cases_run" -gt 0 ]; then
    kill "$chooser" 2>/dev/null || true
    stop_wayland_desktop "$desktop"
    desktop=$work/desktop-$cases_run
    start_wayland_desktop "$desktop" 2>"$work/start.log" ||
      FAIL_LOG="$work/start.log" fail "a new desktop did not start"
  fi
  cases_run=$((cases_run + 1))
  rm -rf "$work/out" && mkdir -p "$work/out"
}
# Runs the program (`rec`) until the portal's chooser is open (`chooser`).
start_waiting() {  # args...
  "$app" "$@" >"$work/rec.log" 2>&1 &
  rec=$!
  pids+=("$rec")
  wait_for 20 test -s "$XDG_RUNTIME_DIR/chooser.pid" || FAIL_LOG="$work/rec.log" fail "the portal did not ask its chooser"
  chooser=$(cat "$XDG_RUNTIME_DIR/chooser.pid")
  pids+=("$chooser")
  running "$rec" || FAIL_LOG="$work/rec.log" fail "the program did not wait for the chooser"
}
ended_with() {  # status what
  wait_for 20 ended "$rec" || FAIL_LOG="$work/rec.log" fail "the program still waits after $2 ended"
  status=0
  wait "$rec" || status=$?
  [ "$status" -eq "$1" ] || FAIL_LOG="$work/rec.log" fail "the program exited with $status after $2 ended, not $1"
}

# The command line: the program ended | the name the recorder gives it.
cases=(
  "xdg-desktop-portal-wlr|org.freedesktop.impl.portal.desktop.wlr"
  "xdg-desktop-portal|org.freedesktop.portal.Desktop"
)
for c in "${cases[@]}"; do
  victim=${c%%|*} name=${c#*|}
  next_desktop
  start_waiting --record "$work/out/never.avi" --full-screen --duration 2
  kill "$(wayland_desktop_pid "$desktop" "$victim")"
  ended_with 2 "$victim"
  grep -qF "video_lumora cannot record this Wayland session: the desktop's screen cast portal ($name) ended before it answered" \
    "$work/rec.log" || FAIL_LOG="$work/rec.log" fail "the recorder does not say that $name ended"
  [ -z "$(ls "$work/out")" ] || fail "a file was left after $victim ended: $(ls "$work/out")"
done

# The window program, which asks for the cast as it starts, says so in a
# message box of its own (no main window comes), and ends once it is closed.
next_desktop
# The desktop has no keyboard of its own: one is there before the program
# starts, for the Return that closes the box.
wtype -M shift -m shift -s 86400000 &
pids+=("$!")
keyboard_there() { swaymsg -t get_seats | jq -e '.[0].capabilities % 4 >= 2' >/dev/null; }
wait_for 10 keyboard_there || fail "the held keyboard did not come"
start_waiting --backend wayland
kill "$(wayland_desktop_pid "$desktop" xdg-desktop-portal)"
windows() { swaymsg -t get_tree | jq -r '.. | objects | select(.app_id? == "video_lumora") | .name'; }
box_shown() { [ "$(windows)" = video_lumora ]; }
wait_for 20 box_shown || FAIL_LOG="$work/rec.log" fail "the window program showed no message box: $(windows)"
wtype -k Return
ended_with 1 "the portal"
echo "wayland_portal_end: all passed"
