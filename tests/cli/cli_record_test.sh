#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Records from the command line on a private Xvfb and reads every result
# back with ffprobe/ffmpeg.
set -euo pipefail
BIN=${1:?usage: cli_record_test.sh path/to/video_lumora}
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
make_work_dir cli-test
start_private_xvfb $((300 + $$ % 200))
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
temp_file="$TMPDIR/lumora-video-*/*/~vstream.avi"
temp_file_exists() { compgen -G "$temp_file" >/dev/null; }
# --stop and --discard reach every copy of the user's: this test's copies
# only, through a runtime folder of its own.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

echo "-- an unknown compressor is refused before anything is recorded"
set +e
msg=$("$BIN" --record "$work/x.avi" --codec ZZZZ 2>&1); rc=$?
set -e
[ $rc -eq 2 ] || fail "unknown codec exit $rc"
grep -q "Unknown compressor 'ZZZZ'" <<<"$msg" || fail "unknown codec message: $msg"
[ ! -e "$work/x.avi" ] || fail "a file was written"

echo "-- a two-second recording"
"$BIN" --record "$work/a.avi" --region 0,0,320,240 --duration 2 >/dev/null 2>&1 || fail "recording exit $?"
[ "$(probe "$work/a.avi" codec_name)" = msvideo1 ] || fail "codec"
[ "$(probe "$work/a.avi" width)" = 320 ] || fail "width"
[ "$(probe "$work/a.avi" r_frame_rate)" = 10/1 ] || fail "rate"
frames=$(probe "$work/a.avi" nb_read_frames)
[ "$frames" -ge 15 ] && [ "$frames" -le 25 ] || fail "frames $frames"
ffmpeg -v error -i "$work/a.avi" -f null - || fail "ffmpeg decode"

echo "-- --frame shows the red frame (the only part that needs widgets) and records as well"
"$BIN" --record "$work/frame.avi" --region 100,100,160,120 --frame --duration 1 >/dev/null 2>&1 &
pid=$!
# The frame is an override-redirect window of the program, around the region.
frame_shown() { xwininfo -root -children 2>/dev/null | grep -q '"video_lumora"'; }
wait_for 20 frame_shown || fail "no frame window while recording with --frame"
set +e; wait $pid; rc=$?; set -e
[ $rc -eq 0 ] || fail "--frame exit $rc"
[ "$(probe "$work/frame.avi" width)" = 160 ] || fail "--frame width"
[ "$(probe "$work/frame.avi" nb_read_frames)" -ge 1 ] || fail "--frame frames"
ffmpeg -v error -i "$work/frame.avi" -f null - || fail "--frame decode"

echo "-- SIGINT keeps the video"
"$BIN" --record "$work/int.avi" --full-screen --interval 50 --fps 20 >/dev/null 2>&1 &
pid=$!
wait_for 20 temp_file_exists || fail "recording did not start"
wait_for_growth 20 "$temp_file" || fail "no frames were written"
kill -INT $pid
set +e; wait $pid; rc=$?; set -e
[ $rc -eq 0 ] || fail "SIGINT exit $rc"
[ "$(probe "$work/int.avi" width)" = 800 ] || fail "full-screen width"
[ "$(probe "$work/int.avi" nb_read_frames)" -ge 1 ] || fail "no frames after SIGINT"
temp_file_exists && fail "temporary file left"

echo "-- Esc discards it"
"$BIN" --record "$work/esc.avi" --region 0,0,200,100 >/dev/null 2>&1 &
pid=$!
wait_for 20 temp_file_exists || fail "recording did not start"
xdotool key Escape
set +e; wait $pid; rc=$?; set -e
[ $rc -eq 3 ] || fail "Esc exit $rc"
[ ! -e "$work/esc.avi" ] || fail "Esc left a file"
temp_file_exists && fail "Esc left the temporary file"

