#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop's screen cast portal ends while it asks the user which screen
# to cast: the recorder stops waiting at once and says which part of the
# portal went, instead of waiting minutes for an answer that cannot come.
# On this desktop the wlroots backend asks its chooser during SelectSources;
# when the backend goes, the portal's frontend answers for it (a failure),
# and when the frontend goes, nothing answers at all. Each is ended on a
# desktop of its own.
# usage: wayland_portal_end_test.sh VIDEO_LUMORA
set -euo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
tests=$(cd "$here/.." && pwd)
source "$tests/support/common.sh"
source "$tests/support/wayland_desktop.sh"

export LUMORA_PORTAL_CHOOSER="$here/waiting_chooser.sh"
start_test_desktop wayland-portal-end
trap 'for d in "$work"/desktop*; do stop_wayland_desktop "$d"; done; _clean_up_work' EXIT

# The program ended | the name the recorder gives it.
cases=(
  "xdg-desktop-portal-wlr|org.freedesktop.impl.portal.desktop.wlr"
  "xdg-desktop-portal|org.freedesktop.portal.Desktop"
)
desktop=$work/desktop
for i in "${!cases[@]}"; do
  victim=${cases[i]%%|*} name=${cases[i]#*|}
  # Each case on a desktop of its own: the last one lost part of its portal.
  if [ "$i" -gt 0 ]; then
    desktop=$work/desktop-$i
    start_wayland_desktop "$desktop" 2>"$work/start.log" ||
      FAIL_LOG="$work/start.log" fail "a new desktop did not start"
  fi
  rm -rf "$work/out" && mkdir -p "$work/out"
  "$app" --record "$work/out/never.avi" --full-screen --duration 2 >"$work/rec.log" 2>&1 &
  rec=$!
  pids+=("$rec")
  wait_for 20 test -s "$XDG_RUNTIME_DIR/chooser.pid" || FAIL_LOG="$work/rec.log" fail "the portal did not ask its chooser"
  pids+=("$(cat "$XDG_RUNTIME_DIR/chooser.pid")")
  running "$rec" || FAIL_LOG="$work/rec.log" fail "the recorder did not wait for the chooser"
  kill "$(wayland_desktop_pid "$desktop" "$victim")"
  wait_for 20 ended "$rec" || FAIL_LOG="$work/rec.log" fail "the recorder still waits after $victim ended"
  status=0
  wait "$rec" || status=$?
  [ "$status" -eq 2 ] || FAIL_LOG="$work/rec.log" fail "the recorder exited with $status after $victim ended, not 2"
  grep -qF "video_lumora cannot record this Wayland session: the desktop's screen cast portal ($name) ended before it answered" \
    "$work/rec.log" || FAIL_LOG="$work/rec.log" fail "the recorder does not say that $name ended"
  [ -z "$(ls "$work/out")" ] || fail "a file was left after $victim ended: $(ls "$work/out")"
  kill "$(cat "$XDG_RUNTIME_DIR/chooser.pid")"
  stop_wayland_desktop "$desktop"
done
echo "wayland_portal_end: all passed"
