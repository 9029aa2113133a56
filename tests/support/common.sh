# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Shared by the shell tests and the benchmark scripts: sourced, never run.
# fail, polling with a deadline, a private Xvfb, reading videos back with
# ffprobe/ffmpeg, the CPU time of a command, the benchmarks' moving picture.

# Says why and ends the script; when FAIL_LOG names a file, its lines follow.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${FAIL_LOG:-}" ] && [ -f "$FAIL_LOG" ]; then sed 's/^/  | /' "$FAIL_LOG" >&2; fi
  exit 1
}

# Makes the script's own folder `work` and cleans up when the script exits:
# the processes listed in `pids` are killed, the file systems in `mounts`
# unmounted, the private Xvfb ended and the folder removed.
# usage: make_work_dir NAME
make_work_dir() {
  work=$(mktemp -d "/tmp/lumora-$1.XXXXXX")
  pids=()
  mounts=()
  xpid=""
  trap _clean_up_work EXIT
}
_clean_up_work() {
  local p m
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  stop_private_xvfb
  rm -rf "$work"
}

# Polls the command until it holds or `secs` pass.
# usage: wait_for SECS COMMAND [ARGS...]
wait_for() {
  local secs=$1; shift
  local end=$((SECONDS + secs))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.05
  done
}

# Whether the process still runs; whether it has ended.
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! running "$1"; }

# The size of the first file the pattern matches; 0 when there is none.
size_of() {
  local f
  f=$(compgen -G "$1" | head -1) || true
  if [ -n "$f" ]; then stat -c %s "$f" 2>/dev/null || echo 0; else echo 0; fi
}
_larger_than() { [ "$(size_of "$1")" -gt "$2" ]; }

# Waits until the file the pattern matches has bytes and then grows again:
# whatever writes it has gone on writing (a recording: frames come in).
# usage: wait_for_growth SECS PATTERN
wait_for_growth() {
  local secs=$1 pattern=$2
  wait_for "$secs" _larger_than "$pattern" 0 || return 1
  wait_for "$secs" _larger_than "$pattern" "$(size_of "$pattern")"
}

# Starts a private Xvfb on a free display from `first` on, sets DISPLAY and
# `xpid` (stop it with stop_private_xvfb), and returns once it answers. Two
# scripts may pick the same number at once: a server is only taken as ours
# when the display's lock file names it; else the next number is tried.
# usage: start_private_xvfb FIRST [GEOMETRY [EXTRA ARGUMENTS...]]   (800x600x24)
start_private_xvfb() {
  local n=$1 geometry=${2:-800x600x24} end
  shift $(($# < 2 ? $# : 2))
  for _ in $(seq 12); do
    while [ "$n" -lt 1000 ] && { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; }; do n=$((n + 1)); done
    [ "$n" -lt 1000 ] || break
    Xvfb ":$n" -screen 0 "$geometry" -nolisten tcp -noreset "$@" >/dev/null 2>&1 &
    xpid=$!
    export DISPLAY=":$n"
    end=$((SECONDS + 20))
    while running "$xpid" && [ $SECONDS -lt $end ]; do
      if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$xpid" ] && xdpyinfo >/dev/null 2>&1; then
        return 0
      fi
      sleep 0.05
    done
    stop_private_xvfb
    n=$((n + 1))
  done
  fail "Xvfb did not start"
}

# Ends the server start_private_xvfb started.
stop_private_xvfb() {
  if [ -n "${xpid:-}" ]; then
    kill "$xpid" 2>/dev/null || true
    wait "$xpid" 2>/dev/null || true
  fi
  xpid=""
}

# One entry of the first video stream, frames counted by decoding:
#   probe FILE width | codec_name | r_frame_rate | nb_read_frames ...
probe() { ffprobe -v error -count_frames -select_streams v:0 -show_entries "stream=$2" -of default=nw=1:nk=1 "$1"; }

# The packets of the first video stream (0 when ffprobe cannot read it).
packets_of() {
  local n
  n=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
    -of default=nw=1:nk=1 "$1" 2>/dev/null) || true
  echo "${n:-0}"
}

# Whether ffmpeg decodes the whole file without a word.
decodes() { ffmpeg -nostdin -v error -i "$1" -f null - 2>/dev/null; }

# CPU seconds (user + system) the command took; its output goes to
# "$work/last.log" (`work`: the calling script's folder).
cpu_of() {
  local out
  out=$( { "$@" >"${work:?}/last.log" 2>&1; times; } | tail -1 )
  awk '{ gsub("m"," "); gsub("s",""); print ($1*60+$2) + ($3*60+$4) }' <<<"$out"
}

# How many windows on the screen are mapped and visible.
viewable_windows() {
  local id n=0
  for id in $(xwininfo -root -children 2>/dev/null | awk '/^ *0x/ {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q IsViewable; then n=$((n + 1)); fi
  done
  echo "$n"
}
_more_viewable_than() { [ "$(viewable_windows)" -gt "$1" ]; }

# Builds bench/pattern_client.c into `dir` and starts it on DISPLAY: a
# window over the whole screen that changes every frame. Its pid goes to
# `pids`; returns once the window is on the screen.
# usage: start_pattern_client SOURCE_ROOT DIR
start_pattern_client() {
  local before
  cc -O2 -o "$2/pattern" "$1/bench/pattern_client.c" -lX11
  before=$(viewable_windows)
  "$2/pattern" &
  pids+=($!)
  wait_for 20 _more_viewable_than "$before" || fail "the pattern client did not show its window"
}
