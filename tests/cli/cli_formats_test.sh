#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The file types beside AVI, from the command line: each type with the
# compressors it carries, with and without sound, read back by ffprobe and
# ffmpeg; the pairs a type cannot carry refused before anything is recorded;
# a GIF's frames and delays; a failed MP4 save keeps the recording and the
# user's file. Sound comes from a private sound server's silent sink.
set -euo pipefail
BIN=${1:?usage: cli_formats_test.sh path/to/video_lumora}
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
make_work_dir cli-formats
start_private_xvfb $((300 + $$ % 200)) 1600x900x24
export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$TMPDIR" "$work/pulse"
mkdir -m 700 "$XDG_RUNTIME_DIR"
user_dir="$TMPDIR/lumora-video-$(id -u)"
run_rc() { set +e; "$@"; rc=$?; set -e; }

XDG_RUNTIME_DIR="$work/pulse" HOME="$work/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --disallow-exit --use-pid-file=no --disable-shm=yes \
  -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
  -L "module-null-sink sink_name=lumora_formats_sink rate=48000 channels=2" >"$work/pulse/log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
wait_for 20 pactl info >/dev/null 2>&1 || fail "the private sound server did not start"

# One entry of the first stream of a type: stream_entry FILE a|v ENTRY
stream_entry() { ffprobe -v error -select_streams "$2:0" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1"; }
stream_types() { ffprobe -v error -show_entries stream=codec_type -of default=nw=1:nk=1 "$1" | tr '\n' ' '; }
# The boxes at the top of an MP4, in order.
top_boxes() { ffprobe -v trace "$1" 2>&1 | sed -n "s/.*type:'\([a-z]*\)' parent:'root'.*/\1/p" | tr '\n' ' '; }
# Whether two durations in seconds differ by at most `tolerance`.
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }
# The frames the Saved line counts.
saved_frames() { sed -n 's/^Saved .* (\([0-9]*\) frames, .*/\1/p' <<<"$1"; }

echo "-- each type with the compressors it carries, with and without sound"
# extension | compressor | sound | video codec ffprobe names | sound codec ("-": no sound stream)
cases=(
  "mp4|H264|yes|h264|aac"
  "mp4|FMP4|no|mpeg4|-"
  "mp4|MJPG|yes|mjpeg|aac"
  "mkv|MSVC|yes|msvideo1|pcm_s16le"
  "mkv|ZMBV|no|zmbv|-"
  "mkv|FFV1|yes|ffv1|pcm_s16le"
  "mkv|H264|no|h264|-"
  "gif|MSVC|yes|gif|-"
  "gif|ZMBV|no|gif|-"
)
for c in "${cases[@]}"; do
  IFS='|' read -r ext codec sound vcodec acodec <<<"$c"
  out="$work/$codec-$sound.$ext"
  audio=(); [ "$sound" = yes ] && audio=(--audio lumora_formats_sink.monitor)
  msg=$("$BIN" --record "$out" --region 0,0,320,240 --duration 2 --codec "$codec" "${audio[@]}" 2>&1) ||
    fail "$c: exit $?: $msg"
  [ "$(stream_entry "$out" v codec_name)" = "$vcodec" ] || fail "$c: video codec $(stream_entry "$out" v codec_name)"
  [ "$(stream_entry "$out" v width)x$(stream_entry "$out" v height)" = 320x240 ] || fail "$c: size"
  frames=$(probe "$out" nb_read_frames)
  [ "$frames" = "$(saved_frames "$msg")" ] || fail "$c: $frames frames in the file, the recorder says: $msg"
  [ "$frames" -ge 15 ] && [ "$frames" -le 25 ] || fail "$c: $frames frames for two seconds"
  duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$out")
  near "$duration" 2 0.35 || fail "$c: duration $duration"
  decodes "$out" || fail "$c: ffmpeg does not decode it"
  if [ "$acodec" = - ]; then
    [ "$(stream_types "$out")" = "video " ] || fail "$c: streams $(stream_types "$out")"
  else
    [ "$(stream_types "$out")" = "video audio " ] || fail "$c: streams $(stream_types "$out")"
    [ "$(stream_entry "$out" a codec_name)" = "$acodec" ] || fail "$c: sound codec $(stream_entry "$out" a codec_name)"
    [ "$(stream_entry "$out" a sample_rate)" = 48000 ] || fail "$c: sample rate"
    bytes=$(ffmpeg -nostdin -v error -i "$out" -map 0:a -ac 1 -ar 48000 -f s16le - | wc -c)
    a=$(awk -v b="$bytes" 'BEGIN { print b / 2 / 48000 }')
    near "$a" "$duration" 0.2 || fail "$c: the sound lasts $a s, the file $duration s"
  fi
  [ "$ext" = mp4 ] && { [[ "$(top_boxes "$out")" == "ftyp moov "* ]] || fail "$c: the index is not in front: $(top_boxes "$out")"; }
  if [ "$ext" = gif ] && [ "$sound" = yes ]; then
    grep -qF "Файл без звука: GIF не хранит звук." <<<"$msg" || fail "$c: the missing sound is not said: $msg"
  fi
  compgen -G "$work/[0-9]*" >/dev/null && fail "$c: a session file was left: $(ls "$work")"
done

echo "-- a browser plays the MP4 of H.264 and AAC"
if command -v chromium >/dev/null 2>&1; then
  # The page loads the file named after its # and writes what the element
  # learnt into itself; Chromium prints the page once its clock has run.
  cat >"$work/play.html" <<'HTML'
