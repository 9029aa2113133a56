#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sound options of the command line with a private sound server: a
# source that does not exist and a forgotten source are refused before
# anything is recorded, and what comes from outside (a source's
# description, an option's value, the file's name) reaches the terminal
# escaped.
set -euo pipefail
BIN=${1:?usage: cli_sound_test.sh path/to/video_lumora}
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
make_work_dir cli-sound
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/pulse"

# A private sound server with one sink whose description holds an escape
# sequence that sets the terminal's title and one that clears it.
XDG_RUNTIME_DIR="$work/pulse" HOME="$work/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --disallow-exit --use-pid-file=no --disable-shm=yes \
  -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
  -L "module-null-sink sink_name=lumora_cli_sink rate=48000 channels=2" >"$work/pulse/log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
wait_for 20 pactl info >/dev/null 2>&1 || fail "the private sound server did not start"
evil=$'A\e]0;PWNED\aB\e[2JC\xc2\x9b2J'
pactl load-module module-null-sink sink_name=lumora_evil "sink_properties=device.description='$evil'" >/dev/null \
  || fail "no sink with the odd description"

# No raw control character but tabs and line breaks, no C1 control.
no_controls() { perl -ne 'exit 1 if /[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]/' <<<"$1"; }

echo "-- --list-audio-sources shows a description with control characters escaped"
list=$("$BIN" --list-audio-sources 2>&1) || fail "--list-audio-sources exit $?: $list"
no_controls "$list" || fail "raw control characters in the list: $(od -c <<<"$list" | head -20)"
grep -qF 'lumora_evil.monitor	Monitor of A\x1B]0;PWNED\x07B\x1B[2JC\xC2\x9B2J' <<<"$list" \
  || fail "the odd description is not shown escaped: $list"
grep -qF $'mic+desktop\tМикрофон и звук рабочего стола' <<<"$list" || fail "no mic+desktop in the list: $list"

echo "-- a source that does not exist is refused before recording, with the list"
set +e
msg=$("$BIN" --record "$work/none.avi" --full-screen --duration 1 --audio 'no_such_source' 2>&1); rc=$?
set -e
[ $rc -eq 2 ] || fail "a missing source: exit $rc: $msg"
grep -qF "there is no sound source named 'no_such_source'" <<<"$msg" || fail "a missing source: $msg"
grep -qF $'desktop\tЗвук рабочего стола' <<<"$msg" || fail "a missing source: no list: $msg"
grep -qF $'lumora_cli_sink.monitor\t' <<<"$msg" || fail "a missing source: the server's sources: $msg"
no_controls "$msg" || fail "a missing source: raw control characters"
[ ! -e "$work/none.avi" ] || fail "a missing source: a file was written"

echo "-- a source's name with control characters is escaped in the refusal"
set +e
msg=$("$BIN" --record "$work/none.avi" --audio $'x\e[2Jy' 2>&1); rc=$?
set -e
[ $rc -eq 2 ] || fail "an odd source name: exit $rc: $msg"
grep -qF "named 'x\x1B[2Jy'" <<<"$msg" || fail "an odd source name: $msg"
no_controls "$msg" || fail "an odd source name: raw control characters"

echo "-- an option where the source should be is refused"
for next in --full-screen --duration -h -x; do
  set +e
  msg=$("$BIN" --record "$work/opt.avi" --audio "$next" --duration 1 2>&1); rc=$?
  set -e
  [ $rc -eq 2 ] || fail "--audio $next: exit $rc: $msg"
  grep -qF "The option --audio needs a sound source before $next" <<<"$msg" || fail "--audio $next: $msg"
  [ ! -e "$work/opt.avi" ] || fail "--audio $next: a file was written"
done

echo "-- the Saved line shows the file's name escaped"
start_private_xvfb $((300 + $$ % 200)) 320x240x24
odd=$'odd\e]0;PWNED\a.avi'
msg=$("$BIN" --record "$work/$odd" --full-screen --duration 1 --audio lumora_cli_sink.monitor 2>&1) || fail "recording exit $?: $msg"
[ -s "$work/$odd" ] || fail "no file"
[ "$(ffprobe -v error -show_entries stream=codec_type -of default=nw=1:nk=1 "$work/$odd" | tr '\n' ' ')" = "video audio " ] \
  || fail "the file's streams"
grep -qF "Saved $work/"'odd\x1B]0;PWNED\x07.avi (' <<<"$msg" || fail "the Saved line: $msg"
no_controls "$msg" || fail "the Saved line: raw control characters: $(od -c <<<"$msg" | head)"
echo "ok"
