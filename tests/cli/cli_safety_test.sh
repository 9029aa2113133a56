#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The command line never loses a file the user has, refuses what it cannot
# save before it records, and keeps what an interrupted run left behind.
# Runs on a private Xvfb; every video is read back with ffprobe/ffmpeg.
set -euo pipefail
BIN=$(realpath "${1:?usage: cli_safety_test.sh path/to/video_lumora}")
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
make_work_dir cli-safety
chmod 0755 "$work"
start_private_xvfb $((300 + $$ % 200))
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
user_dir="$TMPDIR/lumora-video-$(id -u)"
temp_file_in() { compgen -G "$1/*/~vstream.avi" >/dev/null; }
# The session's own file in the target's folder: the save has begun (and
# not yet ended: the file gets the chosen name at the end).
session_file_in() { compgen -G "$1/[0-9]*.avi" >/dev/null; }
# Enough recorded (about 350 frames of a still screen in ZMBV) that saving
# it with --compress takes long enough to be caught in the middle.
enough_to_save() { [ "$(size_of "$user_dir/*/~vstream.avi")" -gt 100000 ]; }
old_content="a file the user already had"
same_old() { [ "$(cat "$1")" = "$old_content" ]; }
run_rc() { set +e; "$@"; rc=$?; set -e; }

echo "-- bad targets are refused before anything is recorded"
mkdir -p "$work/t/Videos" "$work/t/ro"
chmod 0755 "$work/t" "$work/t/ro"
mkfifo "$work/t/pipe.avi"
mknod "$work/t/null.avi" c 1 3
echo x > "$work/t/notes.txt"
long=$(printf 'n%.0s' $(seq 300))
# expected message part | target | run as
cases=(
  "it is a folder|$work/t/Videos|root"
  "it is not a regular file|$work/t/pipe.avi|root"
  "it is not a regular file|$work/t/null.avi|root"
  "it is not a regular file|/dev/null|root"
  "the folder $work/t/missing does not exist|$work/t/missing/a.avi|root"
  "$work/t/notes.txt is not a folder|$work/t/notes.txt/a.avi|root"
  "the name is too long|$work/t/$long.avi|root"
  "the folder $work/t/ro cannot be written (Permission denied)|$work/t/ro/a.avi|nobody"
)
for c in "${cases[@]}"; do
  IFS='|' read -r expect target who <<<"$c"
  rm -rf "$user_dir"
  start=$SECONDS
  if [ "$who" = nobody ]; then
    run_rc setpriv --reuid=65534 --regid=65534 --clear-groups "$BIN" --record "$target" --duration 3 --region 0,0,64,64
  else
    run_rc "$BIN" --record "$target" --duration 3 --region 0,0,64,64
  fi 2>"$work/msg" >/dev/null
  msg=$(cat "$work/msg")
  [ $rc -eq 2 ] || fail "$target: exit $rc ($msg)"
  [ "$(wc -l <"$work/msg")" -eq 1 ] || fail "$target: not one line: $msg"
  grep -qF "video_lumora: Cannot record into $target: " <<<"$msg" && grep -qF "$expect" <<<"$msg" ||
    fail "$target: message: $msg"
  [ $((SECONDS - start)) -lt 3 ] || fail "$target: it recorded first"
  [ ! -e "$user_dir" ] || fail "$target: a temporary folder was made"
done
[ -p "$work/t/pipe.avi" ] && [ -c "$work/t/null.avi" ] && [ -c /dev/null ] || fail "a special file was replaced"
[ -z "$(ls -A "$work/t/Videos")" ] && [ -z "$(ls -A "$work/t/ro")" ] || fail "something was written: $(ls -A "$work/t/Videos" "$work/t/ro")"

echo "-- conflicting actions are refused"
for args in "--record $work/c.avi --list-codecs" "--list-codecs --record $work/c.avi" \
            "--record $work/c.avi --record $work/d.avi"; do
  # shellcheck disable=SC2086
  run_rc "$BIN" $args --duration 1 2>"$work/msg" >/dev/null
  [ $rc -eq 2 ] || fail "$args: exit $rc"
  [ "$(wc -l <"$work/msg")" -eq 1 ] || fail "$args: $(cat "$work/msg")"
  [ ! -e "$work/c.avi" ] && [ ! -e "$work/d.avi" ] || fail "$args: recorded"
done

echo "-- a file name that is also an option of Qt is a file name"
mkdir -p "$work/qt"
(cd "$work/qt" && "$BIN" --record -platform --region 0,0,64,48 --duration 1 >/dev/null 2>&1) || fail "--record -platform exit $?"
[ "$(probe "$work/qt/-platform" width)" = 64 ] || fail "-platform is not the video"
decodes "$work/qt/-platform" || fail "-platform does not decode"

echo "-- Esc leaves the file that was there"
mkdir -p "$work/esc"
printf '%s' "$old_content" > "$work/esc/keep.avi"
"$BIN" --record "$work/esc/keep.avi" --region 100,100,400,200 >/dev/null 2>&1 &
pid=$!; pids+=($pid)
wait_for 20 temp_file_in "$user_dir" || fail "recording did not start"
xdotool key Escape
run_rc wait $pid
[ $rc -eq 3 ] || fail "Esc exit $rc"
same_old "$work/esc/keep.avi" || fail "Esc changed keep.avi"
[ "$(ls "$work/esc")" = keep.avi ] || fail "Esc left: $(ls "$work/esc")"

echo "-- an Esc during the save neither stops nor undoes it"
printf '%s' "$old_content" > "$work/esc/long.avi"
"$BIN" --record "$work/esc/long.avi" --full-screen --interval 20 --fps 50 --codec ZMBV --compress \
  >/dev/null 2>"$work/msg" &
pid=$!; pids+=($pid)
wait_for 20 temp_file_in "$user_dir" || fail "recording did not start"
wait_for 60 enough_to_save || fail "too little was recorded"
kill -INT $pid
wait_for 30 session_file_in "$work/esc" || fail "the save did not begin"
xdotool key Escape
session_file_in "$work/esc" || fail "the save had ended before Esc was sent: nothing was tested"
run_rc wait $pid
[ $rc -eq 0 ] || fail "exit $rc after an Esc during the save: $(cat "$work/msg")"
[ "$(probe "$work/esc/long.avi" width)" = 800 ] || fail "long.avi is not the recording"
decodes "$work/esc/long.avi" || fail "long.avi does not decode"
[ "$(ls "$work/esc")" = "keep.avi
long.avi" ] || fail "files left: $(ls "$work/esc")"

echo "-- a failed save leaves the file that was there"
mkdir -p "$work/full"
if mount -t tmpfs -o size=64k tmpfs "$work/full" 2>/dev/null; then
  mounts+=("$work/full")
  head -c 40000 /dev/urandom > "$work/full/old.avi"
  sum=$(md5sum <"$work/full/old.avi")
  run_rc "$BIN" --record "$work/full/old.avi" --region 0,0,640,480 --duration 2 2>"$work/msg" >/dev/null
  [ $rc -eq 1 ] || fail "full disk exit $rc"
  [ "$(md5sum <"$work/full/old.avi")" = "$sum" ] || fail "old.avi changed by a failed save"
  kept=$(sed -n 's/^The recorded frames are kept in //p' "$work/msg")
  [ -n "$kept" ] && [ -f "$kept" ] || fail "no kept recording: $(cat "$work/msg")"
  [ "$(probe "$kept" nb_read_frames)" -ge 10 ] || fail "kept recording unreadable"

else
  echo "(skipped: cannot mount a tmpfs here)"
fi

echo "-- a save killed part-way leaves the file that was there"
mkdir -p "$work/kill"
printf '%s' "$old_content" > "$work/kill/old.avi"
# Recompressing a full screen of lossless frames takes long enough to be
# caught in the middle.
"$BIN" --record "$work/kill/old.avi" --full-screen --interval 20 --fps 50 --codec ZMBV --compress >/dev/null 2>&1 &
pid=$!; pids+=($pid)
wait_for 20 temp_file_in "$user_dir" || fail "recording did not start"
wait_for 60 enough_to_save || fail "too little was recorded"
kill -INT $pid
wait_for 30 session_file_in "$work/kill" || fail "the save did not begin"
kill -KILL $pid
wait $pid 2>/dev/null || true
same_old "$work/kill/old.avi" || fail "old.avi changed by a killed save"

echo "-- a recording left in another copy's folder is announced"
rm -rf "$user_dir"
"$BIN" --record "$work/a.avi" --region 0,0,160,120 >/dev/null 2>&1 &
a=$!; pids+=($a)
wait_for 20 test -e "$user_dir/session-0/~vstream.avi" || fail "copy A did not start"
"$BIN" --record "$work/b.avi" --region 0,0,160,120 >/dev/null 2>&1 &
b=$!; pids+=($b)
wait_for 20 test -e "$user_dir/session-1/~vstream.avi" || fail "copy B did not start"
wait_for_growth 20 "$user_dir/session-1/~vstream.avi" || fail "copy B wrote no frames"
kill -KILL $b; wait $b 2>/dev/null || true
kill -INT $a
run_rc wait $a
[ $rc -eq 0 ] || fail "copy A exit $rc"
tone() { ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=$2" -ac 1 -ar 48000 -c:a pcm_s16le -y "$1"; }
# B had its sound beside its video; a copy killed before its first frame
# left only its sound.
tone "$user_dir/session-1/~astream.wav" 1
mkdir -m 0700 "$user_dir/session-7"
tone "$user_dir/session-7/~astream.wav" 1
msg=$("$BIN" --list-codecs 2>&1 >/dev/null)
kept=$(grep -o "$user_dir/session-1/recording-[^ ]*\.avi" <<<"$msg" | head -1)
[ -n "$kept" ] && [ -f "$kept" ] || fail "B's recording was not announced: $msg"
[ "$(probe "$kept" codec_name)" = msvideo1 ] || fail "B's recording unreadable"
[ ! -e "$user_dir/session-1/~vstream.avi" ] || fail "B's recording is still the temporary file"
# One file with both streams, its length in the main header (dwTotalFrames).
[ "$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$kept" | tr '\n' ' ')" = "video audio " ] ||
  fail "B's recording is not one file with its sound: $(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$kept")"
[ "$(od -An -t u4 -j 48 -N 4 "$kept" | tr -d ' ')" = "$(probe "$kept" nb_read_frames)" ] ||
  fail "the main header's length is not the number of frames"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$kept")
awk -v d="$duration" 'BEGIN { exit !(d > 0) }' || fail "no duration: $duration"
! compgen -G "$user_dir/session-1/*.wav" >/dev/null || fail "the sound stayed beside the video"
sound=$(grep -o "$user_dir/session-7/recording-[^ ]*\.wav" <<<"$msg" | head -1)
[ -n "$sound" ] && [ -f "$sound" ] || fail "the sound alone was not rescued: $msg"

echo "-- many leftovers are announced in one message"
for n in $(seq 10 49); do
  mkdir -m 0700 "$user_dir/session-$n"
  cp "$sound" "$user_dir/session-$n/~astream.wav"
done
msg=$("$BIN" --list-codecs 2>&1 >/dev/null)
[ "$(grep -c "$user_dir/session-" <<<"$msg")" -le 6 ] || fail "not one summary: $msg"
grep -qF ": 40." <<<"$msg" || fail "the number is not said: $msg"
[ "$(compgen -G "$user_dir/session-*/recording-*.wav" | wc -l)" -eq 41 ] || fail "not every sound was rescued"

if [ "$(id -u)" = 0 ]; then
  echo "-- a per-user folder owned by someone else still finds what a killed run left"
  rm -rf "$user_dir"*
  mkdir -m 0700 "$user_dir"
  chown 65534:65534 "$user_dir"
  "$BIN" --record "$work/k.avi" --region 0,0,160,120 >/dev/null 2>&1 &
  pid=$!; pids+=($pid)
  wait_for 20 temp_file_in "$user_dir-1" || fail "recording did not start"
  wait_for_growth 20 "$user_dir-1/*/~vstream.avi" || fail "no frames were written"
  kill -KILL $pid; wait $pid 2>/dev/null || true
  msg=$("$BIN" --list-codecs 2>&1 >/dev/null)
  kept=$(grep -o "$user_dir-1/session-0/recording-[^ ]*\.avi" <<<"$msg" | head -1)
  [ -n "$kept" ] && [ -f "$kept" ] || fail "the killed recording was not found: $msg"
  rm -rf "$user_dir"*
fi

echo "-- a folder named like the temporary file: the next session folder, and a word"
rm -rf "$user_dir"
mkdir -p "$user_dir/session-0/~vstream.avi"
chmod 0700 "$user_dir" "$user_dir/session-0"
run_rc "$BIN" --record "$work/next.avi" --region 0,0,64,48 --duration 1 2>"$work/msg" >/dev/null
[ $rc -eq 0 ] || fail "exit $rc: $(cat "$work/msg")"
grep -qF "$user_dir/session-0/" "$work/msg" && grep -qF "$user_dir/session-1/" "$work/msg" ||
  fail "not said: $(cat "$work/msg")"
decodes "$work/next.avi" || fail "next.avi does not decode"
rm -rf "$user_dir"

echo "-- no usable temporary folder: one sentence, nothing in /"
if unshare -m true 2>/dev/null; then
  run_rc unshare -m sh -c 'mount -t tmpfs -o ro tmpfs /var/tmp && exec "$@"' sh \
    env TMPDIR="$work/missing" "$BIN" --record "$work/none.avi" --region 0,0,64,48 --duration 1 \
    2>"$work/msg" >/dev/null
  [ $rc -eq 1 ] || fail "exit $rc: $(cat "$work/msg")"
  [ "$(wc -l <"$work/msg")" -eq 1 ] || fail "not one line: $(cat "$work/msg")"
  grep -qF "$work/missing (No such file or directory) and /var/tmp (Read-only file system); set TMPDIR" "$work/msg" ||
    fail "message: $(cat "$work/msg")"
  [ ! -e "/~vstream.avi" ] && [ ! -e "$work/none.avi" ] || fail "something was recorded"
else
  echo "(skipped: no private mount namespace here)"
fi

echo "-- keys held by another program: said once at the start"
"$BIN" --record "$work/holder.avi" --region 0,0,64,48 >/dev/null 2>&1 &
holder=$!; pids+=($holder)
wait_for 20 temp_file_in "$user_dir" || fail "the holder did not start"
run_rc "$BIN" --record "$work/second.avi" --region 0,0,64,48 --duration 1 2>"$work/msg" >/dev/null
[ $rc -eq 0 ] || fail "second copy exit $rc"
[ "$(grep -c "Shift+Esc and Esc are in use by another program: stop with Ctrl+C, --duration or video_lumora --stop" "$work/msg")" -eq 1 ] ||
  fail "not said once: $(cat "$work/msg")"
kill -INT $holder
run_rc wait $holder
[ $rc -eq 0 ] || fail "holder exit $rc"
run_rc "$BIN" --record "$work/third.avi" --region 0,0,64,48 --duration 1 2>"$work/msg" >/dev/null
grep -q "in use by another program" "$work/msg" && fail "said while the keys are free"
decodes "$work/second.avi" && decodes "$work/third.avi" || fail "second/third do not decode"

echo "1 passed, 0 failed"