<!doctype html><html><body><p id="r">nothing</p><video id="v" muted></video>
<script>
const v = document.getElementById('v'), r = document.getElementById('r');
let meta = '';
v.addEventListener('loadedmetadata', () => { meta = 'duration=' + v.duration + ' size=' + v.videoWidth + 'x' + v.videoHeight; r.textContent = meta; });
v.addEventListener('loadeddata', () => { r.textContent = meta + ' picture=' + v.readyState; });
v.addEventListener('error', () => { r.textContent = 'error=' + (v.error && v.error.code); });
v.src = decodeURIComponent(location.hash.slice(1));
</script></body></html>
HTML
  played() {
    HOME="$work" timeout 120 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/chromium" \
      --allow-file-access-from-files --virtual-time-budget=10000 --dump-dom "file://$work/play.html#$1" 2>/dev/null |
      sed -n 's/.*<p id="r">\([^<]*\)<.*/\1/p'
  }
  seen=$(played H264-yes.mp4)
  duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$work/H264-yes.mp4")
  [[ "$seen" =~ ^duration=([0-9.]+)\ size=320x240\ picture=[234]$ ]] && near "${BASH_REMATCH[1]}" "$duration" 0.05 ||
    fail "Chromium does not play the MP4: '$seen' (the file lasts $duration s)"
  # The page does tell a file the browser cannot play.
  [ "$(played ZMBV-no.mkv)" = error=4 ] || fail "the page does not tell an unplayable file: '$(played ZMBV-no.mkv)'"
else
  echo "(skipped: no chromium here; scripts/install-deps.sh installs it)"
fi

echo "-- a GIF keeps the recording's rate: one frame per picture, each as long as it was recorded"
for rate in "100 10 0.100000" "50 20 0.050000"; do
  read -r interval fps delay <<<"$rate"
  msg=$("$BIN" --record "$work/rate.gif" --region 0,0,160,120 --duration 2 --interval "$interval" --fps "$fps" 2>&1) ||
    fail "gif at $fps fps: exit $?: $msg"
  delays=$(ffprobe -v error -select_streams v:0 -show_entries frame=pkt_duration_time -of csv=p=0 "$work/rate.gif")
  [ "$(wc -l <<<"$delays")" = "$(saved_frames "$msg")" ] || fail "gif at $fps fps: $(wc -l <<<"$delays") frames: $msg"
  # A dropped frame makes the one before it last longer: each lasts a whole number of frames.
  awk -v d="$delay" '{ n = $1 / d; if (n < 0.999 || (n - int(n + 0.5)) ^ 2 > 1e-6) exit 1 }' <<<"$delays" ||
    fail "gif at $fps fps: delays $(sort <<<"$delays" | uniq -c | tr '\n' ' ')"
  [ "$(stream_entry "$work/rate.gif" v r_frame_rate)" = "$fps/1" ] || fail "gif at $fps fps: rate"
done

echo "-- a GIF of a large region is said to be large before recording"
msg=$("$BIN" --record "$work/large.gif" --region 0,0,1300,200 --duration 1 2>&1) || fail "large gif: exit $?: $msg"
grep -qF "Note: a GIF of 1300x200 gets very large" <<<"$msg" || fail "large gif: $msg"
[ "$(stream_entry "$work/large.gif" v width)" = 1300 ] || fail "large gif: not recorded"

echo "-- a compressor MP4 cannot carry is refused before anything is recorded"
for codec in MSVC ZMBV FFV1; do
  run_rc "$BIN" --record "$work/no-$codec.mp4" --region 0,0,64,64 --duration 3 --codec "$codec" 2>"$work/msg" >/dev/null
  [ $rc -eq 2 ] || fail "$codec in MP4: exit $rc: $(cat "$work/msg")"
  [ "$(wc -l <"$work/msg")" -eq 1 ] || fail "$codec in MP4: not one line: $(cat "$work/msg")"
  grep -qF "video_lumora: Cannot record into $work/no-$codec.mp4: an MP4 file cannot carry $codec (" "$work/msg" &&
    grep -qF "save it as Matroska (.mkv) or record with --codec H264." "$work/msg" ||
    fail "$codec in MP4: $(cat "$work/msg")"
  [ ! -e "$work/no-$codec.mp4" ] && ! compgen -G "$user_dir/*/~vstream.avi" >/dev/null ||
    fail "$codec in MP4: something was recorded"
done

echo "-- a failed MP4 save leaves the file that was there and keeps the recording"
mkdir -p "$work/full"
if mount -t tmpfs -o size=64k tmpfs "$work/full" 2>/dev/null; then
  mounts+=("$work/full")
  head -c 40000 /dev/urandom >"$work/full/old.mp4"
  sum=$(md5sum <"$work/full/old.mp4")
  run_rc "$BIN" --record "$work/full/old.mp4" --region 0,0,640,480 --duration 2 --codec MJPG 2>"$work/msg" >/dev/null
  [ $rc -eq 1 ] || fail "full disk: exit $rc: $(cat "$work/msg")"
  [ "$(md5sum <"$work/full/old.mp4")" = "$sum" ] || fail "old.mp4 changed by a failed save"
  [ "$(ls "$work/full")" = old.mp4 ] || fail "full disk: files left: $(ls "$work/full")"
  grep -qF "Диск заполнен: в папке $work/full " "$work/msg" || fail "full disk not said: $(cat "$work/msg")"
  kept=$(sed -n 's/^The recorded frames are kept in //p' "$work/msg")
  [ -n "$kept" ] && [ -f "$kept" ] || fail "no kept recording: $(cat "$work/msg")"
  [ "$(probe "$kept" nb_read_frames)" -ge 10 ] || fail "kept recording unreadable"
else
  echo "(skipped: cannot mount a tmpfs here)"
fi
echo "ok"