echo "-- --stop from another process keeps the recording, --discard throws it away"
set +e
msg=$("$BIN" --stop 2>&1); rc=$?
set -e
[ $rc -eq 5 ] || fail "--stop without a recording: exit $rc"
grep -q "no recording is running" <<<"$msg" || fail "--stop without a recording says: $msg"
for how in stop discard; do
  "$BIN" --record "$work/$how.avi" --region 0,0,200,100 >/dev/null 2>&1 &
  pid=$!
  wait_for 20 temp_file_exists || fail "recording did not start"
  wait_for_growth 20 "$temp_file" || fail "no frames were written"
  if [ "$(id -u)" = 0 ]; then
    # Another user may not end it: the control folder is not theirs.
    set +e
    msg=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$BIN" --$how 2>&1); rc=$?
    set -e
    [ $rc -ne 0 ] || fail "another user's --$how was taken: $msg"
    running $pid || fail "another user's --$how ended the recording"
  fi
  "$BIN" --$how >/dev/null || fail "--$how exit $?"
  set +e; wait $pid; rc=$?; set -e
  if [ $how = stop ]; then
    [ $rc -eq 0 ] || fail "the recording after --stop: exit $rc"
    [ "$(probe "$work/stop.avi" nb_read_frames)" -ge 1 ] || fail "no frames after --stop"
    decodes "$work/stop.avi" || fail "the file after --stop does not decode"
  else
    [ $rc -eq 3 ] || fail "the recording after --discard: exit $rc"
    [ ! -e "$work/discard.avi" ] || fail "--discard left a file"
  fi
  temp_file_exists && fail "--$how left the temporary file"
done

echo "-- a recording left by a killed copy is kept by the next one"
"$BIN" --record "$work/killed.avi" --region 0,0,160,120 >/dev/null 2>&1 &
pid=$!
wait_for 20 temp_file_exists || fail "recording did not start"
wait_for_growth 20 "$temp_file" || fail "no frames were written"
kill -KILL $pid
wait $pid 2>/dev/null || true
msg=$("$BIN" --list-codecs 2>&1 >/dev/null)
kept=$(grep -o "/[^ ]*/recording-[^ ]*\.avi" <<<"$msg" | head -1)
[ -n "$kept" ] && [ -f "$kept" ] || fail "the killed recording was not kept: $msg"
[ "$(probe "$kept" codec_name)" = msvideo1 ] || fail "kept recording unreadable"
temp_file_exists && fail "the killed recording is still the temporary file"
sockets="$XDG_RUNTIME_DIR/lumora-video/control-*"
compgen -G "$sockets" >/dev/null || fail "the killed copy left no control socket behind"
set +e; "$BIN" --stop >/dev/null 2>&1; rc=$?; set -e
[ $rc -eq 5 ] || fail "--stop with only a killed copy's socket: exit $rc"
compgen -G "$sockets" >/dev/null && fail "the killed copy's control socket is still there"

echo "-- a full output disk keeps the recording and says where"
mkdir -p "$work/full"
if mount -t tmpfs -o size=64k tmpfs "$work/full" 2>/dev/null; then
  mounts+=("$work/full")
  set +e
  msg=$("$BIN" --record "$work/full/out.avi" --region 0,0,640,480 --duration 2 2>&1); rc=$?
  set -e
  [ $rc -ne 0 ] || fail "full disk exit 0"
  kept=$(sed -n 's/^The recorded frames are kept in //p' <<<"$msg")
  [ -n "$kept" ] && [ -f "$kept" ] || fail "no kept recording: $msg"
  [ "$(probe "$kept" nb_read_frames)" -ge 10 ] || fail "kept recording unreadable"
  grep -qF "Диск заполнен: в папке $work/full " <<<"$msg" || fail "the full disk and its folder are not said: $msg"
  [ -z "$(ls -A "$work/full")" ] || fail "files left on the full disk: $(ls -la "$work/full")"
else
  echo "(skipped: cannot mount a tmpfs here)"
fi
echo "1 passed, 0 failed"
